/*
 * Draws a diagram's frame and two axes, offers drawing in axis values and turns mouse drags into
 * zooms. Paint sets up both axis objects from PlotRect, rebuilds them and draws them; value
 * conversions depend on that rebuild, and LayoutAxes repeats it for the screen after an export. A
 * drag runs from press through move to release, sharing FDragging, FStillClick and FBandShown, and
 * CancelMode can end it early. The release pushes the old view onto ZoomHistory before DoZoom, and
 * ZoomBack pops it again.
 */
#include "diagram/dia2d.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

// Built on the first call, because a QPixmap needs an existing QGuiApplication, then reused. The
// wide white strokes lie under narrower black ones, so the outline shows on dark and light plots.
// The hot spot is near the middle of the lens.
QCursor MagnifyCursor()
{
    static const QCursor cursor = [] {
        QPixmap pm(24, 24);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 4));
        p.drawEllipse(QRectF(2, 2, 13, 13));
        p.drawLine(QPointF(13, 13), QPointF(21, 21));
        p.setPen(QPen(Qt::black, 2));
        p.drawEllipse(QRectF(2, 2, 13, 13));
        p.drawLine(QPointF(13.5, 13.5), QPointF(21, 21));
        p.end();
        return QCursor(pm, 8, 8);
    }();
    return cursor;
}

TDiagram2D::TDiagram2D(QWidget *Parent)
    : TDiagram(Parent), MainAxis(std::make_unique<TAxis2D>(this)), SecondAxis(std::make_unique<TAxis2D>(this))
{
    SecondAxis->Visible = false;
    // Needs both axis objects, since it writes their flags.
    ApplyThreeDFlags();
    // The picture is cached so that rubber band and hints do not redraw the data.
    SetBuffered(true);
}

// FHintInfo is a QPointer, so it is null and the delete does nothing when the parent has already
// destroyed the bubble.
TDiagram2D::~TDiagram2D()
{
    // The hint lives on our parent; it goes with us.
    delete FHintInfo.data();
}

// The bit is written both ways, so switching ThreeD off brings the axis lines back. FrameWeight is
// overwritten too, so a custom weight has to be set after SetThreeD.
void TDiagram2D::ApplyThreeDFlags()
{
    auto apply = [this](uint8_t &Flags) {
        if (ThreeD())
            Flags &= static_cast<uint8_t>(~afAxisLine);
        else
            Flags |= afAxisLine;
    };
    apply(MainAxis->XPrimaryFlags);
    apply(MainAxis->XSecondaryFlags);
    apply(MainAxis->YPrimaryFlags);
    apply(MainAxis->YSecondaryFlags);
    FrameWeight = ThreeD() ? 3 : 1;
}

void TDiagram2D::SetThreeD(bool V)
{
    TDiagram::SetThreeD(V);
    ApplyThreeDFlags();
}

void TDiagram2D::ValueMoveTo(float X, float Y)
{
    FPenPos = ValueToPoint(X, Y);
}

void TDiagram2D::ValueLineTo(float X, float Y)
{
    const TPoint to = ValueToPoint(X, Y);
    if (Target().Canvas)
        DrawLine(*Target().Canvas, FPenPos, to);
    // The pen position advances even without a canvas, so the next segment starts at the right
    // point.
    FPenPos = to;
}

void TDiagram2D::SetPenColor(const QColor &C)
{
    if (!Target().Canvas)
        return;
    QPen pen = Target().Canvas->pen();
    pen.setColor(C);
    Target().Canvas->setPen(pen);
}

void TDiagram2D::SetPenWidth(int W)
{
    if (!Target().Canvas)
        return;
    Target().SetPen(W, Target().Canvas->pen().color());
}

void TDiagram2D::SetClip(bool Direct)
{
    if (Target().PrinterMetrics || !Target().Canvas || !MainAxis->HasScalers())
        return;
    MainAxis->SetClip(Direct);
}

