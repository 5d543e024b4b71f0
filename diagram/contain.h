#pragma once
// TControlContainer: a complex control that holds other controls, gives the focus to its
// ActiveChild when entered, and keeps an Active state (shown by subclasses, e.g. a toolbar)
// that follows the focus when Activatable. With AutoSize, a top/bottom aligned container takes
// the height (left/right: the width) its visible children need; inside an arranger it never
// auto-sizes.
#include "diagram/compctrl.h"

#include <functional>

class TControlContainer : public TComplexControl {
    Q_OBJECT
public:
    explicit TControlContainer(QWidget *Parent = nullptr);
    ~TControlContainer() override;

    QPointer<QWidget> ActiveChild;
    bool Activatable = false;
    bool AutoSize = false;
    std::function<void(TControlContainer *Sender)> OnActiveChanged;

    bool Active() const { return FActive; }
    // Runs the same handlers as entering (true) or leaving (false) with Activatable set.
    void SetActive(bool A);

    QSize AlignSize(TTargetInfo &Target, const TRect &Space) override;

protected:
    // Called after Active changed.
    virtual void ActiveChanged() {}
    // Focus entered this container or one of its children (Entered) or left it.
    virtual void FocusEntered();
    virtual void FocusLeft();
    bool event(QEvent *Event) override;

private:
    void FocusChanged(QWidget *Old, QWidget *Now);
    bool FActive = false;
};
