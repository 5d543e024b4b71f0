/*
 * Tests the 2D axis and the drawing target, mostly by painting into an in-memory image and reading
 * pixels back. A global environment keeps the GUI application alive that fonts and painting need.
 * The paint tests set up an axis on a TImageOwner, call Rebuild and then Paint, end the painter
 * with Finish, and compare pixels with the label anchors and tick positions the scalers report.
 * Axis, grid and labels each have a pure colour of their own, so a pixel's colour tells which part
 * drew it. Anything measured through the target has to be measured before Finish.
 */
#include "diagram/axis2d.h"
#include "diagram/drawstyle.h"
#include "diagram/targetinfo.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <memory>

namespace {

class TGuiEnvironment : public testing::Environment {
public:
    // QGuiApplication keeps references to argc and argv, so both are members that outlive it
    // rather than locals of SetUp.
    void SetUp() override { App = std::make_unique<QGuiApplication>(Argc, Argv); }
    void TearDown() override { App.reset(); }

private:
    int Argc = 1;
    char Name[16] = "axis_gui_test";
    char *Argv[2] = {Name, nullptr};
    std::unique_ptr<QGuiApplication> App;
};
// Runs during static initialisation, ahead of the tests. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
const testing::Environment *const GEnvironment = testing::AddGlobalTestEnvironment(new TGuiEnvironment);

const QRgb Black = qRgb(0, 0, 0);
const QRgb White = qRgb(255, 255, 255);
const QRgb Red = qRgb(255, 0, 0);
const QRgb Blue = qRgb(0, 0, 255);

// An axis owner that paints into a white image of the given resolution: black axis, red grid,
// blue labels, text without antialiasing so that colours stay pure.
class TImageOwner : public TAxisOwner {
public:
    // Image is declared before Painter and so destroyed after it; a painter must not outlive its
    // device. RGB32 pixels read back with full alpha, as qRgb builds them, so colours compare with
    // a plain ==.
    TImageOwner(int Width, int Height, int Dpi) : Image(Width, Height, QImage::Format_RGB32)
    {
        // QImage stores dots per metre: 96 / 0.0254 rounds to 3780. ApplyFont below compares the
        // resulting dots per inch with the target's resolution, so this has to be set first.
        Image.setDotsPerMeterX(static_cast<int>(std::lround(Dpi / 0.0254)));
        Image.setDotsPerMeterY(static_cast<int>(std::lround(Dpi / 0.0254)));
        Image.fill(Qt::white);
        Painter.begin(&Image);
        Painter.setRenderHint(QPainter::TextAntialiasing, false);
        Target = std::make_unique<TTargetInfo>(tkBitmap, Dpi, &Painter);
        QFont font(QStringLiteral("Arial"));
        font.setPointSize(8);
        // A smoothed glyph edge would be a mixed colour that equals neither Blue nor White.
        font.setStyleStrategy(QFont::NoAntialias);
        Target->ApplyFont(font);
    }
    TTargetInfo &AxisTarget() override { return *Target; }
    QColor AxisColor() const override { return Qt::black; }
    QColor GridColor() const override { return Qt::red; }
    QColor LabelColor() const override { return Qt::blue; }
    TPoint ClipOffset(bool) const override { return {}; }
    QRgb Pixel(int X, int Y) const { return Image.pixel(X, Y); }
    // After this the target's painter is inactive and TextExtent returns 0 x 0. Stored values such
    // as CharHeight stay readable.
    void Finish() { Painter.end(); }

