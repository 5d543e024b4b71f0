#pragma once
// TMoveControl: a small handle that the user drags; it follows the mouse within its limits on
// each movable axis and reports every step with the position of its old centre in its new
// client coordinates (so a marker can follow by that offset) and whether Shift was held (a marker
// resizes instead of moving then).
#include <QWidget>
#include <functional>

class TMoveControl : public QWidget {
    Q_OBJECT
public:
    explicit TMoveControl(QWidget *Parent = nullptr);

    // Allowed axes; allowing only one switches to that axis's sizing cursor.
    void SetMovable(bool Horizontal, bool Vertical);
    bool MovableX() const { return FMoveX; }
    bool MovableY() const { return FMoveY; }
    // Limits of the control's position (its left and top) in parent coordinates.
    int MinX = 0, MaxX = 1000, MinY = 0, MaxY = 1000;
    bool Moving() const { return FMoving; }

    std::function<void(TMoveControl *Sender, QPoint OldCentre, bool Shift)> OnMoved;

    // Moves to the position P (left, top), clamped on the movable axes; fires OnMoved with Shift
    // when the position changed.
    void MoveTo(QPoint P, bool Shift = false);

protected:
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void paintEvent(QPaintEvent *Event) override;

private:
    void UpdateCursor();
    bool FMoveX = true, FMoveY = true, FMoving = false;
    QPoint FGrab; // press position in client coordinates
};
