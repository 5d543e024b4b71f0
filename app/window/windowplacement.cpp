#include "app/window/windowplacement.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

std::optional<QPoint> PlaceBelow(const QRect &Frame, const QRect &Blocker, const QRect &Available, int MustShow)
{
    if (!Frame.intersects(Blocker))
        return std::nullopt;
    const int below = Blocker.bottom() + 1;
    if (below + Frame.height() - 1 <= Available.bottom())
        return QPoint(Frame.left(), below);
    // Too tall to fit whole below: its top part below the blocker where that fits, else as low as
    // the screen allows (the rest hangs over the screen's bottom edge or stays under the blocker).
    if (MustShow > 0 && below + MustShow - 1 <= Available.bottom())
        return QPoint(Frame.left(), below);
    const int top = std::max(Available.top(), Available.bottom() - Frame.height() + 1);
    if (top <= Frame.top())
        return std::nullopt;
    return QPoint(Frame.left(), top);
}

TWaveFormPlacement::TWaveFormPlacement(QWidget *Blocker, QObject *Parent) : QObject(Parent), FBlocker(Blocker)
{
    qApp->installEventFilter(this);
}

TWaveFormPlacement::~TWaveFormPlacement()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void TWaveFormPlacement::Place(QWidget *Window, int MustShow)
{
    QWidget *blocker = FBlocker;
    if (!Window || !blocker || !blocker->isVisible() || Window == blocker)
        return;
    const QScreen *screen = Window->screen() ? Window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry(), blocking = blocker->frameGeometry();
    QRect frame = Window->frameGeometry();
    // A window that can be made shorter (the help browser) is, rather than start hidden under it.
    const int room = available.bottom() - blocking.bottom();
    const int decoration = frame.height() - Window->height();
    if (MustShow <= 0 && frame.intersects(blocking) && frame.height() > room && Window->minimumHeight() < Window->maximumHeight() &&
        room - decoration >= std::max(Window->minimumHeight(), Window->minimumSizeHint().height())) {
        Window->resize(Window->width(), room - decoration);
        frame = Window->frameGeometry();
    }
    if (const std::optional<QPoint> to = PlaceBelow(frame, blocking, available, MustShow))
        Window->move(Window->pos() + (*to - frame.topLeft()));
}

bool TWaveFormPlacement::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::Show && Watched->isWidgetType()) {
        auto *window = static_cast<QWidget *>(Watched);
        const Qt::WindowType type = window->windowType();
        // Menus, tool tips and the like open where they are asked for.
        if (window->isWindow() && (type == Qt::Window || type == Qt::Dialog) && window != FBlocker) {
            // After the window's own show handling, which may centre it first.
            QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(window)] {
                if (target && target->isVisible())
                    Place(target);
            });
        }
    }
    return QObject::eventFilter(Watched, Event);
}

QSize SizeOnScreen(const QSize &Wanted, const QSize &Available, const QSize &Minimum, int Margin)
{
    if (!Available.isValid() || Available.isEmpty())
        return Wanted;
    const QSize room(std::max(1, Available.width() - 2 * Margin), std::max(1, Available.height() - 2 * Margin));
    return Wanted.boundedTo(room).expandedTo(Minimum);
}

void ResizeToFitScreen(QWidget *Window, const QSize &Wanted)
{
    const QScreen *screen = Window->screen();
    // The frame's own height (title bar) is not known before the window shows: a margin stands
    // for it.
    Window->resize(SizeOnScreen(Wanted, screen ? screen->availableGeometry().size() : QSize(),
                                Window->minimumSizeHint().expandedTo(Window->minimumSize())));
}
