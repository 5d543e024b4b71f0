/*
 * Maps two value ranges onto a pixel rectangle, with one scaler per direction, and paints the
 * frame, ticks, labels and grid around it. Setters only store their values; Rebuild turns them
 * into fresh scalers, so a new range or side flag takes effect at the next Rebuild. Paint first
 * has the scalers make their labels, then draws X and Y through one shared routine. The owner
 * supplies the canvas, the colours and the clip offset.
 */
#include "diagram/axis2d.h"

#include "diagram/drawstyle.h"
#include "diagram/targetinfo.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The tick loop ends here whatever the scaler says; a real axis has a few hundred ticks at most.
constexpr int32_t MaxTicks = 100000;

// Halves go to the even neighbour in the default rounding mode: 6.5 becomes 6 and 7.5 becomes 8.
int32_t RoundInt(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

void NormalizeRange(float &Min, float &Max, bool Log)
{
    if (Min > Max)
        std::swap(Min, Max);
    // The sum is formed in double, so two large float limits cannot overflow it.
    const float mid = static_cast<float>((static_cast<double>(Min) + Max) / 2);
    const float eps = static_cast<float>(std::fabs(static_cast<double>(mid)) * 0.0001);
    // A range narrower than 0.01 % of its centre is opened to that distance on both sides:
    // 100..100 becomes 99.99..100.01.
    if (std::fabs(static_cast<double>(Min) - Max) < eps) {
        Min = static_cast<float>(static_cast<double>(mid) - eps);
        Max = static_cast<float>(static_cast<double>(mid) + eps);
    }
    // Max is repaired first because Min may be derived from it: -5..0 becomes 1..1000. The negated
    // comparisons also catch NaN.
    if (Log) {
        if (!(Max > 0))
            Max = 1000;
        if (!(Min > 0))
            Min = static_cast<float>(Max * 0.001);
    }
}

std::unique_ptr<TScaler> MakeScaler(bool Log, uint8_t AxisId)
{
    if (Log)
        return std::make_unique<TLogScaler>(AxisId);
    return std::make_unique<TLinScaler>(AxisId);
}

} // namespace

// Going through SetRect makes InnerRect match the default frame and margin from the start.
TAxis2D::TAxis2D(TAxisOwner *AnOwner) : Owner(AnOwner) { SetRect(FrameRect); }

TAxis2D::~TAxis2D() = default;

// Scalers that this object already has keep mapping the old ranges until its next Rebuild.
void TAxis2D::Assign(const TAxis2D *Source, bool WithOwner)
{
    if (!Source)
        return;
    FrameRect = Source->FrameRect;
    InnerRect = Source->InnerRect;
    TickLength = Source->TickLength;
    Margin = Source->Margin;
    if (WithOwner)
        Owner = Source->Owner;
    LeftLabelWidth = Source->LeftLabelWidth;
    RightLabelWidth = Source->RightLabelWidth;
    XMin = Source->XMin;
    XMax = Source->XMax;
    XLog = Source->XLog;
    YMin = Source->YMin;
    YMax = Source->YMax;
    YLog = Source->YLog;
    Isotropic = Source->Isotropic;
    XPrimaryFlags = Source->XPrimaryFlags;
    XSecondaryFlags = Source->XSecondaryFlags;
    YPrimaryFlags = Source->YPrimaryFlags;
    YSecondaryFlags = Source->YSecondaryFlags;
    XLabelMode = Source->XLabelMode;
    YLabelMode = Source->YLabelMode;
}

void TAxis2D::Normalize()
{
    NormalizeRange(XMin, XMax, XLog);
    NormalizeRange(YMin, YMax, YLog);
}

void TAxis2D::SetRect(const TRect &R)
{
    FrameRect = R;
    InnerRect = R.Inflated(-Margin);
}

void TAxis2D::SetMargin(int32_t N)
{
    Margin = N;
    // InnerRect is derived from the margin and has to be computed again.
    SetRect(FrameRect);
}

