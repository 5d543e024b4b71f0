#include "trdisplay/diacom2d.h"
#include "trdisplay/multigraph.h"
#include "trdisplay/tests/shoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

class MultiGraphTest : public ::testing::Test {
protected:
    void SetUp() override { GuiApp(); }
};

// The series colours of the default paint tool (scheme 1): green lines, lime fills.
bool Series(QRgb c)
{
    return qGreen(c) >= 120 && qRed(c) < 100 && qBlue(c) < 100;
}

TEST_F(MultiGraphTest, MapRangePutsIndexIAtTheCentreOfCellI)
{
    struct TCase {
        bool Log;
        float A, B;     // value range
        int N;          // indices 1 ... N
        float Value;
        float Index;
    };
    const TCase cases[] = {
        {false, 0, 250, 1000, 250.0f / 2000, 1},          // index 1 at F/(2N)
        {false, 0, 250, 1000, 250 - 250.0f / 2000, 1000}, // index N at F - F/(2N)
        {false, 0, 250, 1000, 0, 0.5f},                   // the left edge of cell 1
        {false, -10, 10, 4, 10, 4.5f},
        {true, 1, 1e4f, 4, std::sqrt(10.0f), 1},          // equal decades: centre of decade 1
        {true, 1, 1e4f, 4, 1e4f, 4.5f},
    };
    for (const TCase &c : cases) {
        TMultiGraph g;
        g.SetMapping(c.A, c.B, 1, static_cast<float>(c.N));
        float i1 = 0, i2 = 0;
        g.MapRange(c.Log, c.Value, c.A, i1, i2);
        EXPECT_NEAR(i1, c.Index, 1e-3) << c.Value;
        EXPECT_NEAR(i2, 0.5f, 1e-4);
    }
}

TEST_F(MultiGraphTest, SetMappingOrdersAndFallsBack)
{
    struct TCase {
        float VA, VB, IA, IB;
        float IL, IH, VL, VH;
    };
    const TCase cases[] = {
        {10, 0, 5, 1, 1, 5, 0, 10},        // the lower index goes with the lower value
        {0, 10, 3, 3, 1, 2, -0.5f, 2.5f},  // equal indices
        {4, 4, 1, 9, 1, 2, -0.5f, 2.5f},   // equal values
    };
    for (const TCase &c : cases) {
        TMultiGraph g;
        g.SetMapping(c.VA, c.VB, c.IA, c.IB);
        EXPECT_EQ(g.IndexLow, c.IL);
        EXPECT_EQ(g.IndexHigh, c.IH);
        EXPECT_EQ(g.ValueLow, c.VL);
        EXPECT_EQ(g.ValueHigh, c.VH);
    }
}

TEST_F(MultiGraphTest, PlaneDataFallsBackOnWrongLengthsAndKinds)
{
    TMultiGraph g;
    g.ResetPlanes(5);
    TPlane *p = g.AddPlane();
    EXPECT_EQ(p->Style.GraphKind, gkBars);
    EXPECT_FALSE(g.HasData());

    TSingleVector wrong(4);
    wrong.Set(1, 7);
    p->SetValues(&wrong, nullptr); // zeros, all valid
    EXPECT_TRUE(p->HasData);
    EXPECT_EQ(p->FirstIndex, 1);
    EXPECT_EQ(p->LastIndex, 5);
    EXPECT_EQ(p->Single()->Values.Get(1), 0.0f);

    TSingleVector v(5);
    TBooleanVector none(5);
    p->SetValues(&v, &none); // no valid index: no data
    EXPECT_FALSE(p->HasData);
    EXPECT_FALSE(g.HasData());

    TBooleanVector some(5);
    some.Set(2, 1);
    some.Set(4, 1);
    p->SetValues(&v, &some);
    EXPECT_EQ(p->FirstIndex, 2);
    EXPECT_EQ(p->LastIndex, 4);

    p->SetMinMax(&v, &v, nullptr); // wrong kind: all flags cleared
    EXPECT_FALSE(p->HasData);
    EXPECT_FALSE(p->Data->Valid.IsSet(2));
    p->SetDataKind(1);
    p->SetMinMax(&v, &v, nullptr);
    EXPECT_TRUE(p->HasData);
    p->SetValues(&v, nullptr);
    EXPECT_FALSE(p->HasData);
}

