#include "trdisplay/trmarker.h"

#include "diagram/movectrl.h"
#include "diagram/targetinfo.h"
#include "trdisplay/wavediag.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

inline constexpr uint32_t Teal = 0x808000; // 0x00BBGGRR

QWidget *OwnerOf(TDiagram2D *D)
{
    if (QWidget *p = D->parentWidget())
        return p;
    // A diagram without a parent carries its handles itself.
    return D;
}

// The platform's 3D frame, one pixel wide: Raised = light top-left, dark bottom-right.
void Bevel(QPainter &C, const QRect &R, const QColor &TopLeft, const QColor &BottomRight)
{
    if (R.width() <= 0 || R.height() <= 0)
        return;
    C.fillRect(QRect(R.left(), R.top(), R.width(), 1), TopLeft);
    C.fillRect(QRect(R.left(), R.top(), 1, R.height()), TopLeft);
    C.fillRect(QRect(R.left(), R.bottom(), R.width(), 1), BottomRight);
    C.fillRect(QRect(R.right(), R.top(), 1, R.height()), BottomRight);
}

void Outline(QPainter &C, const QRect &R, const QColor &Colour)
{
    Bevel(C, R, Colour, Colour);
}

int32_t ClampToInt32(int64_t V)
{
    return static_cast<int32_t>(std::clamp<int64_t>(V, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A time far outside the set (a sample rate of 0 or 1, a broken header) converts to no sample
// that 32 bits hold; it stops at the end of the range instead.
int32_t RoundSample(float V)
{
    if (std::isnan(V))
        return 0;
    const double limit = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::nearbyint(std::clamp(double(V), -limit - 1, limit)));
}

// Pixels beyond the plot are clipped away; this far outside they still show where a frame edge
// lies without nearing the limits of QRect's arithmetic.
constexpr int64_t OffPlotMargin = 16;

} // namespace

// Tells the marker when a drag ends: while a handle is held it follows the mouse, and the
// window it reports may have stopped short of it (at the end of the set, at a limit of the
// owner's); the next paint puts it back on the frame.
class TTRMarker::THandleWatch : public QObject {
public:
    explicit THandleWatch(TWaveDiagram *Wave) : FWave(Wave) {}

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::MouseButtonRelease)
            FWave->Invalidate();
        return QObject::eventFilter(Watched, Event);
    }

private:
    TWaveDiagram *FWave;
};

TDiagram2dMarker::TDiagram2dMarker(TDiagram2D *ADiagram) : Diagram(ADiagram)
{
    HandleOwner = OwnerOf(ADiagram);
}

TTRMarker::TTRMarker(TWaveDiagram *ADiagram)
    : TDiagram2dMarker(ADiagram), FWave(ADiagram), FWatch(std::make_unique<THandleWatch>(ADiagram))
{
    for (QPointer<TMoveControl> *h : {&FLeftHandle, &FRightHandle}) {
        auto *handle = new TMoveControl(HandleOwner);
        handle->SetMovable(true, false);
        handle->resize(5, handle->height());
        handle->hide();
        handle->setEnabled(false);
        handle->OnMoved = [this](TMoveControl *Sender, QPoint, bool Shift) { HandleMoved(Sender, Shift); };
        handle->installEventFilter(FWatch.get());
        *h = handle;
    }
}

TTRMarker::~TTRMarker()
{
    delete FLeftHandle.data();
    delete FRightHandle.data();
}

void TTRMarker::UpdateHandleOwner()
{
    QWidget *owner = OwnerOf(FWave);
    if (owner == HandleOwner)
        return;
    HandleOwner = owner;
    for (TMoveControl *h : {FLeftHandle.data(), FRightHandle.data()}) {
        if (!h)
            continue;
        h->setParent(owner);
        h->setVisible(FVisible);
        if (FVisible)
            h->raise();
    }
    FWave->Invalidate();
}

void TTRMarker::SetMark(int32_t Limit, int32_t Start, int32_t Length)
{
    SampleLimit = Limit;
    MarkStart = Start;
    MarkLength = Length;
    FWave->Invalidate();
}

void TTRMarker::SetLengthLimits(int32_t Min, int32_t Max)
{
    MinLength = Min;
    MaxLength = Max;
}