    QImage Image;
    QPainter Painter;
    std::unique_ptr<TTargetInfo> Target;
};

// Pixels of Colour in a run through (X, Y), horizontally or vertically.
int RunLength(const TImageOwner &O, int X, int Y, bool Horizontal, QRgb Colour)
{
    // The start pixel must already have the colour, otherwise the run is 0. From there up to 49
    // pixels are counted each way, so a run never exceeds 99.
    if (O.Pixel(X, Y) != Colour)
        return 0;
    int n = 1;
    for (int d : {-1, 1})
        for (int i = 1; i < 50 && O.Pixel(X + (Horizontal ? d * i : 0), Y + (Horizontal ? 0 : d * i)) == Colour; ++i)
            ++n;
    return n;
}

TEST(Axis2D, NormalizeRepairsRanges)
{
    // Swapped ends are exchanged. The equal pair 100, 100 widens by a ten-thousandth of its value,
    // 0.01, to each side. Both repaired logarithmic ranges span three decades: 1 to 1000 when no
    // end is positive, and 10 / 1000 = 0.01 as the lower end when only the maximum is.
    struct Case {
        float min, max;
        bool log;
        float expectedMin, expectedMax;
    } cases[] = {
        {5, 2, false, 2, 5},
        {100, 100, false, 99.99f, 100.01f},
        {0, 0, false, 0, 0}, // stays empty, maps everything to one pixel
        {-5, -1, true, 1, 1000},
        {0, 10, true, 0.01f, 10},
    };
    for (const auto &c : cases) {
        TAxis2D a;
        a.XMin = c.min;
        a.XMax = c.max;
        a.XLog = c.log;
        a.Normalize();
        EXPECT_FLOAT_EQ(a.XMin, c.expectedMin) << c.min << " " << c.max;
        EXPECT_FLOAT_EQ(a.XMax, c.expectedMax) << c.min << " " << c.max;
    }
}

TEST(Axis2D, RebuildMapsOntoTheInnerRectangle)
{
    TAxis2D a;
    EXPECT_EQ(a.ValueToPoint(1, 1), (TPoint{0, 0})); // no scalers yet
    a.SetRect({10, 20, 110, 220});
    // The default margin takes 3 pixels off each side: 10 + 3 = 13 and 110 - 3 = 107.
    EXPECT_EQ(a.InnerRect, (TRect{13, 23, 107, 217}));
    // Takes effect on InnerRect at once, without a Rebuild.
    a.SetMargin(0);
    EXPECT_EQ(a.InnerRect, a.FrameRect);
    // The default range is 0 to 10 on both axes. Right and Bottom are exclusive, so X = 10 lands
    // on pixel 109 and Y = 0 on 219.
    a.Rebuild();
    EXPECT_EQ(a.ValueToPoint(0, 0), (TPoint{10, 219}));  // Y grows upwards
    EXPECT_EQ(a.ValueToPoint(10, 10), (TPoint{109, 20}));
    float x = 0, y = 0;
    a.PointToValue(109, 20, x, y);
    EXPECT_FLOAT_EQ(x, 10);
    EXPECT_FLOAT_EQ(y, 10);
    EXPECT_TRUE(a.PtInPlot({10, 20}));
    EXPECT_FALSE(a.PtInPlot({110, 20}));

    // Far outside: clamped to the pixel limit, never an overflowing int.
    const TPoint far = a.ValueToPoint(1e30f, -1e30f);
    EXPECT_EQ(far.x, PixelLimit());
    // A hugely negative Y lies far below the plot, which is the positive pixel direction, so both
    // coordinates reach the same positive limit.
    EXPECT_EQ(far.y, PixelLimit());

    // Isotropic over a 401 x 201 data area: X widens to -5 ... 15, Y stays.
    a.SetRect({0, 0, 401, 201});
    // Pixel distances count, not widths: 400 across and 200 down give a ratio of exactly 2. X
    // therefore needs a span of 20 around its centre 5, which is -5 to 15.
    a.Isotropic = true;
    a.Rebuild();
    EXPECT_FLOAT_EQ(a.XScaler->ValueMin, -5);
    EXPECT_FLOAT_EQ(a.XScaler->ValueMax, 15);
    EXPECT_FLOAT_EQ(a.YScaler->ValueMin, 0);
    EXPECT_FLOAT_EQ(a.YScaler->ValueMax, 10);
    EXPECT_FLOAT_EQ(a.XMin, 0); // the stored range is untouched
    // A flat data area uses aspect 1.
    a.SetRect({0, 0, 401, 1});
    // With one row the vertical distance is 1 - 1 = 0, which gives no usable ratio, so X keeps its
    // own range.
    a.Rebuild();
    EXPECT_FLOAT_EQ(a.XScaler->ValueMin, 0);
    EXPECT_FLOAT_EQ(a.XScaler->ValueMax, 10);
    // A logarithmic axis switches isotropy off.
    a.YLog = true;
    // A logarithmic range needs a positive lower end. Rebuild then clears the Isotropic flag
    // itself instead of just ignoring it.
    a.YMin = 1;
    a.Rebuild();
    EXPECT_FALSE(a.Isotropic);
    EXPECT_TRUE(a.YScaler->IsLog);

    TAxis2D copy;
    a.XLabelMode = lmTimeHM;
    a.YSecondaryFlags = 7;
    copy.Visible = false;
    // With false as second argument the settings and the frame are copied but not Visible. The
    // scalers are not copied either, so the copy needs its own Rebuild before it can map values.
    copy.Assign(&a, false);
    EXPECT_FALSE(copy.Visible);
    EXPECT_FALSE(copy.HasScalers());
    EXPECT_EQ(copy.FrameRect, a.FrameRect);
    EXPECT_EQ(copy.XLabelMode, lmTimeHM);
    EXPECT_EQ(copy.YSecondaryFlags, 7);
    EXPECT_TRUE(copy.YLog);
}

TEST(Axis2DPaint, TicksGridAndLabelWidths)
{
    TImageOwner o(400, 300, 96);
    TAxis2D a(&o);
    a.SetRect({60, 20, 380, 260});
    a.SetTickLength(5);
    a.XMax = 50;
    a.YMax = 50;
    a.Rebuild();
    a.Paint();
    // Measured while the painter is still active; after Finish each width would come back as 0.
    int widest = 0;
    for (const auto &label : a.YScaler->Labels.List())
        widest = std::max(widest, o.Target->TextExtent(label->Text).Width);
    o.Finish();
    const TRect f = a.FrameRect, in = a.InnerRect;

    // The unchecked cast is valid only while the X axis is linear.
    const auto &xs = static_cast<const TLinScaler &>(*a.XScaler);
    // Without minor ticks the search further down would have nothing to find.
    ASSERT_GT(xs.MinorPerMajor, 1) << "the range should give minor ticks between labels";
    ASSERT_GE(xs.Labels.Count(), 3);
    for (const auto &label : xs.Labels.List()) {
        const int x = label->Anchor.x;
        // A full-length tick below the frame and one above it.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(o.Pixel(x, f.Bottom + i), Black) << label->Text << " below " << i;
            EXPECT_EQ(o.Pixel(x, f.Top - 1 - i), Black) << label->Text << " above " << i;
        }
        // Grid lines, except within a pixel of the data area's left and right edges.
        const bool grid = in.Left + 1 < x && x < in.Right - 1;
        // Counts rows 21 to 257, 237 in all, leaving out one row at the top of the frame and two
        // at the bottom. An inner grid line must fill every one of them.
        int red = 0;
        for (int y = f.Top + 1; y < f.Bottom - 2; ++y)
            red += o.Pixel(x, y) == Red;
        if (grid)
            EXPECT_EQ(red, f.Bottom - 2 - (f.Top + 1)) << label->Text;
        else
            EXPECT_LT(red, (f.Bottom - f.Top) / 2) << label->Text;
    }
    // Minor ticks are two thirds as long.
    float value = 0;
    // Walks the ticks up to the first minor one, whose position stays in value. The assertion
    // after the loop catches a walk that ended without one.
    bool major = true;
    int tick = 0;
    while (xs.GetTick(tick, value, major) && major)
        ++tick;
    ASSERT_FALSE(major);
    // Two thirds of 5 is 3.33, so three pixels are black and the fourth is white, on both sides of
    // the frame.
    const int mx = RoundPixel(xs.ValueToPixel(value));
    EXPECT_EQ(o.Pixel(mx, f.Bottom + 2), Black);
    EXPECT_EQ(o.Pixel(mx, f.Bottom + 3), White);
    EXPECT_EQ(o.Pixel(mx, f.Top - 3), Black);
    EXPECT_EQ(o.Pixel(mx, f.Top - 4), White);