TPoint TDiagram2D::ClipOffset(bool) const
{
    // Screen painting happens on the diagram's own surface and exports paint at the target
    // rectangle, which the axis rectangles already include.
    return {0, 0};
}

// Paint and LayoutAxes both pass this to the axes as their margin, so conversions match the drawn
// frame. The lower limit turns a PenWidth of 1 into 2.
int TDiagram2D::FrameThickness()
{
    int n = Target().PenWidth(FrameWeight);
    if (ThreeD() && Target().IsScreen())
        n = 2;
    return std::max(2, n);
}

void TDiagram2D::PaintFrame(int N)
{
    TTargetInfo &t = Target();
    QPainter &p = *t.Canvas;
    const TRect r = PlotRect;
    // Exports paint the plot only where their background differs from it.
    if (t.IsScreen() || PlotColor != BackColor)
        p.fillRect(ToQRect(r), PlotColor);
    if (ThreeD() && t.IsScreen()) {
        // Sunken frame: two rings inward, dark top-left, light bottom-right.
        const QColor shadow = ButtonShadowColor();
        const QColor seconds[] = {ButtonHighlightColor(), ButtonFaceColor()};
        for (int i = 0; i < 2; ++i) {
            // Right and Bottom are exclusive, hence the - 1. For a plot from 0 to 100, ring 0
            // covers pixels 0 to 99 and ring 1 covers 1 to 98.
            const int l = r.Left + i, tp = r.Top + i, rt = r.Right - 1 - i, b = r.Bottom - 1 - i;
            p.fillRect(QRect(l, tp, 1, b - tp + 1), shadow);  // left side
            p.fillRect(QRect(l, tp, rt - l + 1, 1), shadow);  // top
            p.fillRect(QRect(rt, tp, 1, b - tp + 1), seconds[i]); // right side
            // Starting at l + 1 leaves the lower left corner pixel in shadow colour.
            p.fillRect(QRect(l + 1, b, rt - l, 1), seconds[i]);   // bottom
        }
    } else {
        for (int i = 0; i < N; ++i) {
            const QRect ring(r.Left + i, r.Top + i, r.Width() - 2 * i, r.Height() - 2 * i);
            // A thick frame can run out of room: on a plot 5 pixels wide, the ring at i = 3 would
            // be -1 wide.
            if (ring.width() <= 0 || ring.height() <= 0)
                break;
            p.fillRect(QRect(ring.left(), ring.top(), ring.width(), 1), FrameColor);
            p.fillRect(QRect(ring.left(), ring.bottom(), ring.width(), 1), FrameColor);
            p.fillRect(QRect(ring.left(), ring.top(), 1, ring.height()), FrameColor);
            p.fillRect(QRect(ring.right(), ring.top(), 1, ring.height()), FrameColor);
        }
    }
}

// Margin, tick length and rectangle must be set before Rebuild, and Rebuild must precede painting.
// The frame comes before the axes because its fill would cover them.
void TDiagram2D::Paint()
{
    TDiagram::Paint();
    const int n = FrameThickness();
    for (TAxis2D *axis : {MainAxis.get(), SecondAxis.get()}) {
        axis->SetMargin(n);
        axis->SetTickLength(GetTickLength());
        axis->SetRect(PlotRect);
    }
    PaintFrame(n);
    ApplyTargetFont();
    MainAxis->Rebuild();
    MainAxis->Paint();
    // Rebuilt even while hidden, so its conversions follow the current PlotRect.
    SecondAxis->Rebuild();
    if (SecondAxis->Visible)
        SecondAxis->Paint();
    // Labels wider than the margin widen it for the next paint.
    const int c = CharWidth();
    // A negative margin puts the plot flush with the target edge; this test keeps a wide main-axis
    // label from changing that.
    if (MainAxis->Visible && CharsAtLeft() >= 0)
        SetCharsAtLeft(GrownMargin(CharsAtLeft(), MainAxis->LeftLabelWidth, c));
    if (MainAxis->Visible && CharsAtRight() >= 0)
        SetCharsAtRight(GrownMargin(CharsAtRight(), MainAxis->RightLabelWidth, c));
    if (SecondAxis->Visible) {
        SetCharsAtLeft(GrownMargin(CharsAtLeft(), SecondAxis->LeftLabelWidth, c));
        SetCharsAtRight(GrownMargin(CharsAtRight(), SecondAxis->RightLabelWidth, c));
    }
    // Set last, because the axis labels lie outside the data area and the clip would cut them off.
    SetClip(false);
}

