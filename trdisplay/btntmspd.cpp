/*
 * Turns holding the button down into a series of clicks. A press starts one reusable timer, its
 * ticks emit clicked, and a release or a tick that finds the button up or disabled stops it. The
 * handlers call the base class first, so isDown() already reflects the event.
 */
#include "trdisplay/btntmspd.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QTimer>

TTimerSpeedButton::TTimerSpeedButton(QWidget *parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
}

void TTimerSpeedButton::SetTimeBtnState(unsigned state)
{
    if (state == FTimeBtnState)
        return;
    FTimeBtnState = state;
    update();
}

void TTimerSpeedButton::mousePressEvent(QMouseEvent *event)
{
    QToolButton::mousePressEvent(event);
    // The base class does not go down for a right click, so that starts no timer.
    if ((FTimeBtnState & tbAllowTimer) && isDown() && isEnabled()) {
        if (!FTimer) {
            FTimer = new QTimer(this);
            FTimer->setObjectName("RepeatTimer");
            connect(FTimer, &QTimer::timeout, this, &TTimerSpeedButton::TimerExpired);
        }
        FTimer->setInterval(FirstRepeatMs);
        FTimer->start();
    }
}

void TTimerSpeedButton::TimerExpired()
{
    if (!FTimer)
        return;
    // The first tick shortens the interval: a press at 0 ms repeats at 400, 500, 600 ms.
    FTimer->setInterval(RepeatMs);
    // A click that disables the button (the last set reached) ends the repeating.
    if (isDown() && isEnabled())
        emit clicked(false);
    else
        FTimer->stop();
}

void TTimerSpeedButton::mouseReleaseEvent(QMouseEvent *event)
{
    QToolButton::mouseReleaseEvent(event);
    if (FTimer)
        FTimer->stop();
}

void TTimerSpeedButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (!(FTimeBtnState & tbFocusRect))
        return;
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect().adjusted(3, 3, -3, -3);
    if (isDown())
        option.rect.translate(1, 1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
}