void TTRMarker::SetVisible(bool B)
{
    if (B == FVisible)
        return;
    TMarkerBasic::SetVisible(B);
    for (TMoveControl *h : {FLeftHandle.data(), FRightHandle.data()})
        if (h)
            h->setVisible(B);
    FWave->SetOverlay(B);
    FWave->Invalidate();
    if (B)
        for (TMoveControl *h : {FLeftHandle.data(), FRightHandle.data()})
            if (h)
                h->raise();
}

void TTRMarker::SetEnabled(bool B)
{
    if (B == FEnabled)
        return;
    TMarkerBasic::SetEnabled(B);
    for (TMoveControl *h : {FLeftHandle.data(), FRightHandle.data()})
        if (h)
            h->setEnabled(B);
    FWave->Invalidate();
}

int64_t TTRMarker::ColumnOf(int64_t Sample) const
{
    return FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(Sample)), 0).x;
}

void TTRMarker::PaintMarker()
{
    if (!FVisible)
        return;
    TTargetInfo &t = FWave->Target();
    if (!t.Canvas || !FWave->MainAxis->HasScalers())
        return;
    QPainter &c = *t.Canvas;
    // Columns and rows in 64 bits, kept a little outside the plot: a mark far from the displayed
    // samples, or a rate of 0 or 1, maps to pixels no QRect can take.
    const TRect plot = FWave->PlotRect;
    const auto clampX = [&](int64_t X) { return std::clamp<int64_t>(X, int64_t{plot.Left} - OffPlotMargin, int64_t{plot.Right} + OffPlotMargin); };
    const auto clampY = [&](int64_t Y) { return std::clamp<int64_t>(Y, int64_t{plot.Top} - OffPlotMargin, int64_t{plot.Bottom} + OffPlotMargin); };
    const int64_t x1 = ColumnOf(MarkStart);
    const int64_t x2 = ColumnOf(int64_t{MarkStart} + MarkLength);
    const int32_t top = static_cast<int32_t>(clampY(int64_t{FWave->ValueToPoint(0, FWave->YMax()).y} + 1));
    const int32_t bottom = static_cast<int32_t>(clampY(FWave->ValueToPoint(0, FWave->YMin()).y));
    QRect r(QPoint(static_cast<int32_t>(clampX(std::min(x1, x2))), top), QPoint(static_cast<int32_t>(clampX(std::max(x1, x2))), bottom));
    const QColor teal = PlatformColour(Teal);
    const int32_t weight = t.PenWidth(2);
    auto bevel = [&](const QRect &R, bool Raised) {
        QColor light = ButtonHighlightColor(), dark = ButtonShadowColor();
        if (!t.IsScreen())
            light = dark = Qt::black;
        for (int i = 0; i < weight; ++i) {
            const QRect ring = R.adjusted(i, i, -i, -i);
            if (Raised)
                Bevel(c, ring, light, dark);
            else
                Bevel(c, ring, dark, light);
        }
    };
    if (!t.IsScreen()) {
        bevel(r, true);
        for (int i = 0; i < t.PenWidth(4); ++i) {
            r.adjust(1, 1, -1, -1);
            Outline(c, r, teal);
        }
        r.adjust(1, 1, -1, -1);
        bevel(r, false);
        return;
    }
    bevel(r, true);
    for (int i = 0; i < 2; ++i) {
        r.adjust(1, 1, -1, -1);
        for (int k = 0; k < weight; ++k)
            Outline(c, r.adjusted(k, k, -k, -k), teal);
    }
    r.adjust(1, 1, -1, -1);
    bevel(r, false);

    // Handles: 2 pixels left of their boundary column, as high as the frame. A boundary outside
    // the plot (the mark reaches beyond the displayed samples) has no handle: one put at the
    // plot's edge would sit over the axis labels, or claim a boundary that is not there.
    const QPoint origin = HandleOwner == FWave ? QPoint() : FWave->mapTo(HandleOwner, QPoint(0, 0));
    const int32_t frameTop = top, frameHeight = std::max(1, bottom - top);
    const int64_t minX = clampX(ColumnOf(FWave->DisplayOffset)) - 2;
    const int64_t maxX = clampX(ColumnOf(int64_t{FWave->DisplayOffset} + FWave->DisplayRange)) - 2;
    auto place = [&](TMoveControl *H, int64_t Column, int64_t Shift) {
        if (!H || H->Moving())
            return;
        const bool inside = Column >= plot.Left && Column <= plot.Right;
        H->setVisible(inside);
        if (!inside)
            return;
        // A handle set off its boundary travels the displayed range set off by as much.
        H->MinX = static_cast<int32_t>(origin.x() + std::min(minX, maxX) + Shift);
        H->MaxX = static_cast<int32_t>(origin.x() + std::max(minX, maxX) + Shift);
        H->setGeometry(static_cast<int32_t>(origin.x() + Column - 2), origin.y() + frameTop, 5, frameHeight);
    };
    // A region narrower than a few pixels would put one handle over the other; they are spread
    // around its middle (and kept inside the plot) so both stay grabbable. The shift of each is
    // remembered, so a drag reads the boundary under the handle's own offset. During a drag the
    // shifts stay as they were when it began.
    const bool dragging = (FLeftHandle && FLeftHandle->Moving()) || (FRightHandle && FRightHandle->Moving());
    if (!dragging) {
        int64_t left = x1, right = x2;
        if (right - left < MinHandleDistance) {
            left = (x1 + x2) / 2 - MinHandleDistance / 2;
            right = left + MinHandleDistance;
            if (right > plot.Right && left > plot.Left) {
                const int64_t back = std::min(right - plot.Right, left - plot.Left);
                left -= back;
                right -= back;
            } else if (left < plot.Left && right < plot.Right) {
                const int64_t ahead = std::min(plot.Left - left, plot.Right - right);
                left += ahead;
                right += ahead;
            }
        }
        FLeftShift = left - x1;
        FRightShift = right - x2;
    }
    place(FLeftHandle.data(), x1 + FLeftShift, FLeftShift);
    place(FRightHandle.data(), x2 + FRightShift, FRightShift);
}