void TDiagram2D::BeforeClientPaint()
{
    TDiagram::BeforeClientPaint();
    SetClip(false);
}

void TDiagram2D::TargetChanged()
{
    TDiagram::TargetChanged();
    SetClip(true);
}

// Same axis setup as in Paint, without drawing. A setting added to one belongs in the other too,
// or hints and zoom would convert with a different scale from the picture.
void TDiagram2D::LayoutAxes()
{
    const int n = FrameThickness();
    for (TAxis2D *axis : {MainAxis.get(), SecondAxis.get()}) {
        axis->SetMargin(n);
        axis->SetTickLength(GetTickLength());
        axis->SetRect(PlotRect);
        axis->Rebuild();
    }
}

void TDiagram2D::EndTarget()
{
    // Read first, because the base call ends the target that the answer depends on.
    const bool wasExternal = ExternalTarget();
    TDiagram::EndTarget();
    if (wasExternal)
        LayoutAxes(); // conversions serve the screen again
}

void TDiagram2D::DoZoom(const TZoomRanges &)
{
    if (OnZoom)
        OnZoom(this);
}

// The view being left is not saved, so there is no step forward; repeated calls walk back to the
// oldest record.
void TDiagram2D::ZoomBack()
{
    TZoomRanges r;
    if (!ZoomHistory.Pop(r))
        return;
    HideHints();
    DoZoom(r);
}

void TDiagram2D::ShowHintAt(int X, int Y, const std::string &Text)
{
    if (Text.empty())
        return;
    // The bubble is a sibling of the diagram, so it can reach past the diagram's edges; a diagram
    // without a parent gets no hint. Ghosts holds it so that HideHints reaches it.
    if (!FHintInfo && parentWidget()) {
        FHintInfo = new THintInfo(parentWidget());
        FHintInfo->setFont(font());
        Ghosts.Add(FHintInfo.data());
    }
    const bool inside = X >= PlotRect.Left && X <= PlotRect.Right && Y >= PlotRect.Top && Y <= PlotRect.Bottom;
    if (!inside || !FHintInfo) {
        HideHints();
        return;
    }
    // The bubble uses parent coordinates: X 50 in a diagram at x() 200 becomes 250.
    FHintInfo->ShowAt(X + x(), Y + y(), Text);
}

