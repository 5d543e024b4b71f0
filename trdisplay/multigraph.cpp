/*
 * Stores series of samples and paints them over a 2D axis, using the sample index as the
 * horizontal coordinate. TMultiGraph converts the axis's X limits to fractional indices, puts them
 * on a temporary axis and draws its planes there in list order, so later planes cover earlier
 * ones. A plane needs its data kind set before its data, because setting the kind replaces the
 * storage. To draw, it applies a paint tool to the target's canvas, runs the function for its
 * graph kind and then adds symbols. Those functions share one pen position and the canvas's
 * current pen and brush.
 */
#include "trdisplay/multigraph.h"

#include "diagram/axis2d.h"
#include "diagram/basctrl.h"
#include "diagram/drawstyle.h"
#include "diagram/scaler.h"
#include "diagram/targetinfo.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

// ---- TGraphStyleList --------------------------------------------------------------------------

TGraphStyle &TGraphStyleList::Get(int32_t I)
{
    // Anything below 1 is treated as entry 1. Asking an empty list for entry 3 creates entries 1,
    // 2 and 3. Each style is a separate heap object, so a returned reference survives later growth
    // and ends only when its entry is dropped.
    const int32_t i = std::max<int32_t>(I, 1);
    while (Count() < i)
        Items.push_back(std::make_unique<TGraphStyle>());
    return *Items[static_cast<size_t>(i - 1)];
}

void TGraphStyleList::Resize(int32_t N)
{
    const int32_t n = std::max<int32_t>(N, 0);
    // Shrinking destroys the styles past n, and references to them with it. The n > 0 test keeps
    // an empty list empty, since Get(0) would create entry 1.
    if (Count() > n)
        Items.resize(static_cast<size_t>(n));
    else if (n > 0)
        Get(n);
}

void TGraphStyleList::Assign(const TGraphStyleList &Other)
{
    if (&Other == this)
        return;
    // Entries that already exist are overwritten in place, so references to them stay valid and
    // show the new values. The two lists share no style objects afterwards.
    Resize(Other.Count());
    for (int32_t i = 1; i <= Other.Count(); ++i)
        Get(i).Assign(*Other.Items[static_cast<size_t>(i - 1)]);
}

// ---- TPlane -----------------------------------------------------------------------------------

TPlane::TPlane(int32_t N) : Data(std::make_unique<TPlaneData>(N)), Capacity(std::max<int32_t>(N, 0)) {}

// Replaces the storage even when the kind is unchanged, so earlier values are lost and pointers
// from Single() or MinMax() dangle. The graph style is left alone: a min/max plane still set to
// gkBars draws no graph, because Draw finds no single values for it.
void TPlane::SetDataKind(uint8_t Kind)
{
    DataKind = Kind;
    if (Kind == 1)
        Data = std::make_unique<TPlaneDataMinMax>(Capacity);
    else
        Data = std::make_unique<TPlaneData>(Capacity);
    HasData = false;
}

namespace {

// A null source or one of another length gives zeros, so Dest keeps the plane's length whatever is
// passed in.
void CopyOrZero(TSingleVector &Dest, const TSingleVector *Source)
{
    if (Source && Source->Length == Dest.Length)
        Dest.Assign(*Source);
    else
        Dest.Clear();
}

// Without usable flags every index counts as valid. A plane of capacity 100 given 90 values and no
// flags therefore holds 100 valid zeros and reports data.
void CopyOrAll(TBooleanVector &Dest, const TBooleanVector *Source)
{
    if (Source && Source->Length == Dest.Length)
        Dest.Assign(*Source);
    else
        Dest.SetAll();
}

} // namespace

void TPlane::SetValues(const TSingleVector *Values, const TBooleanVector *Valid)
{
    TPlaneData *d = Single();
    if (!d) {
        // TPlane::Draw does not look at HasData, and the multigraph draws all planes as soon as
        // one has data. Clearing the flags is what keeps old samples of this plane off the canvas.
        if (Data)
            Data->Valid.Clear();
        HasData = false;
        return;
    }
    CopyOrZero(d->Values, Values);
    CopyOrAll(d->Valid, Valid);
    HasData = FindRange();
}

