#include "trdisplay/trmarker.h"

#include "diagram/movectrl.h"
#include "diagram/targetinfo.h"
#include "trdisplay/wavediag.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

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

int32_t RoundSample(float V) { return static_cast<int32_t>(std::nearbyint(V)); }

} // namespace

TDiagram2dMarker::TDiagram2dMarker(TDiagram2D *ADiagram) : Diagram(ADiagram)
{
    HandleOwner = OwnerOf(ADiagram);
}

TTRMarker::TTRMarker(TWaveDiagram *ADiagram) : TDiagram2dMarker(ADiagram), FWave(ADiagram)
{
    for (QPointer<TMoveControl> *h : {&FLeftHandle, &FRightHandle}) {
        auto *handle = new TMoveControl(HandleOwner);
        handle->SetMovable(true, false);
        handle->resize(5, handle->height());
        handle->hide();
        handle->setEnabled(false);
        handle->OnMoved = [this](TMoveControl *Sender, QPoint, bool Shift) { HandleMoved(Sender, Shift); };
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

void TTRMarker::PaintMarker()
{
    if (!FVisible)
        return;
    TTargetInfo &t = FWave->Target();
    if (!t.Canvas || !FWave->MainAxis->HasScalers())
        return;
    QPainter &c = *t.Canvas;
    const int32_t x1 = FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(MarkStart)), 0).x;
    const int32_t x2 = FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(int64_t{MarkStart} + MarkLength)), 0).x;
    const int32_t top = FWave->ValueToPoint(0, FWave->YMax()).y + 1;
    const int32_t bottom = FWave->ValueToPoint(0, FWave->YMin()).y;
    QRect r(QPoint(std::min(x1, x2), top), QPoint(std::max(x1, x2), bottom));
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

    // Handles: 2 pixels left of their boundary column, as high as the frame.
    const QPoint origin = HandleOwner == FWave ? QPoint() : FWave->mapTo(HandleOwner, QPoint(0, 0));
    const int32_t frameTop = top, frameHeight = std::max(1, bottom - top);
    const int32_t minX = FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(FWave->DisplayOffset)), 0).x - 2;
    const int32_t maxX =
        FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(int64_t{FWave->DisplayOffset} + FWave->DisplayRange)), 0).x - 2;
    auto place = [&](TMoveControl *H, int32_t Column) {
        if (!H || H->Moving())
            return;
        H->MinX = origin.x() + minX;
        H->MaxX = origin.x() + maxX;
        H->setGeometry(origin.x() + Column - 2, origin.y() + frameTop, 5, frameHeight);
    };
    place(FLeftHandle.data(), x1);
    place(FRightHandle.data(), x2);
}

void TTRMarker::HandleMoved(TMoveControl *Sender, bool Shift)
{
    if (!FLeftHandle || !FRightHandle)
        return;
    const QPoint origin = HandleOwner == FWave ? QPoint() : FWave->mapTo(HandleOwner, QPoint(0, 0));
    auto timeAt = [&](TMoveControl *H) {
        float x = 0, y = 0;
        FWave->MainAxis->PointToValue(H->x() + 2 - origin.x(), 0, x, y);
        return x;
    };
    const int32_t sL = RoundSample(FWave->TimeToSample(timeAt(FLeftHandle.data())));
    const int32_t sR = RoundSample(FWave->TimeToSample(timeAt(FRightHandle.data())));
    int32_t start = MarkStart, length = MarkLength;
    const bool left = Sender == FLeftHandle.data();
    if (Shift) {
        start = sL;
        length = sR - sL;
        if (left) {
            if (length > MaxLength) {
                start = sR - MaxLength;
                length = MaxLength;
            } else if (length < MinLength) {
                start = sR - MinLength;
                length = MinLength;
            }
        }
    } else {
        start = left ? sL : sR - MarkLength;
        if (int64_t{start} + MarkLength > SampleLimit)
            start = SampleLimit - MarkLength;
        start = std::max(start, 0);
        // The other handle follows at once; the next paint places both exactly.
        TMoveControl *other = left ? FRightHandle.data() : FLeftHandle.data();
        const int32_t shift = FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(start)), 0).x -
                              FWave->ValueToPoint(FWave->SampleToTime(static_cast<float>(MarkStart)), 0).x;
        other->move(other->x() + shift, other->y());
    }
    MarkStart = start;
    MarkLength = length;
    if (OnChange)
        OnChange(this);
    else
        FWave->Invalidate();
}