// A combined diagram showing one plane of N indices mapped onto 0 ... N (index i at i - 0.5).
struct TPlaneDiagram {
    TCombiDiagram2D D;
    TPlane *Plane;
    explicit TPlaneDiagram(int N, float YMin, float YMax, float XMax = -1)
    {
        D.SetBorderStyle(bsNone);
        D.resize(400, 300);
        NoGrid(D);
        D.SetXMin(0);
        D.SetXMax(XMax > 0 ? XMax : static_cast<float>(N));
        D.SetYMin(YMin);
        D.SetYMax(YMax);
        D.FMultiGraphL->ResetPlanes(N);
        D.FMultiGraphL->SetMapping(0, static_cast<float>(N), 1, static_cast<float>(N));
        Plane = D.FMultiGraphL->AddPlane();
    }
};

TEST_F(MultiGraphTest, BarsStandOnZeroOrOnAPositiveAxisMinimum)
{
    for (float yMin : {-5.0f, 2.0f}) {
        TPlaneDiagram f(4, yMin, 10);
        TSingleVector v(4);
        for (int i = 1; i <= 4; ++i)
            v.Set(i, 8);
        f.Plane->SetValues(&v, nullptr);
        const float base = yMin >= 0 ? yMin : 0.0f;
        const TShot s = Shoot(f.D, {400, 300}, {{1.5f, 8}, {1.5f, base}});
        const int x = s.Points[0].x, top = s.Points[0].y, bottom = s.Points[1].y;
        // Bar 2 covers its rows from the value down to the baseline, and nothing below.
        EXPECT_TRUE(Series(s.Image.pixel(x, top + 1))) << yMin;
        EXPECT_TRUE(Series(s.Image.pixel(x, bottom - 1))) << yMin;
        EXPECT_FALSE(Series(s.Image.pixel(x, bottom + 2))) << yMin;
        EXPECT_FALSE(Series(s.Image.pixel(x, top - 2))) << yMin;
    }
}

TEST_F(MultiGraphTest, LineBridgesInvalidIndices)
{
    TPlaneDiagram f(5, 0, 10);
    f.Plane->Style.GraphKind = gkLine;
    TSingleVector v(5);
    TBooleanVector valid(5);
    const float values[] = {2, 9, 9, 9, 8};
    for (int i = 1; i <= 5; ++i)
        v.Set(i, values[i - 1]);
    valid.Set(1, 1);
    valid.Set(5, 1); // 2 ... 4 invalid: one straight line from index 1 to 5
    f.Plane->SetValues(&v, &valid);
    const TShot s = Shoot(f.D, {400, 300}, {{0.5f, 2}, {4.5f, 8}, {2.5f, 5}, {2.5f, 9}});
    const TPoint mid = s.Points[2];
    bool near = false;
    for (int dy = -1; dy <= 1; ++dy)
        near |= Series(s.Image.pixel(mid.x, mid.y + dy));
    EXPECT_TRUE(near);
    EXPECT_FALSE(Series(s.Image.pixel(s.Points[3].x, s.Points[3].y))); // the invalid 9s are not drawn
}

// Rows of the series in pixel column X, as [first, last]; false when the column is empty.
bool SeriesRows(const QImage &I, int X, const TRect &Inner, int &First, int &Last)
{
    First = -1;
    for (int y = Inner.Top; y < Inner.Bottom; ++y) {
        if (!Series(I.pixel(X, y)))
            continue;
        if (First < 0)
            First = y;
        Last = y;
    }
    return First >= 0;
}

TEST_F(MultiGraphTest, DenseBandIsOneGaplessPathOfStrokes)
{
    // 1000 indices on about 300 pixels: a square wave with steep edges and a slow ramp.
    const int n = 1000;
    TPlaneDiagram f(n, -120, 120);
    f.D.resize(360, 300);
    f.Plane->SetDataKind(1);
    f.Plane->Style.GraphKind = gkMinMaxBand;
    TSingleVector lo(n), hi(n);
    for (int i = 1; i <= n; ++i) {
        const float c = (i / 37) % 2 ? 90.0f : -90.0f;
        lo.Set(i, c - 3);
        hi.Set(i, c + 3);
    }
    f.Plane->SetMinMax(&lo, &hi, nullptr);
    const TShot s = Shoot(f.D, {360, 300}, {{0.5f, 0}, {n - 0.5f, 0}});
    ASSERT_LT(s.Points[1].x - s.Points[0].x, n); // dense
    int prevFirst = -1, prevLast = -1, columns = 0;
    for (int x = s.Points[0].x; x <= s.Points[1].x; ++x) {
        int first = 0, last = 0;
        ASSERT_TRUE(SeriesRows(s.Image, x, s.Inner, first, last)) << "empty column " << x;
        // Within a column the stroke is continuous ...
        for (int y = first; y <= last; ++y) {
            ASSERT_TRUE(Series(s.Image.pixel(x, y))) << x << "," << y;
        }
        // ... and it meets the previous column's stroke: no gap at the steep edges.
        if (prevFirst >= 0) {
            EXPECT_TRUE(first <= prevLast + 1 && last >= prevFirst - 1) << "gap before column " << x;
        }
        prevFirst = first;
        prevLast = last;
        ++columns;
    }
    EXPECT_GT(columns, 250);
}

