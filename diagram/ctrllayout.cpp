/*
 * Turns sizes given in characters, lines and pixels into rectangles; nothing here paints or
 * touches a widget. Fractional products go through RoundEven. ComputeCells picks a scheme and
 * passes it to AutoGrid, which sizes its groups with GroupSizes, or to Strips, which places spans
 * of equal strips. TZoomHistory is the one part that keeps state between calls.
 */
#include "diagram/ctrllayout.h"

#include <algorithm>
#include <cmath>

// 2.5 gives 2 and 3.5 gives 4. nearbyint follows the current floating-point rounding mode, so
// changing that mode would shift the layouts.
int RoundEven(double Value)
{
    return static_cast<int>(std::nearbyint(Value)); // default rounding mode: ties to even
}

// A negative margin puts that edge flush with R, while zero still keeps room based on the tick
// length. With 7-pixel characters, 15-pixel lines, tick length 5 and the default margins, the left
// edge moves in by 35 + 12 = 47 pixels, the right by 14 + 15 = 29, the top by 8 + 8 = 16 and the
// bottom by 15 + 5 = 20.
TPlotLayout CalcPlotLayout(const TRect &R, const TPlotMargins &M, int TickLength, int CharWidth,
                           int LineHeight)
{
    const int t = TickLength;
    const double C = CharWidth, L = LineHeight;
    TPlotLayout out;
    TRect &P = out.PlotRect;
    P.Left = M.CharsAtLeft < 0 ? R.Left : R.Left + RoundEven(C * M.CharsAtLeft) + 2 * (t + 1);
    if (M.CharsAtRight > 0)
        P.Right = R.Right - RoundEven(C * M.CharsAtRight) - RoundEven((t + 1) * 2.5);
    else if (M.CharsAtRight == 0)
        P.Right = R.Right - RoundEven(t * 1.5);
    else
        P.Right = R.Right;
    P.Top = M.LinesOnTop < 0 ? R.Top : R.Top + RoundEven(L * M.LinesOnTop) + RoundEven(t * 1.5);
    // The coordinate is rounded here, not the margin, so a tie depends on R.Bottom: 101 - 7.5
    // gives 94, where subtracting a rounded 8 would give 93.
    P.Bottom = M.LinesOnBottom < 0 ? R.Bottom : RoundEven(R.Bottom - L * M.LinesOnBottom) - t;
    out.MinWidth = RoundEven(C * (double(M.CharsAtLeft) + M.CharsAtRight + 1));
    out.MinHeight = RoundEven(L * (double(M.LinesOnBottom) + M.LinesOnTop + 1));
    return out;
}

// The remainder is dropped: a 50-pixel label at 7 pixels per character asks for 7, which replaces
// a Current of 5 but not one of 7.5. The result never falls below Current, so repeated paints
// cannot make the margin swing.
float GrownMargin(float Current, int LabelWidth, int CharWidth)
{
    if (CharWidth <= 0)
        return Current;
    const int n = LabelWidth / CharWidth;
    return n > Current ? static_cast<float>(n) : Current;
}

void TZoomHistory::Push(const TZoomRanges &R)
{
    // With A to F stored, pushing G drops B and leaves A, C, D, E, F, G.
    if (Records.size() >= MaxRecords)
        Records.erase(Records.begin() + 1);
    Records.push_back(R);
}

bool TZoomHistory::Pop(TZoomRanges &R)
{
    if (Records.empty())
        return false;
    R = Records.back();
    Records.pop_back();
    return true;
}

bool IsZoomDrag(int X0, int Y0, int X1, int Y1)
{
    return std::abs(X1 - X0) > 10 && std::abs(Y1 - Y0) > 10;
}

// One direction is enough here, so a drag of 30 by 5 pixels already shows the rubber band but
// fails IsZoomDrag on release.
bool LeftClickZone(int X0, int Y0, int X1, int Y1)
{
    return std::abs(X1 - X0) > 10 || std::abs(Y1 - Y0) > 10;
}