    // Y label ticks run left of the frame, and on the right side without labels; end points excluded.
    for (const auto &label : a.YScaler->Labels.List()) {
        const int y = label->Anchor.y;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(o.Pixel(f.Left - 1 - i, y), Black) << label->Text;
            EXPECT_EQ(o.Pixel(f.Right + i, y), Black) << label->Text;
        }
        // The sixth pixel out is only required not to be black, so blue label text may begin
        // there.
        EXPECT_NE(o.Pixel(f.Left - 6, y), Black) << label->Text;
        EXPECT_NE(o.Pixel(f.Right + 5, y), Black) << label->Text;
    }

    // The widest left Y label sets LeftLabelWidth; nothing on the right with default flags.
    EXPECT_GT(widest, 0);
    // Exact equality holds only if the axis measures its labels as TextExtent does, rounding up to
    // whole pixels.
    EXPECT_EQ(a.LeftLabelWidth, widest);
    EXPECT_EQ(a.RightLabelWidth, 0);
}

TEST(Axis2DPaint, NarrowAxisLabelsDoNotOverlap)
{
    TImageOwner o(200, 120, 96);
    TAxis2D a(&o);
    // A frame 90 pixels wide with values up to 10000 leaves little room for labels of several
    // digits.
    a.SetRect({20, 10, 110, 80});
    a.XMin = 0;
    a.XMax = 10000;
    a.Rebuild();
    a.Paint();
    o.Finish();
    const auto &labels = a.XScaler->Labels;
    // A single label could not overlap anything, and the test would prove nothing.
    ASSERT_GE(labels.Count(), 2);

    // Each label's text lies in its own box, and the boxes are disjoint, so no text is drawn over
    // its neighbour.
    const int top = a.FrameRect.Bottom - 1 + a.TickLength, bottom = top + o.Target->CharHeight;
    std::vector<std::pair<int, int>> boxes;
    for (const auto &label : labels.List()) {
        // The box is half open: a label 31 wide anchored at 50 covers 50 - 15 + 1 = 36 up to but
        // not including 67.
        const int left = label->Anchor.x - label->Width / 2 + 1;
        boxes.emplace_back(left, left + label->Width);
    }
    // Boxes may touch, since the right end is exclusive; hence less or equal.
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_LE(boxes[i - 1].second, boxes[i].first) << labels[static_cast<int>(i)].Text;
    int bluePixels = 0;
    // Scans the whole image width, so text running out beyond the frame is caught too.
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < o.Image.width(); ++x) {
            if (o.Pixel(x, y) != Blue)
                continue;
            ++bluePixels;
            bool inBox = false;
            for (const auto &[l, r] : boxes)
                inBox = inBox || (l <= x && x < r);
            EXPECT_TRUE(inBox) << "text pixel outside every label box at " << x << "," << y;
        }
    // Guards against passing merely because no text was drawn.
    EXPECT_GT(bluePixels, 0);
}

