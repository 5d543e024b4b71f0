#include "diagram/ctrllayout.h"

#include <gtest/gtest.h>

namespace {

TRect LTRB(int l, int t, int r, int b)
{
    return {l, t, r, b};
}

// A 250 x 200 diagram, average character width 5, line height 17, tick length 17 div 3 = 5.
TEST(PlotLayout, FollowsTheMarginFormulas)
{
    struct Case {
        TPlotMargins margins;
        TRect expected;
    } cases[] = {
        // Defaults: 5 chars left, 2 right, half a line on top, one line below.
        {{5, 2, 0.5f, 1}, LTRB(37, 16, 225, 178)},
        // No right characters leaves 1.5 tick lengths (Round(7.5) = 8, ties to even).
        {{5, 0, 0.5f, 1}, LTRB(37, 16, 242, 178)},
        // Negative margins let the plot reach the edges.
        {{-1, -1, -1, -1}, LTRB(0, 0, 250, 200)},
        // Fractional margins round ties to even: 5 * 2.5 = 12.5 -> 12; 17 * 0.5 = 8.5 -> 8.
        {{2.5f, 2.5f, 0, 0.5f}, LTRB(24, 8, 223, 187)},
    };
    for (const auto &c : cases) {
        const TPlotLayout l = CalcPlotLayout(LTRB(0, 0, 250, 200), c.margins, 5, 5, 17);
        EXPECT_EQ(l.PlotRect, c.expected) << c.margins.CharsAtLeft << " " << c.margins.CharsAtRight;
    }
    const TPlotLayout d = CalcPlotLayout(LTRB(10, 20, 260, 220), TPlotMargins{}, 5, 5, 17);
    EXPECT_EQ(d.PlotRect, LTRB(47, 36, 235, 198)); // offset target rectangles shift everything
    EXPECT_EQ(d.MinWidth, 40);                      // 5 * (5 + 2 + 1)
    EXPECT_EQ(d.MinHeight, 42);                     // Round(17 * 2.5) = Round(42.5) = 42
}

TEST(PlotLayout, MarginGrowsOnlyForWiderLabels)
{
    EXPECT_EQ(GrownMargin(5, 60, 5), 12.0f); // a 60-pixel label with 5-pixel characters
    EXPECT_EQ(GrownMargin(5, 29, 5), 5.0f);  // 29 div 5 = 5 is not more
    EXPECT_EQ(GrownMargin(12.5f, 64, 5), 12.5f);
    EXPECT_EQ(GrownMargin(5, 60, 0), 5.0f); // unmeasured font: no change
}

TEST(ZoomHistory, KeepsFirstViewAndLastFive)
{
    TZoomHistory h;
    for (int i = 1; i <= 8; ++i)
        h.Push({float(i), float(i + 1), 0, 1});
    ASSERT_EQ(h.Count(), 6);
    const float expectedNewestFirst[] = {8, 7, 6, 5, 4, 1};
    for (float x : expectedNewestFirst) {
        TZoomRanges r;
        ASSERT_TRUE(h.Pop(r));
        EXPECT_EQ(r.XMin, x);
    }
    TZoomRanges r;
    EXPECT_FALSE(h.Pop(r));
}

TEST(ZoomHistory, DragThresholds)
{
    EXPECT_FALSE(IsZoomDrag(0, 0, 50, 8)); // 50 x 8: too flat
    EXPECT_FALSE(IsZoomDrag(0, 0, 10, 40)); // exactly 10 is not more than 10
    EXPECT_TRUE(IsZoomDrag(20, 20, 9, 9));  // either direction
    EXPECT_FALSE(LeftClickZone(0, 0, 10, -10));
    EXPECT_TRUE(LeftClickZone(0, 0, 0, 11));
}

TEST(HintPlacement, ShiftsAtEdgesAndKeepsPointerOnAnchor)
{
    // Free placement: centred above the anchor, pointer in the middle.
    THintPlacement p = PlaceHint(200, 100, 60, 20, 8, 400);
    EXPECT_EQ(p.Left, 170);
    EXPECT_EQ(p.Top, 72);
    EXPECT_EQ(p.Height, 28);
    EXPECT_TRUE(p.PointerDown);
    EXPECT_EQ(p.Left + p.PointerX, 200);

    // Near the right edge: box ends 2 pixels before it, pointer still at the anchor.
    p = PlaceHint(390, 100, 60, 20, 8, 400);
    EXPECT_EQ(p.Left + p.Width, 398);
    EXPECT_EQ(p.Left + p.PointerX, 390);

    // Near the left edge.
    p = PlaceHint(10, 100, 60, 20, 8, 400);
    EXPECT_EQ(p.Left, 2);
    EXPECT_EQ(p.Left + p.PointerX, 10);

    // Near the top: opens below the point.
    p = PlaceHint(200, 20, 60, 20, 8, 400);
    EXPECT_FALSE(p.PointerDown);
    EXPECT_EQ(p.Top, 20);
}

std::vector<int> RowLengths(const std::vector<TRect> &cells, bool byTop)
{
    std::vector<int> lengths;
    int last = -1;
    for (const auto &c : cells) {
        const int key = byTop ? c.Top : c.Left;
        if (key != last)
            lengths.push_back(0);
        ++lengths.back();
        last = key;
    }
    return lengths;
}

TEST(ArrangerCells, AutoOrdersBalanceLinesAndColumns)
{
    const TRect r = LTRB(0, 0, 300, 200);
    EXPECT_EQ(RowLengths(ComputeCells(aoAutoLines, 5, r), true), (std::vector<int>{3, 2}));
    EXPECT_EQ(RowLengths(ComputeCells(aoAutoCols, 5, r), false), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(RowLengths(ComputeCells(aoAutoLines, 7, r), true), (std::vector<int>{3, 2, 2}));
    EXPECT_EQ(RowLengths(ComputeCells(aoAutoLines, 4, r), true), (std::vector<int>{2, 2}));

    const auto five = ComputeCells(aoAutoLines, 5, r);
    EXPECT_EQ(five[0], LTRB(0, 0, 100, 100));
    EXPECT_EQ(five[2], LTRB(200, 0, 300, 100));
    EXPECT_EQ(five[3], LTRB(0, 100, 150, 200));
    EXPECT_EQ(five[4], LTRB(150, 100, 300, 200));
    const auto cols = ComputeCells(aoAutoCols, 5, r);
    EXPECT_EQ(cols[4], LTRB(200, 0, 300, 200)); // the single cell of the last column is full height
}

TEST(ArrangerCells, FixedAndBigOrders)
{
    const TRect r = LTRB(10, 20, 310, 320); // 300 x 300 at an offset
    struct Case {
        TArrangeOrder order;
        int n;
        std::vector<TRect> expected;
    } cases[] = {
        {aoFixCols, 1, {LTRB(10, 20, 310, 320)}},
        {aoFixCols, 2, {LTRB(10, 20, 160, 320), LTRB(160, 20, 310, 320)}},
        {aoFixLines, 3, {LTRB(10, 20, 310, 120), LTRB(10, 120, 310, 220), LTRB(10, 220, 310, 320)}},
        {aoLinesBigTop, 2, {LTRB(10, 20, 310, 220), LTRB(10, 220, 310, 320)}},
        {aoLinesBigBottom, 2, {LTRB(10, 20, 310, 120), LTRB(10, 120, 310, 320)}},
        {aoColsBigLeft, 2, {LTRB(10, 20, 210, 320), LTRB(210, 20, 310, 320)}},
        {aoColsBigRight, 3, {LTRB(10, 20, 85, 320), LTRB(85, 20, 160, 320), LTRB(160, 20, 310, 320)}},
        // Zero or negative counts give one cell.
        {aoFixLines, 0, {LTRB(10, 20, 310, 320)}},
        {aoAutoLines, -3, {LTRB(10, 20, 310, 320)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComputeCells(c.order, c.n, r), c.expected) << int(c.order) << " n=" << c.n;
}

TEST(ArrangerCells, CellsTileTheRectangleWithoutGaps)
{
    // Ties round to even, so neighbouring cells share their edges exactly.
    const TRect r = LTRB(0, 0, 101, 77);
    for (int order = aoAutoLines; order <= aoColsBigRight; ++order) {
        for (int n = 1; n <= 11; ++n) {
            const auto cells = ComputeCells(TArrangeOrder(order), n, r);
            ASSERT_EQ(int(cells.size()), n);
            long long area = 0;
            for (const auto &c : cells)
                area += static_cast<long long>(c.Width()) * c.Height();
            EXPECT_EQ(area, 101LL * 77) << "order " << order << " n " << n;
        }
    }
}

TEST(CaptionInsets, DefaultFrameAndMinimumSize)
{
    const TFrameInsets defaults; // 1 char left and right, no lines
    EXPECT_EQ(InsetCaptionRect(LTRB(0, 0, 100, 30), defaults, 6, 15), LTRB(6, 0, 94, 30));
    // Narrower than a character or lower than a line: still one of each.
    EXPECT_EQ(InsetCaptionRect(LTRB(0, 0, 8, 4), defaults, 6, 15), LTRB(6, 0, 12, 15));
    const TFrameInsets left{0.25f, 0, 0, 0};
    const TRect measured = LTRB(2, 0, 2 + 15, 80);
    EXPECT_EQ(OutsetCaptionRect(measured, left, 6, 15).Width(), 2 + 15); // Round(1.5) = 2, + H
}

} // namespace