void TPlane::SetMinMax(const TSingleVector *Minimum, const TSingleVector *Maximum, const TBooleanVector *Valid)
{
    TPlaneDataMinMax *d = MinMax();
    if (!d) {
        if (Data)
            Data->Valid.Clear();
        HasData = false;
        return;
    }
    CopyOrZero(d->MinValues, Minimum);
    CopyOrZero(d->MaxValues, Maximum);
    CopyOrAll(d->Valid, Valid);
    HasData = FindRange();
}

bool TPlane::FindRange()
{
    if (Data && Data->Valid.FindRange(FirstIndex, LastIndex))
        return true;
    // With no valid index the range is reset to the whole plane, so limits from earlier data do
    // not linger.
    FirstIndex = 1;
    LastIndex = Capacity;
    return false;
}

namespace {

// Pixels beyond this distance from the origin lie far outside any plot; a degenerate axis (a
// rate of 0, a lying sample count) maps indices there, and keeping them within it lets edges,
// widths and rectangles of two coordinates be formed in 32 bits.
constexpr int32_t DrawableLimit = 1 << 24;

// The result is at most 2^24 in magnitude, so the difference of two coordinates is at most 2^25
// and fits easily in 32 bits.
int32_t Drawable(double Pixel) { return std::clamp(RoundPixel(Pixel), -DrawableLimit, DrawableLimit); }

// The drawing state of one plane: index/value to pixel on the index-space axis, and a pen
// position for the platform's move-to/line-to (line ends excluded, as DrawLine draws them).
class TPlanePainter {
public:
    TPlanePainter(TAxis2D &Axis, QPainter &Canvas) : A(Axis), C(Canvas) {}

    // Callers pass i - 0.5 and i + 0.5 for the borders of cell i, and i itself for its centre.
    int32_t X(double Index) const { return Drawable(A.XScaler->ValueToPixel(static_cast<float>(Index))); }
    int32_t Y(double Value) const { return Drawable(A.YScaler->ValueToPixel(static_cast<float>(Value))); }
    int32_t LeftEdge() const { return A.InnerRect.Left; }
    int32_t RightEdge() const { return A.InnerRect.Right; }

    void MoveTo(int32_t X_, int32_t Y_) { Pos = {X_, Y_}; }
    void LineTo(int32_t X_, int32_t Y_)
    {
        const TPoint to{X_, Y_};
        DrawLine(C, Pos, to);
        Pos = to;
    }
    // The last point of a path, which LineTo leaves out.
    void EndPoint() const
    {
        // Paints a square of the pen's width around the position. Width 3 gives before = 1 and
        // covers one pixel on either side; width 1 covers just the point.
        const int w = std::max(C.pen().width(), 1), before = w / 2;
        if (C.pen().style() != Qt::NoPen)
            C.fillRect(QRect(Pos.x - before, Pos.y - before, w, w), C.pen().brush());
    }
    // The platform's rectangle: Left/Top inside, Right/Bottom outside (any order), filled with
    // the brush and outlined with the pen inside its edges.
    void Rectangle(int32_t L, int32_t T, int32_t R, int32_t B) const
    {
        if (L > R)
            std::swap(L, R);
        if (T > B)
            std::swap(T, B);
        if (R <= L || B <= T)
            return;
        // For L = 10, R = 14, T = 5, B = 8 this covers columns 10 to 13 and rows 5 to 7. Equal
        // edges were rejected above, so callers that want a one-pixel box must pass edges one
        // apart.
        const QRect r(L, T, R - L, B - T);
        if (C.brush().style() != Qt::NoBrush)
            C.fillRect(r, C.brush());
        if (C.pen().style() == Qt::NoPen)
            return;
        // The outline is limited to the box's own size, so a thick pen on a small box fills it
        // without spilling over its edges.
        const int w = std::min({std::max(C.pen().width(), 1), r.width(), r.height()});
        const QBrush pen = C.pen().brush();
        C.fillRect(QRect(r.left(), r.top(), r.width(), w), pen);
        C.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), pen);
        C.fillRect(QRect(r.left(), r.top(), w, r.height()), pen);
        C.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), pen);
    }

    TAxis2D &A;
    QPainter &C;
    TPoint Pos;
};

// Solid geometric pen of the same colour and width, square caps and mitred joins.
void SquarePen(QPainter &C, int32_t Width)
{
    QPen pen(C.pen().color());
    pen.setStyle(Qt::SolidLine);
    pen.setWidth(std::max(Width, 1));
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    C.setPen(pen);
}

