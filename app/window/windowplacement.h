#pragma once
// Keeping our windows clear of the waveform window. That window stays on top across the top of
// the screen, so a window that opens where it lies would start hidden under it: the main window
// when the waveform window opens, and any window or dialog of ours that opens while it is open
// (Browse, Help, the go-to-set and settings dialogs, image export). Such a window is moved just
// below the waveform window where it fits on the screen. GUI thread only.
#include <QObject>
#include <QPointer>
#include <QRect>

#include <optional>

// Where a window whose frame is Frame goes so that it does not start under Blocker, within the
// screen's Available area: just below Blocker when the window then fits; nothing (stay) when it
// does not meet Blocker. A window too tall to fit whole goes as far down as the screen allows,
// but never above Blocker's bottom while its top part (MustShow pixels) can be shown there.
std::optional<QPoint> PlaceBelow(const QRect &Frame, const QRect &Blocker, const QRect &Available, int MustShow = 0);

// The size a window opens with: Wanted, made smaller where the available area of its screen
// (less Margin on each side) cannot hold it, but never below its minimum size. At 200 % a window
// of 900 x 640 would otherwise open 1800 x 1280 on a 1920 x 1080 screen.
QSize SizeOnScreen(const QSize &Wanted, const QSize &Available, const QSize &Minimum, int Margin = 40);
void ResizeToFitScreen(QWidget *Window, const QSize &Wanted);

// Watches the application's windows while Blocker is open and moves those that show under it.
class TWaveFormPlacement : public QObject {
    Q_OBJECT
public:
    explicit TWaveFormPlacement(QWidget *Blocker, QObject *Parent = nullptr);
    ~TWaveFormPlacement() override;

    // Moves Window below the blocker now, if it lies under it (MustShow as for PlaceBelow). A
    // window too tall to fit there is made shorter first where it can be (not below its minimum).
    void Place(QWidget *Window, int MustShow = 0);

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    QPointer<QWidget> FBlocker;
};