void TAxis2D::Rebuild()
{
    XScaler.reset();
    YScaler.reset();
    // This edits the stored ranges in place, so callers may read back other limits than they set.
    Normalize();
    XScaler = MakeScaler(XLog, 0);
    YScaler = MakeScaler(YLog, 1);
    // The callbacks capture this, which stays valid because the axis owns its scalers and cannot
    // be copied.
    XScaler->OnTick = [this](TScaler &, uint8_t, float Value, TPoint &Anchor, TPoint &Opposite) { XTickPoints(Value, Anchor, Opposite); };
    YScaler->OnTick = [this](TScaler &, uint8_t, float Value, TPoint &Anchor, TPoint &Opposite) { YTickPoints(Value, Anchor, Opposite); };

    // Isotropic widening works on these copies. The stored limits stay as they are, so repeated
    // rebuilds do not widen the range further.
    double x0 = XMin, x1 = XMax, y0 = YMin, y1 = YMax;
    if (XLog || YLog)
        Isotropic = false;
    if (Isotropic) {
        // Right and Bottom are exclusive, so this is the distance from the first to the last
        // pixel. The 64-bit type keeps extreme coordinates from overflowing.
        const double w = int64_t{InnerRect.Right} - 1 - InnerRect.Left;
        const double h = int64_t{InnerRect.Bottom} - 1 - InnerRect.Top;
        // A flat or inverted data area has no meaningful aspect.
        const double aspect = (w > 0 && h > 0) ? w / h : 1.0;
        const double dx = x1 - x0, dy = y1 - y0;
        // Only the range that is too short for the shape is widened, about its centre, so no
        // requested value drops out. With w = 200, h = 100 and both ranges 0..10, the aspect is 2
        // and X becomes -5..15: 10 pixels per unit both ways.
        if (dy * aspect >= dx) {
            const double centre = (x0 + x1) / 2, half = dy * aspect / 2;
            x0 = centre - half;
            x1 = centre + half;
        } else {
            const double centre = (y0 + y1) / 2, half = dx / aspect / 2;
            y0 = centre - half;
            y1 = centre + half;
        }
    }
    XScaler->SetScaleRange(InnerRect.Left, InnerRect.Right - 1, static_cast<float>(x0), static_cast<float>(x1), false);
    YScaler->SetScaleRange(InnerRect.Top, InnerRect.Bottom - 1, static_cast<float>(y0), static_cast<float>(y1), true);
    XScaler->PrimaryFlags = XPrimaryFlags;
    XScaler->SecondaryFlags = XSecondaryFlags;
    XScaler->LabelMode = XLabelMode;
    YScaler->PrimaryFlags = YPrimaryFlags;
    YScaler->SecondaryFlags = YSecondaryFlags;
    YScaler->LabelMode = YLabelMode;
}

TPoint TAxis2D::ValueToPoint(float X, float Y) const
{
    if (!HasScalers())
        return {};
    return {RoundPixel(XScaler->ValueToPixel(X)), RoundPixel(YScaler->ValueToPixel(Y))};
}

void TAxis2D::PointToValue(int32_t PX, int32_t PY, float &X, float &Y) const
{
    if (!HasScalers()) {
        X = Y = 0;
        return;
    }
    X = XScaler->PixelToValue(static_cast<float>(PX));
    Y = YScaler->PixelToValue(static_cast<float>(PY));
}

void TAxis2D::XTickPoints(float Value, TPoint &Anchor, TPoint &Opposite) const
{
    const int32_t x = RoundPixel(XScaler->ValueToPixel(Value));
    // The anchor lies on the primary side, here the last pixel row of the frame, and the opposite
    // point on the secondary side. DrawLabel swaps them for secondary labels.
    Anchor = {x, FrameRect.Bottom - 1};
    Opposite = {x, FrameRect.Top};
}

void TAxis2D::YTickPoints(float Value, TPoint &Anchor, TPoint &Opposite) const
{
    const int32_t y = RoundPixel(YScaler->ValueToPixel(Value));
    Anchor = {FrameRect.Left, y};
    Opposite = {FrameRect.Right - 1, y};
}

void TAxis2D::SetClip(bool Direct)
{
    if (!Owner)
        return;
    QPainter *canvas = Owner->AxisTarget().Canvas;
    if (!canvas)
        return;
    const TPoint offset = Owner->ClipOffset(Direct);
    const TRect r = TRect{InnerRect.Left, InnerRect.Top, InnerRect.Right + 1, InnerRect.Bottom + 1}.Translated(offset.x, offset.y);
    // An inverted data area would give a negative size, which is cut to 0.
    canvas->setClipRect(QRect(r.Left, r.Top, std::max(r.Width(), 0), std::max(r.Height(), 0)), Qt::ReplaceClip);
}

