/*
 * Tracks whether the keyboard focus is inside a container and turns that into its active state.
 * The application's focus signal leads to FocusEntered or FocusLeft, which can post an event to
 * the container; event then calls SetActive from the event loop. AlignSize separately lets an
 * auto-sized container fit its children.
 */
#include "diagram/contain.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

namespace {
constexpr QEvent::Type ActivateEvent = static_cast<QEvent::Type>(QEvent::User + 3);   // message 1027
constexpr QEvent::Type DeactivateEvent = static_cast<QEvent::Type>(QEvent::User + 4); // message 1028
} // namespace

TControlContainer::TControlContainer(QWidget *Parent) : TComplexControl(Parent)
{
    resize(150, 100);
    setFocusPolicy(Qt::ClickFocus); // not a tab stop
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, &TControlContainer::FocusChanged);
}

TControlContainer::~TControlContainer() = default;

void TControlContainer::FocusChanged(QWidget *Old, QWidget *Now)
{
    // Focus moving between two children counts as inside both before and after, so nothing fires.
    // Either pointer may be null, which counts as outside.
    const bool wasIn = Old && (Old == this || isAncestorOf(Old));
    const bool isIn = Now && (Now == this || isAncestorOf(Now));
    if (isIn && !wasIn)
        FocusEntered();
    else if (wasIn && !isIn)
        FocusLeft();
}

void TControlContainer::FocusEntered()
{
    if (ActiveChild && ActiveChild->focusPolicy() != Qt::NoFocus && ActiveChild->isEnabled() &&
        ActiveChild->isVisible() && !ActiveChild->hasFocus())
        ActiveChild->setFocus(Qt::OtherFocusReason);
    else if (Activatable)
        QCoreApplication::postEvent(this, new QEvent(ActivateEvent));
}

void TControlContainer::FocusLeft()
{
    // Posted events of equal priority arrive in order, so leaving and promptly returning ends with
    // the activation.
    if (Activatable)
        QCoreApplication::postEvent(this, new QEvent(DeactivateEvent));
}

void TControlContainer::SetActive(bool A)
{
    if (FActive == A)
        return;
    // The flag changes before the notifications, so ActiveChanged and OnActiveChanged already see
    // the new state.
    FActive = A;
    ActiveChanged();
    if (OnActiveChanged)
        OnActiveChanged(this);
    update();
}

bool TControlContainer::event(QEvent *Event)
{
    if (Event->type() == ActivateEvent) {
        SetActive(true);
        return true;
    }
    if (Event->type() == DeactivateEvent) {
        SetActive(false);
        return true;
    }
    return TComplexControl::event(Event);
}

QSize TControlContainer::AlignSize(TTargetInfo &T, const TRect &Space)
{
    QSize own = TComplexControl::AlignSize(T, Space);
    if (!AutoSize || ParentArranger())
        return own;
    const bool vertical = Align() == alTop || Align() == alBottom;
    const bool horizontal = Align() == alLeft || Align() == alRight;
    if (!vertical && !horizontal)
        return own;
    int need = 0;
    for (QObject *o : children()) {
        auto *w = qobject_cast<QWidget *>(o);
        auto *a = dynamic_cast<TAlignable *>(o);
        // isHidden, unlike isVisible, still counts children whose container has not been shown
        // yet.
        if (!w || !a || w->isHidden())
            continue;
        const QSize s = a->AlignSize(T, Space);
        // Each child adds its size plus 2: heights of 20 and 30 in a top-aligned container give
        // 54.
        need += (vertical ? s.height() : s.width()) + 2;
    }
    if (vertical)
        own.setHeight(need);
    else
        own.setWidth(need);
    return own;
}