TEST(Axis2DPaint, LineWidthsFollowTheResolution)
{
    for (const int dpi : {96, 300}) {
        // Scales the layout with the resolution: at 300 dpi the factor is 3.125, so the image is
        // 1250 x 937 and the tick length 15 after truncation.
        const double k = dpi / 96.0;
        TImageOwner o(static_cast<int>(400 * k), static_cast<int>(300 * k), dpi);
        TAxis2D a(&o);
        a.SetRect({static_cast<int>(60 * k), static_cast<int>(20 * k), static_cast<int>(380 * k), static_cast<int>(260 * k)});
        a.SetTickLength(static_cast<int>(5 * k));
        a.XMax = 50;
        a.Rebuild();
        a.Paint();
        o.Finish();
        const TRect f = a.FrameRect;
        // The same widths PenWidth gives for weight 3 (1 and 3 pixels) and weight 2 (1 and 2
        // pixels) at these resolutions.
        const int axis = dpi == 96 ? 1 : 3, minor = dpi == 96 ? 1 : 2;
        const auto &xs = static_cast<const TLinScaler &>(*a.XScaler);
        ASSERT_GE(xs.Labels.Count(), 3);
        // The second label is used because grid lines at the edges of the data area may be left
        // out. The third is needed as its neighbour, hence at least three labels.
        const TAxisLabel &label = xs.Labels[1];

        // Bottom axis line, away from ticks and grid.
        const int between = (label.Anchor.x + xs.Labels[2].Anchor.x) / 2 + 1;
        // A vertical run across the line gives its thickness. At a label the black tick below
        // would join the line and lengthen the run.
        EXPECT_EQ(RunLength(o, between, f.Bottom - 1, false, Black), axis) << dpi;
        // Major tick below the frame, grid line inside.
        EXPECT_EQ(RunLength(o, label.Anchor.x, f.Bottom + a.TickLength / 2, true, Black), axis) << dpi;
        // One row off the middle, because a horizontal grid line there would be red far to both
        // sides and spoil the count.
        EXPECT_EQ(RunLength(o, label.Anchor.x, (f.Top + f.Bottom) / 2 + 1, true, Red), 1) << dpi;
        // A minor tick.
        float value = 0;
        bool major = true;
        int tick = 0;
        while (xs.GetTick(tick, value, major) && major)
            ++tick;
        ASSERT_FALSE(major);
        // Measured near the frame, as a minor tick ends sooner than a major one.
        EXPECT_EQ(RunLength(o, RoundPixel(xs.ValueToPixel(value)), f.Bottom + 1, true, Black), minor) << dpi;
    }
}