void TAxis2D::Paint()
{
    // Reset before the early returns, so a paint that draws nothing leaves no old widths behind;
    // PaintAxis only ever raises them.
    LeftLabelWidth = RightLabelWidth = 0;
    if (!Owner || !HasScalers())
        return;
    TTargetInfo &target = Owner->AxisTarget();
    if (!target.Canvas)
        return;
    XScaler->MakeLabels(&target, 17);
    YScaler->MakeLabels(&target, 17);
    // DrawLabel looks the placement up through each label's Owner, so it must be set before
    // PaintAxis runs.
    XScaler->Labels.PlacementPrimary = lpBelow;
    XScaler->Labels.PlacementSecondary = lpAbove;
    YScaler->Labels.PlacementPrimary = lpLeft;
    YScaler->Labels.PlacementSecondary = lpRight;
    PaintAxis(target, true);
    PaintAxis(target, false);
}

void TAxis2D::PaintAxis(TTargetInfo &Target, bool IsX)
{
    QPainter &canvas = *Target.Canvas;
    const TScaler &scaler = IsX ? *XScaler : *YScaler;
    const uint8_t primary = scaler.PrimaryFlags, secondary = scaler.SecondaryFlags;
    const TRect &f = FrameRect;

    // Axis lines.
    Target.SetPen(Target.PenWidth(WeightAxis), Owner->AxisColor());
    if (IsX) {
        if (primary & afAxisLine)
            DrawLine(canvas, {f.Left, f.Bottom - 1}, {f.Right, f.Bottom - 1});
        if (secondary & afAxisLine)
            DrawLine(canvas, {f.Left, f.Top}, {f.Right, f.Top});
    } else {
        if (primary & afAxisLine)
            DrawLine(canvas, {f.Left, f.Bottom - 1}, {f.Left, f.Top - 1});
        if (secondary & afAxisLine)
            DrawLine(canvas, {f.Right - 1, f.Bottom - 1}, {f.Right - 1, f.Top - 1});
    }

    // Minor ticks; major ones are left to the label pass when it draws them full length.
    if ((primary | secondary) & afTicks) {
        // Integer division: a tick length of 5 gives minor ticks of 3.
        const int32_t tm = TickLength * 2 / 3;
        const bool anyLabels = ((primary | secondary) & afLabels) != 0;
        Target.SetPen(Target.PenWidth(WeightMinorTick), Owner->AxisColor());
        float value = 0;
        bool isMajor = false;
        for (int32_t i = 0; i < MaxTicks && scaler.GetTick(i, value, isMajor); ++i) {
            // With no labels on either side, major ticks are drawn here too, at the short length.
            if (isMajor && anyLabels)
                continue;
            const int32_t p = RoundPixel(scaler.ValueToPixel(value));
            if (IsX) {
                if (primary & afTicks)
                    DrawLine(canvas, {p, f.Bottom + tm - 1}, {p, f.Bottom - 1});
                if (secondary & afTicks)
                    DrawLine(canvas, {p, f.Top - tm}, {p, f.Top});
            } else {
                if (primary & afTicks)
                    DrawLine(canvas, {f.Left - tm, p}, {f.Left, p});
                if (secondary & afTicks)
                    DrawLine(canvas, {f.Right + tm - 1, p}, {f.Right - 1, p});
            }
        }
    }

    // Labels with their major ticks, and the grid.
    canvas.setBackgroundMode(Qt::TransparentMode);
    if (!(((primary | secondary) & afLabels) || (primary & afGrid)))
        return;
    for (const auto &item : scaler.Labels.List()) {
        const TAxisLabel &label = *item;
        if ((primary & afGrid) && label.Grid) {
            Target.SetPen(Target.PenWidth(WeightGrid), Owner->GridColor());
            if (IsX) {
                // Grid lines on or next to the border of the data area are left out: with Left =
                // 10 and Right = 110, only positions 12 to 108 get one.
                if (InnerRect.Left + 1 < label.Anchor.x && label.Anchor.x < InnerRect.Right - 1)
                    DrawLine(canvas, label.Opposite, {label.Anchor.x, label.Anchor.y - 1});
            } else if (InnerRect.Top + 1 < label.Anchor.y && label.Anchor.y < InnerRect.Bottom - 1) {
                DrawLine(canvas, label.Anchor, {label.Opposite.x - 1, label.Opposite.y});
            }
        }
        if (primary & afLabels) {
            // A label always draws the major tick on its own side. The last argument adds the tick
            // across the frame, since that side may have ticks but no labels.
            DrawLabel(Target, label, true, (secondary & afTicks) != 0);
            // Only Y labels stand beside the frame, so only they set the left and right widths.
            if (!IsX)
                LeftLabelWidth = std::max(LeftLabelWidth, Target.TextExtent(label.Text).Width);
        }
        if (secondary & afLabels) {
            DrawLabel(Target, label, false, (primary & afTicks) != 0);
            if (!IsX)
                RightLabelWidth = std::max(RightLabelWidth, Target.TextExtent(label.Text).Width);
        }
    }
}