void SetBrushColour(QPainter &C, const QColor &Colour)
{
    C.setBrush(QBrush(Colour, Qt::SolidPattern));
}

void SetPenColour(QPainter &C, const QColor &Colour)
{
    QPen pen = C.pen();
    pen.setColor(Colour);
    C.setPen(pen);
}

QColor ControlColourOf(TAxis2D &Axis)
{
    // The cast yields null for a null owner as well as for an owner of another type; both get
    // white.
    if (auto *control = dynamic_cast<TBasicControl *>(Axis.Owner))
        return control->PlotColor;
    return Qt::white;
}

void DrawLinePlane(TPlanePainter &P, const TPlaneData &D, int32_t First, int32_t Last)
{
    // The first index is drawn from without a validity check, so First should be a valid one, as
    // FindRange delivers it. Invalid indices further on are skipped, and the line runs straight
    // from the valid point before the gap to the one after it.
    P.MoveTo(P.X(First), P.Y(D.Values.Get(First)));
    for (int32_t i = First + 1; i <= Last; ++i)
        if (D.Valid.IsSet(i))
            P.LineTo(P.X(i), P.Y(D.Values.Get(i)));
    P.EndPoint();
}

void DrawBars(TPlanePainter &P, const TPlaneData &D, int32_t First, int32_t Last, int32_t PenWidth, const TAppliedTool &Tool)
{
    const float yMin = P.A.YMin;
    // Bars stand on zero, or on the lower axis limit when that is zero or above, since zero would
    // then lie on or below the plot's lower edge.
    const double base = yMin >= 0 ? yMin : 0.0;
    const int32_t yb = P.Y(base);
    const uint16_t s = static_cast<uint16_t>(P.X(Last) - P.X(First));
    const int64_t c = std::max(PenWidth, 1);
    const int64_t d = int64_t{Last} - First;
    // The style depends on the pixels available per index. With 11 indices (d = 10) and a pen of
    // 1, a span below 20 pixels gives single strokes, 20 to 39 gives boxes sharing their border
    // column, and 40 or more gives separate boxes. A single index has d = 0 and always gets a box.
    if (s < 2 * c * d) {
        // Strokes stand in for filled boxes here, so they take the fill colour.
        SetPenColour(P.C, Tool.BrushColour);
        for (int32_t i = First; i <= Last; ++i)
            if (D.Valid.IsSet(i)) {
                const int32_t x = P.X(i);
                P.MoveTo(x, P.Y(D.Values.Get(i)));
                // The end pixel is left out by LineTo, so going to yb + 1 includes the base row
                // for a bar above the base.
                P.LineTo(x, yb + 1);
            }
        return;
    }
    const bool wide = s >= 4 * c * d;
    P.C.save();
    // The first and last boxes reach half a cell beyond their index and could leave the plot. The
    // save and restore around the loop confine this clipping to the bars.
    P.C.setClipRect(ToQRect(P.A.InnerRect).adjusted(0, 0, 1, 1), Qt::IntersectClip);
    for (int32_t i = First; i <= Last; ++i) {
        if (!D.Valid.IsSet(i))
            continue;
        int32_t left = P.X(i - 0.5), right = P.X(i + 0.5) + 1;
        if (wide) {
            left += static_cast<int32_t>(c) - 1;
            right -= 1;
        }
        int32_t top = P.Y(D.Values.Get(i)), bottom = yb;
        // A value on the base line would give a box of no height, which Rectangle drops; one row
        // keeps it visible.
        if (top == bottom)
            bottom = top + 1;
        P.Rectangle(left, top, right, bottom);
    }
    P.C.restore();
}