TEST(Axis2DPaint, SetClipLimitsDrawingToTheDataArea)
{
    TImageOwner o(100, 100, 96);
    TAxis2D a(&o);
    a.SetRect({10, 10, 60, 60});
    a.SetClip(false);
    // The fill covers the whole image, so whatever stays white was held back by the clip.
    o.Painter.fillRect(0, 0, 100, 100, Qt::green);
    o.Finish();
    const TRect in = a.InnerRect; // 13 ... 56, plus one pixel to the right and bottom
    // InnerRect is 13 to 57 with 57 exclusive, yet pixel 57 is painted: the clip reaches one pixel
    // further. 58 and 12 stay white.
    EXPECT_EQ(o.Pixel(in.Left, in.Top), qRgb(0, 255, 0));
    EXPECT_EQ(o.Pixel(in.Right, in.Bottom), qRgb(0, 255, 0));
    EXPECT_EQ(o.Pixel(in.Right + 1, in.Bottom), White);
    EXPECT_EQ(o.Pixel(in.Left - 1, in.Top), White);
}

TEST(Axis2DPaint, LogarithmicAxisLabelsDecades)
{
    TImageOwner o(400, 300, 96);
    TAxis2D a(&o);
    a.SetRect({60, 20, 380, 260});
    a.XLog = true;
    a.XMin = 1;
    a.XMax = 1000;
    a.Rebuild();
    a.Paint();
    o.Finish();
    std::vector<std::string> texts;
    for (const auto &label : a.XScaler->Labels.List())
        texts.push_back(label->Text);
    // The text holds base and exponent digits side by side: "103" stands for 10 to the power of 3,
    // the upper end 1000.
    EXPECT_EQ(texts, (std::vector<std::string>{"100", "101", "102", "103"}));
    // The exponent is raised: blue pixels above the top of the "10".
    const TAxisLabel &label = a.XScaler->Labels[1];
    // Text starts one tick length below the anchor. Only a raised exponent can put blue into the
    // five rows above that.
    const int textTop = label.Anchor.y + a.TickLength;
    bool raised = false;
    for (int y = textTop - 5; y < textTop; ++y)
        for (int x = label.Anchor.x; x < label.Anchor.x + label.Width; ++x)
            raised = raised || o.Pixel(x, y) == Blue;
    EXPECT_TRUE(raised);
}

