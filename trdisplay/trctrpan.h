#pragma once
// The two panels of the transient diagram container, bound to its diagram (not owned):
// TTRDiaControlPanel, the toolbar (previous/next set with auto-repeat, zoom in/out, play, the
// display-mode list and a scroll bar that moves the displayed region through the set), and
// TTRDiaFixScalePanel, a vertical slider that sets the fixed Y scale when auto scale is off.
//
// Controls carry the names of the form (BtnPrevSet, CobMode, ScrollBar, ...) so that tests and
// the container find them. GUI thread only.
#include <QFrame>
#include <QWidget>

#include <functional>

#include "diagram/basctrl.h"

class QComboBox;
class QScrollBar;
class TTimerSpeedButton;
class TTRDiagramAccess;

class TTRDiaControlPanel : public QWidget, public TAlignable {
    Q_OBJECT
public:
    explicit TTRDiaControlPanel(QWidget *parent = nullptr);

    // Binds the diagram (null unbinds), then UpdateButtons and UpdateScroll.
    void SetDiagram(TTRDiagramAccess *diagram);
    TTRDiagramAccess *Diagram() const { return FDiagram; }

    std::function<void()> OnChange;
    std::function<void()> OnSetChanged;

    bool Navigation() const { return FNavigation; }
    void SetNavigation(bool on);
    bool ModeVisible() const { return FModeVisible; }
    bool PlayVisible() const { return FPlayVisible; }
    void SetPlayVisible(bool on);
    int ModeIndex() const { return FModeIndex; }
    void SetModeIndex(int index);
    bool Notifying() const { return FNotifying; }

    void UpdateButtons();
    void UpdateScroll();
    // Re-applies the hints (a caption refresh).
    void UpdateHints();

    // The set actions, also used by the container's menu.
    void PrevSetAction();
    void NextSetAction();
    bool CanGoNext();
    bool CanGoPrevious();

    TTimerSpeedButton *PrevButton() const { return BtnPrevSet; }
    TTimerSpeedButton *NextButton() const { return BtnNextSet; }
    TTimerSpeedButton *ZoomInButton() const { return BtnZoomIn; }
    TTimerSpeedButton *ZoomOutButton() const { return BtnZoomOut; }
    TTimerSpeedButton *PlayButton() const { return BtnPlay; }
    QComboBox *ModeList() const { return CobMode; }
    QScrollBar *ScrollBar() const { return SbRange; }

    static constexpr int ModeListWidth = 158;
    static constexpr int ScrollBarHeight = 20;
    static constexpr int ScrollLargeChange = 10;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void LayoutButtons();
    void Notify();
    bool Ready() const;
    void ZoomIn();
    void ZoomOut();
    void PlayClick();
    void ModeClick(int index);
    void ScrollChanged(int position);
    void ScrollAction(int action);

    TTRDiagramAccess *FDiagram = nullptr;
    bool FNavigation = true;
    bool FModeVisible = true;
    bool FPlayVisible = false;
    bool FNotifying = true;
    int FModeIndex = 0;

    TTimerSpeedButton *BtnPrevSet;
    TTimerSpeedButton *BtnNextSet;
    TTimerSpeedButton *BtnZoomIn;
    TTimerSpeedButton *BtnZoomOut;
    TTimerSpeedButton *BtnPlay;
    QComboBox *CobMode;
    QScrollBar *SbRange;
};

class TTRDiaFixScalePanel : public QFrame, public TAlignable {
    Q_OBJECT
public:
    explicit TTRDiaFixScalePanel(QWidget *parent = nullptr);

    void SetDiagram(TTRDiagramAccess *diagram);
    TTRDiagramAccess *Diagram() const { return FDiagram; }
    std::function<void()> OnChange;

    // Limits of the fixed scale in millivolts; the slider runs over their square roots (x 100),
    // so that small scales get as much travel as large ones. Limits the slider cannot take
    // (a maximum below the minimum) leave it as it was.
    void SetScaleLimits(float max, float min);
    float ScaleMax() const { return FScaleMax; }
    float ScaleMin() const { return FScaleMin; }
    // Moves the slider to the diagram's FixedScale without changing it.
    void UpdatePosition();
    QScrollBar *Slider() const { return SbScale; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SliderChanged(int position);

    TTRDiagramAccess *FDiagram = nullptr;
    float FScaleMin = 0;
    float FScaleMax = 0;
    bool Positioning = false;
    QScrollBar *SbScale;
};