// Kinds 3 to 5 do not consult the validity flags.
void DrawSteps(TPlanePainter &P, const TPlaneData &D, int32_t First, int32_t Last, uint8_t StepMode)
{
    double f = D.Values.Get(First);
    const int32_t x0 = P.X(First - 0.5), y0 = P.Y(0);
    // StepMode decides how the curve begins: 1 rises from zero at the first cell's left border, 2
    // extends the first value to the plot's left edge, 3 follows the zero line from that edge and
    // then rises. Other modes start directly at the first value. The switch after the loop mirrors
    // this on the right.
    switch (StepMode) {
    case 1:
        P.MoveTo(x0, y0);
        P.LineTo(x0, P.Y(f));
        break;
    case 2:
        P.MoveTo(P.LeftEdge(), P.Y(f));
        P.LineTo(x0, P.Y(f));
        break;
    case 3:
        P.MoveTo(P.LeftEdge(), y0);
        P.LineTo(x0, y0);
        P.LineTo(x0, P.Y(f));
        break;
    default: P.MoveTo(x0, P.Y(f)); break;
    }
    for (int32_t i = First + 1; i <= Last; ++i) {
        const double v = D.Values.Get(i);
        // Equal neighbours are merged into one horizontal line. Values 2, 2, 5 at indices 1 to 3
        // give a single riser at 2.5, and the last level then runs to 3.5.
        if (v == f)
            continue;
        const int32_t x = P.X(i - 0.5);
        P.LineTo(x, P.Y(f));
        P.LineTo(x, P.Y(v));
        f = v;
    }
    P.LineTo(P.X(Last + 0.5), P.Y(f));
    switch (StepMode) {
    case 1: P.LineTo(P.Pos.x, y0 + 1); break;
    case 2: P.LineTo(P.RightEdge(), P.Y(f)); break;
    case 3:
        P.LineTo(P.Pos.x, y0);
        P.LineTo(P.RightEdge(), y0);
        break;
    default: break;
    }
    P.EndPoint();
}

// Draws the running sum as steps, starting on the zero line at one plot edge and holding the final
// sum to the other. Values 1, 2, 3 give the levels 1, 3, 6 from the left, or 3, 5, 6 from the
// right when Reverse is set. Only First to Last enter the sum.
void DrawCumulative(TPlanePainter &P, const TPlaneData &D, int32_t First, int32_t Last, bool Reverse)
{
    const int32_t y0 = P.Y(0);
    double sum;
    if (!Reverse) {
        sum = D.Values.Get(First);
        const int32_t x0 = P.X(First - 0.5);
        P.MoveTo(P.LeftEdge(), y0);
        P.LineTo(x0, y0);
        P.LineTo(x0, P.Y(sum));
        for (int32_t i = First + 1; i <= Last; ++i) {
            const int32_t x = P.X(i - 0.5);
            P.LineTo(x, P.Y(sum));
            sum += D.Values.Get(i);
            P.LineTo(x, P.Y(sum));
        }
        P.LineTo(P.X(Last + 0.5), P.Y(sum));
        P.LineTo(P.RightEdge(), P.Y(sum));
    } else {
        sum = D.Values.Get(Last);
        const int32_t x0 = P.X(Last + 0.5);
        P.MoveTo(P.RightEdge(), y0);
        P.LineTo(x0, y0);
        P.LineTo(x0, P.Y(sum));
        for (int32_t i = Last - 1; i >= First; --i) {
            const int32_t x = P.X(i + 0.5);
            P.LineTo(x, P.Y(sum));
            sum += D.Values.Get(i);
            P.LineTo(x, P.Y(sum));
        }
        P.LineTo(P.X(First - 0.5), P.Y(sum));
        P.LineTo(P.LeftEdge(), P.Y(sum));
    }
    P.EndPoint();
}