TEST(TargetInfo, ResolutionFontsAndColours)
{
    // The width is weight * dpi / 300, rounded, at least 1. Halves go to the even number: 1 at 450
    // is 1.5 and gives 2, 5 at 150 is 2.5 and also gives 2. 1 at 10 rounds to 0 and is lifted to
    // 1.
    struct Case {
        int weight, dpi, pixels;
    } widths[] = {{3, 96, 1}, {3, 300, 3}, {2, 300, 2}, {1, 300, 1}, {2, 96, 1}, {3, 150, 2}, {1, 450, 2}, {5, 150, 2}, {1, 10, 1}};
    for (const auto &c : widths)
        EXPECT_EQ(PenWidth(c.weight, c.dpi), c.pixels) << c.weight << "@" << c.dpi;

    // The point size holds at the target's resolution whatever the image reports.
    TImageOwner at300(50, 50, 300);
    TImageOwner at72(50, 50, 72);
    // A 300 dpi target on a 72 dpi image: ApplyFont has to enlarge the point size to make up for
    // the device.
    TTargetInfo forced(tkBitmap, 300, &at72.Painter);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(8);
    forced.ApplyFont(font);
    // 8 * 300 / 72 = 33.3 gives 33; at 96 dpi, 8 * 96 / 72 = 10.7 gives 11.
    EXPECT_EQ(at300.Target->FontHeight(), 33);
    EXPECT_EQ(forced.FontHeight(), 33);
    // The two fonts reach their size by different routes, so small rounding differences are
    // allowed.
    EXPECT_NEAR(forced.CharHeight, at300.Target->CharHeight, 1);
    EXPECT_NEAR(forced.TextExtent("12345").Width, at300.Target->TextExtent("12345").Width, 2);
    TImageOwner at96(50, 50, 96);
    EXPECT_EQ(at96.Target->FontHeight(), 11);
    EXPECT_GT(at300.Target->CharHeight, 2 * at96.Target->CharHeight);
    EXPECT_EQ(at96.Target->LineHeight(), at96.Target->CharHeight + at96.Target->Metrics.Descent);

    QFont courier(QStringLiteral("courier"));
    courier.setPointSize(10);
    at96.Target->ApplyFont(courier);
    EXPECT_EQ(at96.Target->Font.family(), QStringLiteral("Courier New"));

    // For a screen target the 300 is ignored. Without a painter the resolution comes from the
    // primary screen, or is 96.
    const TTargetInfo screen(tkScreen, 300, nullptr);
    EXPECT_EQ(screen.SchemeIndex, 0);
    EXPECT_GT(screen.Resolution, 0);
    EXPECT_EQ(at96.Target->SchemeIndex, 1);
    EXPECT_TRUE(at96.Target->Monochrome);

    const TColorSet exported = ColorsFor(false, false);
    EXPECT_EQ(exported.PlotColor, QColor(Qt::white));
    EXPECT_EQ(exported.GridColor, QColor(Qt::black));
    EXPECT_EQ(exported.SchemeIndex, 1);
    // The black plot of scheme 0 appears only with the first argument true and the second false;
    // setting both brings back white.
    const TColorSet dark = ColorsFor(true, false);
    EXPECT_EQ(dark.PlotColor, QColor(Qt::black));
    EXPECT_EQ(dark.FrameColor, QColor(Qt::white));
    EXPECT_EQ(dark.SchemeIndex, 0);
    EXPECT_EQ(ColorsFor(true, true).PlotColor, QColor(Qt::white));

    // A border on an export is black, PenWidth(2) wide.
    TImageOwner border(60, 60, 300);
    // The raised style has highlight and shadow colours only on screen; a bitmap target draws it
    // in black.
    border.Target->DrawBorder(bsRaised, {0, 0, 60, 60});
    border.Target->DrawBorder(bsNone, {20, 20, 40, 40});
    border.Finish();
    // At 300 dpi the pen is 2 wide and h is 1, so the left edge runs along x = 1, where the count
    // starts.
    EXPECT_EQ(RunLength(border, 1, 30, true, Black), 2);
    EXPECT_EQ(border.Pixel(30, 30), White);
}

} // namespace