// Left + PointerX stays on AnchorX through both shifts. With ParentWidth 200, BoxWidth 60 and
// AnchorX 190, Left starts at 160 and room is -20, so the shift of 22 gives Left 138, PointerX 52
// and a right end at 198.
THintPlacement PlaceHint(int AnchorX, int AnchorY, int BoxWidth, int BoxHeight, int PointerLength,
                         int ParentWidth)
{
    THintPlacement p;
    p.Width = BoxWidth;
    p.Height = BoxHeight + PointerLength;
    p.PointerX = p.Width / 2;
    p.Left = AnchorX - BoxWidth / 2;
    const int room = ParentWidth - BoxWidth / 2 - AnchorX;
    if (room < 2) {
        // Push the box left so it ends 2 pixels before the edge; the pointer stays on the anchor.
        const int shift = 2 - room;
        p.Left -= shift;
        p.PointerX += shift;
    }
    // Tested after the right edge, so the left edge wins when the box is wider than the parent.
    // AnchorX 10 with a box of 60 starts at -20 and ends with Left 2 and PointerX 8.
    if (p.Left < 2) {
        p.PointerX -= 2 - p.Left;
        p.Left = 2;
    }
    p.PointerDown = true;
    p.Top = AnchorY - BoxHeight - PointerLength;
    if (p.Top < 2) {
        p.Top = AnchorY;
        p.PointerDown = false;
    }
    return p;
}

namespace {

// Splits Count cells over Groups groups (lines or columns) along one direction; PerGroup is the
// first estimate, re-balanced whenever the rest divides evenly.
std::vector<int> GroupSizes(int Count, int Groups, int PerGroup)
{
    std::vector<int> sizes;
    int left = Count;
    for (int g = 1; g <= Groups && left > 0; ++g) {
        const int groupsLeft = Groups - g + 1;
        // Seven cells in 3 groups with estimate 3: 7 does not divide by 3, so the first takes 3;
        // the remaining 4 divide by 2, so the others take 2 each.
        if (left % groupsLeft == 0)
            PerGroup = left / groupsLeft;
        const int take = std::min(PerGroup, left);
        sizes.push_back(take);
        left -= take;
    }
    return sizes;
}

// Auto grid: groups run along Y (lines) when Lines is set, else along X (columns).
void AutoGrid(bool Lines, int n, const TRect &R, std::vector<TRect> &cells)
{
    // Five cells give c = 3: as lines that makes 2 groups of 3 and 2, as columns 3 groups of 2, 2
    // and 1.
    const int c = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    int groups, perGroup;
    if (Lines) {
        perGroup = c;
        groups = (n + c - 1) / c;
    } else {
        groups = c;
        perGroup = (n + c - 1) / c;
    }
    const std::vector<int> sizes = GroupSizes(n, groups, perGroup);
    const double across = double(Lines ? R.Height() : R.Width()) / groups;
    for (int g = 1; g <= static_cast<int>(sizes.size()); ++g) {
        const int k = sizes[static_cast<size_t>(g - 1)];
        const double along = double(Lines ? R.Width() : R.Height()) / k;
        for (int a = 1; a <= k; ++a) {
            TRect cell;
            if (Lines) {
                // Edges are multiples of the exact size, not sums of rounded sizes, so neighbours
                // share an edge without gaps: 100 pixels in 3 cells break at 33, 67 and 100.
                cell.Left = RoundEven((a - 1) * along) + R.Left;
                cell.Right = RoundEven(a * along) + R.Left;
                cell.Top = RoundEven((g - 1) * across) + R.Top;
                cell.Bottom = RoundEven(g * across) + R.Top;
            } else {
                cell.Top = RoundEven((a - 1) * along) + R.Top;
                cell.Bottom = RoundEven(a * along) + R.Top;
                cell.Left = RoundEven((g - 1) * across) + R.Left;
                cell.Right = RoundEven(g * across) + R.Left;
            }
            cells.push_back(cell);
        }
    }
}

// Strips along one direction: cell i spans strips First[i] .. Last[i] (1-based) of Strips equal ones.
void Strips(bool Lines, int Strips, const std::vector<std::pair<int, int>> &Spans, const TRect &R,
            std::vector<TRect> &cells)
{
    const double size = double(Lines ? R.Height() : R.Width()) / Strips;
    for (const auto &[first, last] : Spans) {
        TRect cell = R;
        const int a = RoundEven((first - 1) * size), b = RoundEven(last * size);
        if (Lines) {
            cell.Top = a + R.Top;
            cell.Bottom = b + R.Top;
        } else {
            cell.Left = a + R.Left;
            cell.Right = b + R.Left;
        }
        cells.push_back(cell);
    }
}

} // namespace