TEST_F(MultiGraphTest, SparseBandIsBoxesJoinedByLines)
{
    const int n = 100;
    TPlaneDiagram f(n, -120, 120);
    f.Plane->SetDataKind(1);
    f.Plane->Style.GraphKind = gkMinMaxBand;
    TSingleVector lo(n), hi(n);
    for (int i = 1; i <= n; ++i) {
        lo.Set(i, -10);
        hi.Set(i, 10);
    }
    lo.Set(50, 60);
    hi.Set(50, 80);
    f.Plane->SetMinMax(&lo, &hi, nullptr);
    const TShot s = Shoot(f.D, {400, 300}, {{48.5f, 0}, {49.5f, 70}, {0.5f, 0}, {n - 0.5f, 0}});
    ASSERT_GT(s.Points[3].x - s.Points[2].x, n); // sparse
    // The box of index 50 is filled around its centre, and the band is not drawn at the level of
    // the others there.
    EXPECT_TRUE(Series(s.Image.pixel(s.Points[1].x, s.Points[1].y)));
    EXPECT_FALSE(Series(s.Image.pixel(s.Points[1].x, s.Points[0].y)));
    EXPECT_TRUE(Series(s.Image.pixel(s.Points[0].x, s.Points[0].y)));
    // The join from box 49 rises to box 50: some pixel between their levels is drawn.
    int first = 0, last = 0;
    ASSERT_TRUE(SeriesRows(s.Image, s.Points[1].x - 1, s.Inner, first, last));
    EXPECT_LT(first, s.Points[0].y - 10);
}

TEST_F(MultiGraphTest, HiddenOnOutputIsNotExportedAndSymbolsSpreadEvenly)
{
    TPlaneDiagram f(101, 0, 10);
    f.Plane->Style.GraphKind = gkNone;
    f.Plane->Style.SymbolKind = skCircle;
    f.Plane->Style.SymbolCount = 3; // spacing 25: indices 26, 51, 76
    TSingleVector v(101);
    for (int i = 1; i <= 101; ++i)
        v.Set(i, 5);
    f.Plane->SetValues(&v, nullptr);
    const TShot s = Shoot(f.D, {400, 300}, {{25.5f, 5}, {50.5f, 5}, {75.5f, 5}, {38.5f, 5}});
    auto symbolAt = [&](TPoint P) {
        int n = 0;
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -3; dy <= 3; ++dy)
                n += Series(s.Image.pixel(P.x + dx, P.y + dy));
        return n;
    };
    EXPECT_GT(symbolAt(s.Points[0]), 3);
    EXPECT_GT(symbolAt(s.Points[1]), 3);
    EXPECT_GT(symbolAt(s.Points[2]), 3);
    EXPECT_EQ(symbolAt(s.Points[3]), 0);

    f.Plane->ShowOnOutput = false;
    const TShot hidden = Shoot(f.D, {400, 300}, {{50.5f, 5}});
    int n = 0;
    for (int dx = -3; dx <= 3; ++dx)
        n += Series(hidden.Image.pixel(hidden.Points[0].x + dx, hidden.Points[0].y));
    EXPECT_EQ(n, 0);
    // The screen still shows it.
    f.D.SetBuffered(false);
    const QImage screen = f.D.grab().toImage();
    int onScreen = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb c = screen.pixel(x, y);
            onScreen += qGreen(c) > 200 && qRed(c) < 80 && qBlue(c) < 80; // lime in the dark scheme
        }
    EXPECT_GT(onScreen, 10);
}

} // namespace