// The band is drawn over the widget after the base paint and stays out of the cached picture, so
// erasing it takes only FBandShown = false and update().
void TDiagram2D::paintEvent(QPaintEvent *Event)
{
    TDiagram::paintEvent(Event);
    if (!FBandShown || ExternalTarget())
        return;
    QPainter p(this);
    // Not-xor keeps the band visible on the dark plot and on the light grid alike.
    p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    p.setPen(QPen(QColor(0, 0, 128), 2, Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    p.setClipRect(ToQRect(MainAxis->InnerRect.Inflated(0)).adjusted(0, 0, 1, 1));
    p.drawRect(FBand);
}

void TDiagram2D::resizeEvent(QResizeEvent *Event)
{
    HideHints();
    TDiagram::resizeEvent(Event);
}

void TDiagram2D::mousePressEvent(QMouseEvent *Event)
{
    if (!ZoomEnabled) {
        TDiagram::mousePressEvent(Event);
        return;
    }
    // Focus goes to the parent, so Escape during a drag arrives there;
    // TDiagramContainer::keyPressEvent passes it on.
    if (QWidget *p = parentWidget(); p && p->focusPolicy() != Qt::NoFocus && p->isEnabled())
        p->setFocus(Qt::MouseFocusReason);
    // button() is the one just pressed, buttons() all that are held, so a left press while the
    // right button is down does not start a drag.
    const bool leftOnly = Event->button() == Qt::LeftButton && Event->buttons() == Qt::LeftButton &&
                          Event->modifiers() == Qt::NoModifier;
    if (!leftOnly) {
        FDragging = false;
        TDiagram::mousePressEvent(Event);
        return;
    }
    const QPoint pt = Event->position().toPoint();
    if (!PlotRect.Contains({pt.x(), pt.y()}) || !MainAxis->HasScalers())
        return;
    bool allow = true;
    CanZoom(allow);
    if (!allow)
        return;
    // The start is kept in pixels for the band and the click zone, and in axis values for the zoom
    // ranges.
    FStart = FCurrent = pt;
    MainAxis->PointToValue(pt.x(), pt.y(), FStartX, FStartY);
    FCurrentX = FStartX;
    FCurrentY = FStartY;
    FBandShown = false;
    FStillClick = true;
    FDragging = true;
}

void TDiagram2D::mouseMoveEvent(QMouseEvent *Event)
{
    if (!FDragging) {
        TDiagram::mouseMoveEvent(Event);
        return;
    }
    const QPoint pt = Event->position().toPoint();
    // Once the pointer has left the click zone, FStillClick stays false, so moving back to the
    // start does not restore the click; the release then fails IsZoomDrag.
    if (FStillClick) {
        if (!LeftClickZone(FStart.x(), FStart.y(), pt.x(), pt.y()))
            return;
        setCursor(MagnifyCursor());
    }
    FStillClick = false;
    FCurrent = pt;
    MainAxis->PointToValue(pt.x(), pt.y(), FCurrentX, FCurrentY);
    FBand = QRect(FStart, FCurrent).normalized();
    FBandShown = true;
    update();
}

void TDiagram2D::mouseReleaseEvent(QMouseEvent *Event)
{
    if (FDragging) {
        if (!FStillClick) {
            FBandShown = false; // erase the band
            update();
            if (IsZoomDrag(FStart.x(), FStart.y(), FCurrent.x(), FCurrent.y())) {
                // Saved before DoZoom, which may replace these ranges.
                ZoomHistory.Push({MainAxis->XMin, MainAxis->XMax, MainAxis->YMin, MainAxis->YMax});
                // The drag may run in any direction: from value 8 back to 3 gives the range 3 to
                // 8.
                DoZoom({std::min(FStartX, FCurrentX), std::max(FStartX, FCurrentX), std::min(FStartY, FCurrentY),
                        std::max(FStartY, FCurrentY)});
            }
        }
        unsetCursor();
        // Cleared after DoZoom, so Dragging() still returns true inside OnZoom.
        FDragging = false;
    }
    TDiagram::mouseReleaseEvent(Event);
}

// ZoomHistory is untouched, since the push waits for the release. With FDragging cleared, that
// release goes straight to the base class.
void TDiagram2D::CancelMode()
{
    if (!FDragging)
        return;
    FStillClick = true;
    FDragging = false;
    FBandShown = false;
    unsetCursor();
    update();
}

void TDiagram2D::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape && FDragging) {
        CancelMode();
        Event->accept();
        return;
    }
    TDiagram::keyPressEvent(Event);
}

bool TDiagram2D::event(QEvent *Event)
{
    // The matching release may not arrive after these events, so the drag ends here instead of
    // staying active.
    if (Event->type() == QEvent::WindowDeactivate || Event->type() == QEvent::UngrabMouse)
        CancelMode();
    return TDiagram::event(Event);
}