void DrawMinMaxBand(TPlanePainter &P, const TPlaneDataMinMax &D, int32_t First, int32_t Last)
{
    // Boxes are filled in the pen's colour, so the band looks solid.
    SetBrushColour(P.C, P.C.pen().color());
    const uint16_t s = static_cast<uint16_t>(P.X(Last) - P.X(First));
    const int64_t d = int64_t{Last} - First;
    // The sparse form needs more than one pixel per index step: 11 indices use it from a span of
    // 11 pixels.
    if (s > d) {
        // Sparse: a box per index, neighbouring boxes joined from the end nearer the next one.
        bool any = false;
        int32_t prevRight = 0, prevTop = 0, prevBottom = 0, prevMid = 0;
        for (int32_t i = First; i <= Last; ++i) {
            if (!D.Valid.IsSet(i))
                continue;
            const int32_t top = P.Y(D.MaxValues.Get(i)), bottom = P.Y(D.MinValues.Get(i));
            const int32_t left = P.X(i - 0.5), right = P.X(i + 0.5) + 1;
            // The vertical edges are passed in reverse and Rectangle swaps them. Because of the
            // top - 1, an index whose minimum and maximum fall on the same pixel still gets one
            // row.
            P.Rectangle(left, bottom, right, top - 1);
            const int32_t mid = (top + bottom) / 2;
            if (any) {
                if (mid < prevMid) {
                    P.MoveTo(prevRight, prevBottom - 1);
                    P.LineTo(left, top - 1);
                } else if (mid > prevMid) {
                    P.MoveTo(prevRight, prevTop - 1);
                    P.LineTo(left, bottom - 1);
                } else {
                    P.MoveTo(prevRight, prevMid);
                    P.LineTo(right, mid);
                }
            }
            // The previous box is remembered only for valid indices, so the joining line bridges
            // any invalid ones in between.
            any = true;
            prevRight = right - 1;
            prevTop = top;
            prevBottom = bottom;
            prevMid = mid;
        }
        return;
    }
    // Dense: one path of vertical strokes. It enters each column at the end nearer to the
    // previous column, so that steep edges leave no gap between neighbouring columns.
    int32_t prevTop = -32000, prevBottom = 32000;
    bool started = false;
    for (int32_t i = First; i <= Last; ++i) {
        if (!D.Valid.IsSet(i))
            continue;
        const int32_t x = P.X(i);
        const int32_t top = P.Y(D.MaxValues.Get(i)), bottom = P.Y(D.MinValues.Get(i));
        if (!started) {
            P.MoveTo(x, top);
            started = true;
        }
        // Pixel rows grow downwards, so a smaller number is higher up. This is true when the
        // column's top lies above the previous column's bottom, that is, unless the column lies
        // entirely below the previous one.
        const bool aboveB = top < prevBottom;
        if (top == bottom) {
            P.LineTo(x, top);
        } else if (aboveB && prevTop >= bottom) {
            // The whole column lies above the previous one, so the stroke enters at its bottom.
            // With the previous column at rows 100 to 120 and this one at 60 to 80, the path goes
            // to 80 and then 60.
            P.LineTo(x, bottom);
            P.LineTo(x, top);
        } else if (aboveB && bottom > prevBottom && top < prevTop) {
            P.LineTo(x, top);
            P.LineTo(x, bottom);
        } else if (aboveB && bottom < prevBottom && top > prevTop) {
            P.LineTo(x, top);
            P.LineTo(x, bottom);
        } else if (aboveB) {
            // The columns overlap without one strictly enclosing the other. Both ends are visited
            // and the pen is left in the middle, from where the next column is reached. After rows
            // 100 to 120, a column at 110 to 130 is drawn as 130, 110, 120.
            P.LineTo(x, bottom);
            P.LineTo(x, top);
            P.LineTo(x, (top + bottom) / 2);
        } else {
            P.LineTo(x, top);
            P.LineTo(x, bottom);
        }
        prevTop = top;
        prevBottom = bottom;
    }
    if (started)
        P.EndPoint();
}

void DrawMinMaxBars(TPlanePainter &P, const TPlaneDataMinMax &D, int32_t First, int32_t Last, int32_t PenWidth)
{
    SetBrushColour(P.C, P.C.pen().color());
    const uint16_t s = static_cast<uint16_t>(P.X(Last) - P.X(First));
    const int64_t d = int64_t{Last} - First;
    for (int32_t i = First; i <= Last; ++i) {
        if (!D.Valid.IsSet(i))
            continue;
        const int32_t top = P.Y(D.MaxValues.Get(i)), bottom = P.Y(D.MinValues.Get(i));
        // With 11 indices, a span below 20 pixels gives strokes, 20 to 39 gives boxes sharing a
        // border column, and 40 or more leaves a gap of PenWidth columns between boxes.
        if (s < 2 * d) {
            const int32_t x = P.X(i);
            P.MoveTo(x, bottom);
            P.LineTo(x, top + 1);
            P.EndPoint();
        } else {
            int32_t left = P.X(i - 0.5) - 1;
            if (s >= 4 * d)
                left = P.X(i - 0.5) + PenWidth;
            // The bottom edge is exclusive, so bottom + 1 includes the minimum's row and keeps a
            // box one row high when both values coincide.
            P.Rectangle(left, top, P.X(i + 0.5), bottom + 1);
        }
    }
}

} // namespace