namespace {

class TFailingGraph : public TMultiGraph {
public:
    void Draw(TAxis2D &) override { throw std::runtime_error("no resources"); }
};

TEST_F(MultiGraphTest, APaintErrorIsReportedAndPaintingGoesOn)
{
    std::vector<std::string> reports;
    auto saved = TCombiDiagram2D::PaintErrorReporter;
    TCombiDiagram2D::PaintErrorReporter = [&](const std::string &Text) { reports.push_back(Text); };
    TPlaneDiagram f(10, 0, 10);
    f.D.FMultiGraphL = std::make_unique<TFailingGraph>();
    f.D.FMultiGraphL->ResetPlanes(10);
    TSingleVector v(10);
    f.D.FMultiGraphL->AddPlane()->SetValues(&v, nullptr);
    f.D.SecondAxis->Visible = true;
    f.D.SecondAxis->SetXMin(0);
    f.D.SecondAxis->SetXMax(10);
    f.D.SecondAxis->SetYMin(0);
    f.D.SecondAxis->SetYMax(10);
    f.D.FMultiGraphR->ResetPlanes(10);
    TPlane *right = f.D.FMultiGraphR->AddPlane();
    for (int i = 1; i <= 10; ++i)
        v.Set(i, 5);
    right->SetValues(&v, nullptr);
    int after = 0;
    f.D.OnAfterGraphs = [&](TCombiDiagram2D *) { ++after; };
    const TShot s = Shoot(f.D, {400, 300}, {{4.5f, 5}});
    TCombiDiagram2D::PaintErrorReporter = saved;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "An unexpected error occurred while painting (diacom2d: FMultiGraphL.Paint).\n"
                          "Maybe system resources extremely low. Please close all other programs and/or decrease "
                          "complexity of your setup!");
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(Series(s.Image.pixel(s.Points[0].x, s.Points[0].y))); // the right multigraph's bars
}

} // namespace

namespace {

TEST_F(MultiGraphTest, StyleListGrowsOnDemandAndCopiesByValue)
{
    TGraphStyleList a;
    a.Get(3).GraphKind = gkSteps;
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Get(1).GraphKind, gkLine); // defaults appended before it
    TGraphStyleList b;
    b.Assign(a);
    a.Get(3).LineTool.PenWidth = 9;
    EXPECT_EQ(b.Get(3).GraphKind, gkSteps);
    EXPECT_EQ(b.Get(3).LineTool.PenWidth, 3);
    b.Resize(1);
    EXPECT_EQ(b.Count(), 1);
}

TEST_F(MultiGraphTest, CumulativeCurvesEndAtTheSumOnTheirFarEdge)
{
    for (uint8_t kind : {gkCumulative, gkReverseCumulative}) {
        TPlaneDiagram f(3, 0, 8, 5); // indices 1 ... 3 on 0 ... 3, axis to 5
        f.D.FMultiGraphL->SetMapping(0, 3, 1, 3);
        f.Plane->Style.GraphKind = kind;
        TSingleVector v(3);
        v.Set(1, 1);
        v.Set(2, 2);
        v.Set(3, 3);
        f.Plane->SetValues(&v, nullptr);
        // Forward: the sum 6 runs on to the right edge; reverse: to the left edge.
        const float farX = kind == gkCumulative ? 4.8f : 0.05f;
        const TShot s = Shoot(f.D, {400, 300}, {{farX, 6}, {farX, 3}});
        EXPECT_TRUE(Series(s.Image.pixel(s.Points[0].x, s.Points[0].y))) << int(kind);
        EXPECT_FALSE(Series(s.Image.pixel(s.Points[1].x, s.Points[1].y))) << int(kind);
    }
}

} // namespace

TEST_F(MultiGraphTest, DegenerateMappingsAndHugeValuesStayWithinPixelArithmetic)
{
    // A zero rate or a lying sample count maps the indices a billion pixels apart and the values
    // far beyond the plot: every kind must still draw (or not) without leaving 32 bits.
    const int n = 4;
    const float values[] = {3e38f, -3e38f, 1, 0};
    for (uint8_t kind = gkNone; kind <= gkMinMaxBars; ++kind) {
        for (const float spread : {1e7f, 1e-7f}) {
            TPlaneDiagram f(n, -1, 1);
            f.D.FMultiGraphL->SetMapping(0, n * spread, 1, n);
            const bool minMax = kind >= gkMinMaxBand;
            f.Plane->SetDataKind(minMax ? 1 : 0);
            f.Plane->Style.GraphKind = kind;
            f.Plane->Style.SymbolKind = skCircle;
            f.Plane->Style.SymbolCount = kind % 2 ? 0 : 3;
            f.Plane->Style.SymbolOffset = kind == gkLine ? 3e9f : 0.5f;
            TSingleVector lo(n), hi(n);
            for (int i = 1; i <= n; ++i) {
                lo.Set(i, -std::fabs(values[i - 1]));
                hi.Set(i, values[i - 1]);
            }
            if (minMax)
                f.Plane->SetMinMax(&lo, &hi, nullptr);
            else
                f.Plane->SetValues(&hi, nullptr);
            ASSERT_TRUE(f.Plane->HasData);
            const TShot s = Shoot(f.D, {400, 300});
            EXPECT_FALSE(s.Image.isNull()) << int(kind);
        }
    }
}