void TTRMarker::HandleMoved(TMoveControl *Sender, bool Shift)
{
    if (!FLeftHandle || !FRightHandle)
        return;
    const QPoint origin = HandleOwner == FWave ? QPoint() : FWave->mapTo(HandleOwner, QPoint(0, 0));
    auto sampleAt = [&](TMoveControl *H) {
        float x = 0, y = 0;
        const int64_t shift = H == FLeftHandle.data() ? FLeftShift : FRightShift;
        FWave->MainAxis->PointToValue(static_cast<int32_t>(H->x() + 2 - origin.x() - shift), 0, x, y);
        return int64_t{RoundSample(FWave->TimeToSample(x))};
    };
    const bool left = Sender == FLeftHandle.data();
    // The boundary the user did not touch stays exactly where it is: read back from its handle's
    // pixel it could come out a sample off.
    const int64_t markEnd = int64_t{MarkStart} + MarkLength;
    int64_t start = MarkStart, length = MarkLength;
    if (Shift) {
        if (left) {
            start = sampleAt(FLeftHandle.data());
            length = markEnd - start;
            if (length > MaxLength) {
                start = markEnd - MaxLength;
                length = MaxLength;
            } else if (length < MinLength) {
                start = markEnd - MinLength;
                length = MinLength;
            }
        } else {
            length = sampleAt(FRightHandle.data()) - start;
        }
    } else {
        start = left ? sampleAt(FLeftHandle.data()) : sampleAt(FRightHandle.data()) - MarkLength;
        if (start + MarkLength > SampleLimit)
            start = int64_t{SampleLimit} - MarkLength;
        start = std::max<int64_t>(start, 0);
        // The other handle follows at once; the next paint places both exactly.
        TMoveControl *other = left ? FRightHandle.data() : FLeftHandle.data();
        const int64_t shift = ColumnOf(start) - ColumnOf(MarkStart);
        other->move(static_cast<int32_t>(std::clamp<int64_t>(other->x() + shift, -OffPlotMargin, int64_t{HandleOwner->width()} + OffPlotMargin)),
                    other->y());
    }
    MarkStart = ClampToInt32(start);
    MarkLength = ClampToInt32(length);
    if (OnChange)
        OnChange(this);
    else
        FWave->Invalidate();
}