void TPlane::Draw(TAxis2D &Axis)
{
    if (!Data || !Axis.Owner || !Axis.HasScalers())
        return;
    TTargetInfo &t = Axis.Owner->AxisTarget();
    if (!t.Canvas)
        return;
    if ((t.IsScreen() && !ShowOnScreen) || (!t.IsScreen() && !ShowOnOutput))
        return;
    // The limits are public fields, so they are brought into 1 to Count before they index the
    // vectors, and the corrected values are stored back. A plane of capacity 0 ends up with last
    // below first and draws nothing.
    if (FirstIndex <= 0)
        FirstIndex = 1;
    if (LastIndex > Data->Count)
        LastIndex = Data->Count;
    const int32_t first = FirstIndex, last = LastIndex;
    if (last < first)
        return;
    QPainter &c = *t.Canvas;
    TPlanePainter p(Axis, c);
    const TPlaneData *single = Single();
    const TPlaneDataMinMax *minmax = MinMax();
    const QColor control = ControlColourOf(Axis);
    if (Style.GraphKind != gkNone) {
        const TAppliedTool tool =
            ApplyPaintTool(t, Style.LineTool, Style.GraphKind == gkBars ? tcFigurePen : tcLinePen, control);
        PenWidth = tool.PenWidth;
        const uint8_t kind = Style.GraphKind;
        // These kinds are made of right angles, which need square corners. This has to follow
        // ApplyPaintTool, because SquarePen builds on the colour that is then in the canvas's pen.
        if (kind == gkSteps || kind == gkCumulative || kind == gkReverseCumulative || kind == gkMinMaxBars)
            SquarePen(c, PenWidth);
        switch (kind) {
        case gkLine:
            if (single)
                DrawLinePlane(p, *single, first, last);
            break;
        case gkBars:
            if (single)
                DrawBars(p, *single, first, last, PenWidth, tool);
            break;
        case gkSteps:
            if (single)
                DrawSteps(p, *single, first, last, StepMode);
            break;
        case gkCumulative:
        case gkReverseCumulative:
            if (single)
                DrawCumulative(p, *single, first, last, kind == gkReverseCumulative);
            break;
        case gkMinMaxBand:
            if (minmax)
                DrawMinMaxBand(p, *minmax, first, last);
            break;
        case gkMinMaxBars:
            if (minmax)
                DrawMinMaxBars(p, *minmax, first, last, PenWidth);
            break;
        default: break;
        }
    }
    // Symbols do not depend on the graph kind, so a plane with gkNone can still show its points.
    if (Style.SymbolKind == skNone || (!single && !minmax))
        return;
    ApplyPaintTool(t, Style.SymbolTool, tcFigurePen, control);
    Symbols.SetKind(Style.SymbolKind);
    auto value = [&](int32_t i) -> double {
        if (single)
            return single->Values.Get(i);
        // A min/max pair gets its symbol at the midpoint, with the sum formed in double.
        return (double(minmax->MinValues.Get(i)) + minmax->MaxValues.Get(i)) / 2;
    };
    const TBooleanVector &valid = Data->Valid;
    if (Style.SymbolCount <= 0) {
        for (int32_t i = first; i <= last; ++i)
            if (valid.IsSet(i))
                Symbols.Draw(t, {p.X(i), p.Y(value(i))});
        return;
    }
    const int32_t n = Style.SymbolCount;
    // Spreads n symbols evenly between the ends. For indices 1 to 9 and n = 3 the spacing is 8 / 4
    // = 2, giving symbols at 3, 5 and 7. An offset of 0.5 moves them to 2, 4, 6 and 8, which is
    // why k starts below 1.
    const float spacing = static_cast<float>(last - first) / static_cast<float>(int64_t{n} + 1);
    for (int64_t k = -1; k <= n; ++k) {
        // An odd offset may put a symbol anywhere; only those inside the planes are drawn.
        const double at = std::nearbyint(static_cast<float>((static_cast<float>(k) + Style.SymbolOffset) * spacing)) + double(first);
        // Both end indices are excluded. The test is made on the double, before the conversion, so
        // an extreme offset never reaches the integer cast.
        if (!(at > first && at < last))
            continue;
        const int32_t i = static_cast<int32_t>(at);
        if (valid.IsSet(i))
            Symbols.Draw(t, {p.X(i), p.Y(value(i))});
    }
}

// ---- TMultiGraph ------------------------------------------------------------------------------