std::vector<TRect> ComputeCells(TArrangeOrder Order, int N, const TRect &R)
{
    // Keeps the divisions in AutoGrid and Strips away from zero.
    const int n = std::max(1, N);
    std::vector<TRect> cells;
    cells.reserve(static_cast<size_t>(n));
    std::vector<std::pair<int, int>> spans;
    switch (Order) {
    case aoAutoCols:
        AutoGrid(false, n, R, cells);
        break;
    case aoFixLines:
    case aoFixCols:
        for (int i = 1; i <= n; ++i)
            spans.emplace_back(i, i);
        Strips(Order == aoFixLines, n, spans, R, cells);
        break;
    case aoLinesBigTop:
    case aoColsBigLeft:
        // The big cell takes strips 1 and 2 of n + 1, so the others move up by one: three cells
        // over 100 pixels get 0-50, 50-75 and 75-100.
        spans.emplace_back(1, 2);
        for (int i = 2; i <= n; ++i)
            spans.emplace_back(i + 1, i + 1);
        Strips(Order == aoLinesBigTop, n + 1, spans, R, cells);
        break;
    case aoLinesBigBottom:
    case aoColsBigRight:
        for (int i = 1; i < n; ++i)
            spans.emplace_back(i, i);
        spans.emplace_back(n, n + 1);
        Strips(Order == aoLinesBigBottom, n + 1, spans, R, cells);
        break;
    case aoAutoLines:
    default:
        AutoGrid(true, n, R, cells);
        break;
    }
    return cells;
}

TRect InsetCaptionRect(const TRect &R, const TFrameInsets &F, int CharWidth, int LineHeight)
{
    TRect r = R;
    r.Left += RoundEven(double(CharWidth) * F.LeftChars);
    r.Right -= RoundEven(double(CharWidth) * F.RightChars);
    r.Top += RoundEven(double(LineHeight) * F.TopLines);
    r.Bottom -= RoundEven(double(LineHeight) * F.BotLines);
    // The minimum grows down and right and may pass R: a width of 10 with 8-pixel characters and
    // one character each side gives 8 to 2, then 8 to 16.
    if (r.Bottom - r.Top < LineHeight)
        r.Bottom = r.Top + LineHeight;
    if (r.Right - r.Left < CharWidth)
        r.Right = r.Left + CharWidth;
    return r;
}

// Undoes InsetCaptionRect exactly only where its minimum size did not apply; 8 to 16 with one
// 8-pixel character each side becomes 0 to 24.
TRect OutsetCaptionRect(const TRect &R, const TFrameInsets &F, int CharWidth, int LineHeight)
{
    TRect r = R;
    r.Left -= RoundEven(double(CharWidth) * F.LeftChars);
    r.Right += RoundEven(double(CharWidth) * F.RightChars);
    r.Top -= RoundEven(double(LineHeight) * F.TopLines);
    r.Bottom += RoundEven(double(LineHeight) * F.BotLines);
    return r;
}
