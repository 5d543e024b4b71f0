/*
 * Lets the user drag a small widget inside its parent and reports each change of position. A left
 * press records the grab point, mouse moves turn into target positions for MoveTo, and MoveTo
 * clamps, moves and then calls OnMoved. Code may also call MoveTo directly, with the same limits
 * and the same report.
 */
#include "diagram/movectrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

TMoveControl::TMoveControl(QWidget *Parent) : QWidget(Parent)
{
    resize(5, 100);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    UpdateCursor();
}

void TMoveControl::SetMovable(bool Horizontal, bool Vertical)
{
    FMoveX = Horizontal;
    FMoveY = Vertical;
    UpdateCursor();
}

void TMoveControl::UpdateCursor()
{
    if (FMoveX && !FMoveY)
        setCursor(Qt::SizeHorCursor);
    else if (FMoveY && !FMoveX)
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(Qt::SizeHorCursor); // the handle's own cursor for both axes
}

void TMoveControl::MoveTo(QPoint P, bool Shift)
{
    QPoint to = pos();
    if (FMoveX)
        to.setX(std::clamp(P.x(), MinX, std::max(MinX, MaxX)));
    if (FMoveY)
        to.setY(std::clamp(P.y(), MinY, std::max(MinY, MaxY)));
    if (to == pos())
        return;
    // Taken before the move. A 5 by 100 handle going from (50, 0) to (60, 0) has its old centre at
    // (52, 50) and reports (-8, 50).
    const QPoint oldCentre = pos() + QPoint(width() / 2, height() / 2);
    move(to);
    if (OnMoved)
        OnMoved(this, oldCentre - to, Shift);
}

void TMoveControl::mousePressEvent(QMouseEvent *Event)
{
    // Shift is masked out because it may accompany a drag; other modifiers leave the press to the
    // base class.
    const auto mods = Event->modifiers() & ~Qt::ShiftModifier;
    if (Event->button() == Qt::LeftButton && mods == Qt::NoModifier) {
        FMoving = true;
        FGrab = Event->position().toPoint();
        Event->accept();
        return;
    }
    QWidget::mousePressEvent(Event);
}

void TMoveControl::mouseMoveEvent(QMouseEvent *Event)
{
    if (!FMoving) {
        QWidget::mouseMoveEvent(Event);
        return;
    }
    // Event positions are relative to the handle, which moves itself, so subtracting the grab
    // point keeps the same spot under the mouse.
    MoveTo(pos() + Event->position().toPoint() - FGrab, Event->modifiers().testFlag(Qt::ShiftModifier));
}

void TMoveControl::mouseReleaseEvent(QMouseEvent *Event)
{
    if (FMoving && Event->button() == Qt::LeftButton)
        FMoving = false;
    QWidget::mouseReleaseEvent(Event);
}

void TMoveControl::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().button());
}