void TMultiGraph::ResetPlanes(int32_t N)
{
    // Planes keep the capacity they were created with, so a new size means discarding them.
    // Pointers from AddPlane or Planes become invalid; planes added afterwards use the new
    // capacity.
    FPlanes.clear();
    Capacity = std::max<int32_t>(N, 0);
}

TPlane *TMultiGraph::AddPlane()
{
    auto plane = std::make_unique<TPlane>(Capacity);
    // Overrides the line that a fresh TGraphStyle would draw.
    plane->Style.GraphKind = gkBars;
    plane->Style.SymbolKind = skNone;
    FPlanes.push_back(std::move(plane));
    return FPlanes.back().get();
}

TPlane *TMultiGraph::Planes(int32_t I) const
{
    return I >= 1 && I <= PlaneCount() ? FPlanes[static_cast<size_t>(I - 1)].get() : nullptr;
}

void TMultiGraph::SetPlaneCount(int32_t N)
{
    // Existing planes are not kept, even if the count stays the same: their data and styles are
    // gone and the new ones start empty. Zero or a negative N leaves no planes.
    FPlanes.clear();
    for (int32_t i = 0; i < N; ++i)
        AddPlane();
}

bool TMultiGraph::HasData() const
{
    return std::any_of(FPlanes.begin(), FPlanes.end(), [](const auto &p) { return p->HasData; });
}

void TMultiGraph::SetMapping(float ValueA, float ValueB, float IndexA, float IndexB)
{
    if (IndexA == IndexB || ValueA == ValueB) {
        IndexLow = 1;
        IndexHigh = 2;
        ValueLow = -0.5f;
        ValueHigh = 2.5f;
        return;
    }
    // Indices and values are sorted separately, so a falling pairing is not preserved: values 8
    // and 0 with indices 1 and 4 map 1 to 0 and 4 to 8.
    IndexLow = std::min(IndexA, IndexB);
    IndexHigh = std::max(IndexA, IndexB);
    ValueLow = std::min(ValueA, ValueB);
    ValueHigh = std::max(ValueA, ValueB);
}

void TMultiGraph::MapRange(bool Logarithmic, float Value1, float Value2, float &Index1, float &Index2) const
{
    const double l = IndexLow, h = IndexHigh, a = ValueLow, b = ValueHigh;
    if (!Logarithmic) {
        // The value range spans whole cells, half an index beyond each end. With indices 1 to 4
        // and values 0 to 8, f = 4 / 8 = 0.5, so value 0 maps to 0.5, 3 to 2 and 8 to 4.5. A range
        // without usable width takes f = 1 instead of dividing by zero.
        const double f = b - a < 1e-20 ? 1.0 : (h + 1 - l) / (b - a);
        Index1 = static_cast<float>((Value1 - a) * f + (l - 0.5));
        Index2 = static_cast<float>((Value2 - a) * f + (l - 0.5));
        return;
    }
    double f = 1.0;
    // The same mapping by decades: for indices 1 to 3 and values 1 to 1000 the span is 3 and f =
    // 1, so 10 maps to 1.5, the border of cells 1 and 2. Values of zero or less have no logarithm
    // and map to the lower edge, l - 0.5.
    const double span = (a > 0 && b > 0) ? std::log10(b / a) : 0.0;
    if (!(b - a < 1e-20) && std::isfinite(span) && span != 0)
        f = (h + 1 - l) / span;
    auto map = [&](double v) {
        const double r = (v > 0 && a > 0) ? std::log10(v / a) : 0.0;
        return static_cast<float>((std::isfinite(r) ? r : 0.0) * f + (l - 0.5));
    };
    Index1 = map(Value1);
    Index2 = map(Value2);
}

void TMultiGraph::Draw(TAxis2D &Axis)
{
    if (!HasData())
        return;
    float i1 = 0, i2 = 0;
    MapRange(Axis.XLog, Axis.XMin, Axis.XMax, i1, i2);
    TAxis2D temp(Axis.Owner);
    temp.Assign(&Axis, true);
    temp.XMin = i1;
    temp.XMax = i2;
    // MapRange has already taken the logarithm, so the index axis must be linear or it would be
    // applied twice. The new limits go in before Rebuild, and the planes draw after it.
    temp.XLog = false;
    temp.Rebuild();
    for (auto &plane : FPlanes)
        plane->Draw(temp);
}