void TAxis2D::DrawLabel(TTargetInfo &Target, const TAxisLabel &Label, bool Primary, bool WithOpposite)
{
    QPainter &canvas = *Target.Canvas;
    const TLabelPlacement placement = Primary ? Label.Owner->PlacementPrimary : Label.Owner->PlacementSecondary;
    // From here on p is the end that carries the label and q the one across, whichever side is
    // drawn.
    const TPoint p = Primary ? Label.Anchor : Label.Opposite;
    const TPoint q = Primary ? Label.Opposite : Label.Anchor;
    const int32_t t = TickLength;
    const int32_t w = Label.Width;
    // Only the magnitude counts, so a negative font height places the labels in the same way.
    const int32_t fh = std::abs(Target.FontHeight());

    Target.SetPen(Target.PenWidth(WeightMajorTick), Owner->AxisColor());
    TPoint corner;
    switch (placement) {
    case lpBelow:
        DrawLine(canvas, {p.x, p.y + t}, p);
        if (WithOpposite)
            DrawLine(canvas, {q.x, q.y - t}, q);
        // Centres the text on the tick: a width of 20 at x = 100 starts at 91.
        corner = {p.x - w / 2 + 1, p.y + t};
        break;
    case lpAbove:
        DrawLine(canvas, {p.x, p.y - t}, p);
        if (WithOpposite)
            DrawLine(canvas, {q.x, q.y + t}, q);
        // The text is lifted by its own height and slightly more than the tick: with t = 5 and fh
        // = 12 it starts 18 pixels above p.
        corner = {p.x - w / 2 + 1, p.y - fh - RoundInt(1.3 * t)};
        break;
    case lpLeft:
        DrawLine(canvas, {p.x - t, p.y}, p);
        if (WithOpposite)
            DrawLine(canvas, {q.x + t, q.y}, q);
        // Subtracting w aligns the labels at their right ends, 6 pixels from the frame for t = 5,
        // just clear of the tick.
        corner = {p.x - RoundInt(1.25 * t) - w, p.y - fh / 2 - 1};
        break;
    case lpRight:
        DrawLine(canvas, {p.x + t, p.y}, p);
        if (WithOpposite)
            DrawLine(canvas, {q.x - t, q.y}, q);
        corner = {p.x + RoundInt(1.75 * t), p.y - fh / 2 - 1};
        break;
    }

    // The tick pen is still set at this point, and text is drawn in the pen's colour.
    canvas.setPen(QPen(Owner->LabelColor()));
    // "10-3" is split into "10" and a raised "-3"; at a text height of 15 the exponent sits 6
    // pixels higher. A text of two characters or fewer has no exponent and is drawn whole.
    if (Label.Mode == lmDecade && Label.Text.size() > 2) {
        // "10" on the line, the exponent raised after it.
        const TTextSize ten = Target.TextExtent("10");
        Target.TextOut(corner.x, corner.y, "10");
        Target.TextOut(corner.x + ten.Width, corner.y - RoundInt(0.4 * ten.Height), Label.Text.substr(2));
    } else {
        Target.TextOut(corner.x, corner.y, Label.Text);
    }
}
