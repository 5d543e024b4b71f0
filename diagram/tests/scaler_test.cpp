/*
 * Checks the arithmetic behind axes without a window: step helpers, linear and logarithmic
 * scalers, and the label list that formats texts and refuses overlaps. A typical test sets a
 * range, calls MakeLabels with a fixed text measure, then reads Labels and walks the ticks with
 * GetTick until it returns false. OnTick has to be set before MakeLabels, since it supplies the
 * anchors and no labels appear without it. BeginLabels starts a fresh list and takes the step that
 * decides the number format. The pixel limit lives outside the scalers, so the test that lowers it
 * also restores it.
 */
#include "diagram/axislabels.h"
#include "diagram/scaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Every character 6 pixels wide, every text 10 pixels high.
class TFixedMeasure : public TTextMeasure {
public:
    // Sizes that depend on no font make collisions computable by hand: "0.5" is 3 * 6 = 18 pixels
    // wide.
    TTextSize TextExtent(const std::string &Text) const override { return {static_cast<int32_t>(Text.size()) * 6, 10}; }
};

std::vector<std::string> Texts(const TAxisLabels &Labels)
{
    std::vector<std::string> texts;
    for (const auto &label : Labels.List())
        texts.push_back(label->Text);
    return texts;
}

// A horizontal scaler over pixels 0 ... Width whose ticks sit at their pixel on one line.
void MakeXScaler(TScaler &Scaler, int Width, float Min, float Max)
{
    // All anchors share y = 100, so labels can collide only along x. The pixel is asked from
    // Sender at call time, which lets the handler be installed before the range is set.
    Scaler.OnTick = [](TScaler &Sender, uint8_t, float Value, TPoint &Anchor, TPoint &Opposite) {
        Anchor = {RoundPixel(Sender.ValueToPixel(Value)), 100};
        Opposite = {Anchor.x, 0};
    };
    Scaler.SetScaleRange(0, Width, Min, Max, false);
}

TEST(NiceNumbers, StepHelpers)
{
    // With rounded set, x goes to a nearby 1, 2, 5 or 10 times a power of ten, otherwise it goes
    // up: 1.4 gives 1 or 2. 10 / 6 = 1.67 gives 2, and 10 / 3 = 3.33 gives 5.
    struct Case {
        bool rounded;
        double x, expected;
    } nice[] = {
        {false, 10, 10}, {true, 0.625, 0.5}, {true, 1, 1},    {true, 10.0 / 6, 2}, {true, 10.0 / 3, 5},
        {true, 7, 10},   {false, 1.4, 2},    {true, 1.4, 1},  {true, 0.05, 0.05},  {true, 0.0125, 0.01},
    };
    // The tolerance is relative because the expected values range from 0.01 to 10.
    for (const auto &c : nice)
        EXPECT_NEAR(NiceNumber(c.rounded, c.x), c.expected, c.expected * 1e-12) << c.rounded << " " << c.x;

    // An exact power of ten is its own decade, so 1 stays 1 while 0.5 drops to 0.1.
    EXPECT_DOUBLE_EQ(DecadeBelow(0.5), 0.1);
    EXPECT_DOUBLE_EQ(DecadeBelow(1), 1);
    EXPECT_DOUBLE_EQ(DecadeBelow(20000), 10000);

    // Rounding goes toward minus infinity, not toward zero, so -1.2 becomes -1.5. Exact multiples
    // stay where they are, and a step of 0 returns the value unchanged.
    EXPECT_DOUBLE_EQ(FloorToStep(2.9, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(FloorToStep(-1.2, 0.5), -1.5);
    EXPECT_DOUBLE_EQ(FloorToStep(-1.0, 0.5), -1.0);
    EXPECT_DOUBLE_EQ(CeilToStep(2.1, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(CeilToStep(2.0, 0.5), 2.0);
    EXPECT_DOUBLE_EQ(CeilToStep(-1.2, 0.5), -1.0);
    EXPECT_DOUBLE_EQ(CeilToStep(7, 0), 7);

    EXPECT_EQ(NiceTimeStep(0.5), 1);
    // 45 seconds drops to the step of 30, and anything under a second is raised to 1. A minor step
    // divides its major step evenly: 30 into three tens, 60 into two halves.
    EXPECT_EQ(NiceTimeStep(45), 30);
    EXPECT_EQ(NiceTimeStep(7200), 7200);
    EXPECT_EQ(MinorTimeStep(30), 10);
    EXPECT_EQ(MinorTimeStep(60), 30);
    EXPECT_EQ(MinorTimeStep(7200), 3600);
}

TEST(LinScaler, WideAxisLabelsEveryHalf)
{
    TFixedMeasure measure;
    TLinScaler s(0);
    MakeXScaler(s, 1000, 0, 10);
    s.MakeLabels(&measure, 17);

    std::vector<std::string> expected;
    // Odd i stands for a half: i = 3 gives "1.5". Whole values carry no ".0".
    for (int i = 0; i <= 20; ++i)
        expected.push_back(i % 2 ? std::to_string(i / 2) + ".5" : std::to_string(i / 2));
    EXPECT_EQ(Texts(s.Labels), expected);
    EXPECT_EQ(s.IntervalCount, 17);
    EXPECT_FLOAT_EQ(s.MajorStep, 0.5f);
    // 0.1 would give 100 minor intervals, more than 4 x 17: the minor step is the label step.
    EXPECT_FLOAT_EQ(s.MinorStep, 0.5f);
    int ticks = 0;
    float value = 0;
    bool major = false;
    // GetTick returns false past the last index, so the counter ends as the number of ticks: 10 /
    // 0.5 + 1 = 21.
    for (; s.GetTick(ticks, value, major); ++ticks)
        EXPECT_TRUE(major) << value;
    EXPECT_EQ(ticks, 21);
}

// Narrower axes make labels collide; the scaler falls back to 1, 2, 5 and finally the range ends.
TEST(LinScaler, CollisionsReduceTheIntervals)
{
    // At 300 pixels, halves would be 15 pixels apart, and half of "9.5" plus half of "10" already
    // takes 9 + 6 = 15 without any margin. At 40, a step of 2 puts "8" and "10" 8 pixels apart
    // where 3 + 6 = 9 are needed, so the step becomes 5. At 16, "5" and "10" are again only 8
    // apart, which leaves the two range ends and no minor step.
    struct Case {
        int width;
        std::vector<std::string> labels;
        float minorStep;
        int minorPerMajor;
    } cases[] = {
        {400, {}, 0.5f, 1}, // filled below: every half
        {300, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 1, 1},
        {100, {"0", "2", "4", "6", "8", "10"}, 1, 2},
        {40, {"0", "5", "10"}, 1, 5},
        {16, {"0", "10"}, 0, 0},
    };
    for (int i = 0; i <= 20; ++i)
        cases[0].labels.push_back(i % 2 ? std::to_string(i / 2) + ".5" : std::to_string(i / 2));

    TFixedMeasure measure;
    for (const auto &c : cases) {
        TLinScaler s(0);
        MakeXScaler(s, c.width, 0, 10);
        s.MakeLabels(&measure, 17);
        EXPECT_EQ(Texts(s.Labels), c.labels) << c.width;
        EXPECT_FLOAT_EQ(s.MinorStep, c.minorStep) << c.width;
        EXPECT_EQ(s.MinorPerMajor, c.minorPerMajor) << c.width;
        // No two neighbours overlap.
        for (int i = 1; i < s.Labels.Count(); ++i)
            EXPECT_FALSE(s.Labels[i].Collides(s.Labels[i - 1])) << c.width << " " << i;
    }
}

TEST(LinScaler, MinorTicksBetweenLabels)
{
    TFixedMeasure measure;
    TLinScaler s(0);
    MakeXScaler(s, 320, 0, 50);
    s.MakeLabels(&measure, 17);
    // The steps are asserted first because the counts below follow from them: 50 / 1 + 1 = 51
    // ticks, of which 50 / 5 + 1 = 11 are major.
    ASSERT_FLOAT_EQ(s.MajorStep, 5);
    ASSERT_FLOAT_EQ(s.MinorStep, 1);
    std::vector<float> majors;
    int count = 0;
    float value = 0;
    bool major = false;
    for (; s.GetTick(count, value, major); ++count)
        if (major)
            majors.push_back(value);
    EXPECT_EQ(count, 51);
    EXPECT_EQ(majors, (std::vector<float>{0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50}));
}

TEST(LinScaler, LabelModes)
{
    TFixedMeasure measure;
    {
        // Integer mode never labels fractions.
        TLinScaler s(0);
        // There would be room for fractions, as halves would still be about 167 pixels apart, but
        // the step stays at 1.
        s.LabelMode = lmInteger;
        MakeXScaler(s, 1000, 0, 3);
        s.MakeLabels(&measure, 17);
        EXPECT_EQ(Texts(s.Labels), (std::vector<std::string>{"0", "1", "2", "3"}));
    }
    {
        // Ten minutes in half-minute steps, minor ticks every 10 s.
        TLinScaler s(0);
        s.LabelMode = lmTimeMS;
        MakeXScaler(s, 2000, 0, 600);
        s.MakeLabels(&measure, 17);
        // 600 / 30 = 20 intervals need 21 labels, 100 pixels apart.
        ASSERT_EQ(s.Labels.Count(), 21);
        EXPECT_EQ(s.Labels[0].Text, "0:00");
        EXPECT_EQ(s.Labels[1].Text, "0:30");
        EXPECT_EQ(s.Labels[20].Text, "10:00");
        EXPECT_FLOAT_EQ(s.MinorStep, 10);
    }
}

TEST(LinScaler, DegenerateAndReversedRanges)
{
    TFixedMeasure measure;
    {
        // An empty value range: factors 0, everything on PixelMin, one label and no endless loop.
        TLinScaler s(0);
        MakeXScaler(s, 100, 5, 5);
        EXPECT_EQ(s.PixelsPerUnit, 0);
        EXPECT_EQ(s.ValueToPixel(123), 0);
        s.MakeLabels(&measure, 17);
        EXPECT_EQ(Texts(s.Labels), (std::vector<std::string>{"5"}));
        float v;
        bool m;
        // Having one label does not imply a tick: index 0 is already refused, so a loop over the
        // ticks ends at once.
        EXPECT_FALSE(s.GetTick(0, v, m));
    }
    {
        // A zero pixel span.
        TLinScaler s(0);
        s.SetScaleRange(7, 7, 0.0f, 10.0f, false);
        // The factor is 0 instead of the result of a division by the span 7 - 7 = 0, and values
        // land on pixel 7.
        EXPECT_EQ(s.UnitsPerPixel, 0);
        EXPECT_EQ(s.ValueToPixel(10), 7);
    }
    {
        // Reversed (a Y axis): the largest value lands on the smaller pixel.
        TLinScaler s(1);
        // The ends arrive as 10 and 0 and are stored in ascending order; the last argument alone
        // flips the direction. Pixel 25 of 100 is then a quarter of the way down from 10, which is
        // 7.5.
        s.SetScaleRange(0, 100, 10.0f, 0.0f, true);
        EXPECT_FLOAT_EQ(s.ValueMin, 0);
        EXPECT_FLOAT_EQ(s.ValueMax, 10);
        EXPECT_FLOAT_EQ(s.ValueToPixel(10), 0);
        EXPECT_FLOAT_EQ(s.ValueToPixel(0), 100);
        EXPECT_FLOAT_EQ(s.PixelToValue(25), 7.5f);
    }
    {
        // NaN ends yield no labels and no ticks rather than a hang or a crash.
        TLinScaler s(0);
        MakeXScaler(s, 100, 0, std::numeric_limits<float>::quiet_NaN());
        s.MakeLabels(&measure, 17);
        float v;
        bool m;
        EXPECT_FALSE(s.GetTick(0, v, m));
    }
    {
        // No OnTick handler: nothing happens.
        TLinScaler s(0);
        // Called directly because MakeXScaler would install a handler.
        s.SetScaleRange(0, 100, 0.0f, 10.0f, false);
        s.MakeLabels(&measure, 17);
        EXPECT_EQ(s.Labels.Count(), 0);
    }
}

TEST(LinScaler, ValueToPixelStaysWithinPixelLimit)
{
    TLinScaler s(0);
    s.SetScaleRange(0, 1000, 0.0f, 1e-3f, false);
    // At 1000 / 0.001 = 1e6 pixels per unit, 1e30 lies far outside a 32-bit integer. The limit is
    // cast to float as well, since 2147483647 has no exact float and becomes 2147483648.
    EXPECT_LE(std::fabs(s.ValueToPixel(1e30f)), static_cast<float>(PixelLimit()));
    EXPECT_EQ(RoundPixel(s.ValueToPixel(1e30f)), 2147483647);
    EXPECT_EQ(RoundPixel(s.ValueToPixel(-1e30f)), -2147483647);
    EXPECT_EQ(RoundPixel(std::numeric_limits<double>::quiet_NaN()), 0);

    // The limit takes effect on a scaler that already exists. The checks are EXPECT, which carries
    // on after a failure, so the restoring call below is still reached.
    SetPixelLimit(15000);
    EXPECT_FLOAT_EQ(s.ValueToPixel(1e30f), 15000);
    EXPECT_FLOAT_EQ(s.ValueToPixel(-1e30f), -15000);
    SetPixelLimit(2147483647);
}

TEST(AxisLabels, NumberFormats)
{
    // The step fixes the format for the whole list. With 20000 the exponent is 4, so 40000 becomes
    // "4E4"; with 0.00002 it is -4, so 0.00004 becomes "0.4E-4"; 0.0002 still gets plain decimals.
    struct Case {
        float step;
        std::vector<float> values;
        std::vector<std::string> texts;
    } cases[] = {
        {20000, {0, 20000, 40000}, {"0", "2E4", "4E4"}},
        {0.00002f, {0.00002f, 0.00004f}, {"0.2E-4", "0.4E-4"}},
        {0.0002f, {0.0002f, 0.0004f}, {"0.0002", "0.0004"}},
        {0.5f, {-0.5f, 0, 0.5f}, {"-0.5", "0", "0.5"}},
        // Within a tenth of a step of zero is zero: never -0 or 1.2E-8.
        {0.5f, {-1.2e-8f, 1.5f}, {"0", "1.5"}},
        {1, {-0.04f, 1}, {"0", "1"}},
    };
    for (const auto &c : cases) {
        TAxisLabels labels;
        // Without a measure no collisions are checked, so the labels can all share the anchor {}.
        labels.BeginLabels(nullptr, false, c.step);
        for (float v : c.values)
            EXPECT_TRUE(labels.AddLabel({}, {}, v, lmDecimal, true));
        EXPECT_EQ(Texts(labels), c.texts) << c.step;
    }
    // Zeros go only after a decimal point, which is why 120 keeps its own, and a value stripped
    // down to zero loses its minus sign.
    EXPECT_EQ(StripZeros("-0.000"), "0");
    EXPECT_EQ(StripZeros("120"), "120");
    EXPECT_EQ(StripZeros("1.50"), "1.5");
}

TEST(AxisLabels, TwinsGetMorePrecisionAndAllAreReformatted)
{
    TAxisLabels labels;
    labels.BeginLabels(nullptr, false, 1);
    labels.AddLabel({}, {}, 1.22f, lmDecimal, true);
    EXPECT_EQ(Texts(labels), (std::vector<std::string>{"1.2"}));
    // With one decimal, 1.24 would also read "1.2", so Digits rises to 2 and the stored first
    // label is rewritten to match.
    labels.AddLabel({}, {}, 1.24f, lmDecimal, true);
    EXPECT_EQ(Texts(labels), (std::vector<std::string>{"1.22", "1.24"}));
    EXPECT_EQ(labels.Digits, 2);

    // With an exponent, the exponent shrinks instead.
    labels.BeginLabels(nullptr, false, 20000);
    labels.AddLabel({}, {}, 20000, lmDecimal, true);
    // At exponent 4 with one decimal, 20400 is 2.04 and would read like 20000. At exponent 3 the
    // two become 20 and 20.4.
    labels.AddLabel({}, {}, 20400, lmDecimal, true);
    EXPECT_EQ(Texts(labels), (std::vector<std::string>{"20E3", "20.4E3"}));

    // Equal values cannot be told apart: the search stops at 6 decimals.
    labels.BeginLabels(nullptr, false, 1);
    labels.AddLabel({}, {}, 3, lmDecimal, true);
    labels.AddLabel({}, {}, 3, lmDecimal, true);
    EXPECT_EQ(labels.Digits, 6);
    EXPECT_EQ(labels.Count(), 2);
}

TEST(AxisLabels, CollisionBoxesMayTouchButNotOverlap)
{
    TFixedMeasure measure; // "5": 6 x 10, half-width 4, half-height 5
    // Labels collide only when they are less than 4 + 4 = 8 apart in x and also less than 5 + 5 =
    // 10 apart in y. {7, 10} therefore passes although 7 is below 8.
    struct Case {
        TPoint second;
        bool accepted;
    } cases[] = {
        {{8, 0}, true},   // boxes touch side by side
        {{7, 0}, false},  // one pixel of overlap
        {{0, 10}, true},  // touch one above the other
        {{0, 9}, false},
        {{7, 10}, true},  // overlapping in x only
    };
    for (const auto &c : cases) {
        TAxisLabels labels;
        labels.BeginLabels(&measure, false, 1);
        ASSERT_TRUE(labels.AddLabel({0, 0}, {}, 5, lmDecimal, true));
        EXPECT_EQ(labels.AddLabel(c.second, {}, 6, lmDecimal, true), c.accepted) << c.second.x << "," << c.second.y;
        // A refused label is not stored.
        EXPECT_EQ(labels.Count(), c.accepted ? 2 : 1);
    }
}

TEST(AxisLabels, TimeAndDecadeTexts)
{
    // 3725 seconds are 1 h 2 min 5 s, and each mode shows only its own parts of that. Hours do not
    // wrap at a day (90000 / 3600 = 25), fractions of a second are cut off, and the sign stands
    // before the whole text.
    struct Case {
        uint8_t mode;
        double seconds;
        const char *text;
    } cases[] = {
        {lmTimeHMS, -75, "-0:01:15"}, {lmTimeMS, 3725, "2:05"},      {lmTimeHM, 3725, "1:02"},
        {lmTimeHMS, 0, "0:00:00"},    {lmTimeHMS, 90000, "25:00:00"}, {lmTimeHMS, 59.999, "0:00:59"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatTime(c.mode, c.seconds), c.text) << c.seconds;

    TFixedMeasure measure;
    TAxisLabels labels;
    labels.BeginLabels(&measure, true, 1);
    labels.AddLabel({}, {}, 0.001f, lmDecade, true);
    // This list has a measure, so the second label needs an anchor of its own to avoid colliding
    // with the first. The text is the base 10 followed directly by the exponent: "102" means 10 to
    // the power of 2.
    labels.AddLabel({0, 100}, {}, 100, lmDecade, true);
    EXPECT_EQ(Texts(labels), (std::vector<std::string>{"10-3", "102"}));
    EXPECT_EQ(labels[0].Height, 15); // room for the raised exponent
}

TEST(LogScaler, DecadesTicksAndRepairs)
{
    TFixedMeasure measure;
    TLogScaler s(1);
    EXPECT_FLOAT_EQ(s.ValueMin, 1); // created over 1 ... 1000
    EXPECT_FLOAT_EQ(s.ValueMax, 1000);

    // A minimum of 0 becomes ValueMax * 0.001.
    MakeXScaler(s, 300, 0, 1000);
    EXPECT_FLOAT_EQ(s.ValueMin, 1);
    // The unit is a decade: 300 pixels over the three decades from 1 to 1000 make 100 each. The
    // value 100 thus lies at 2 * 100 = 200, and pixel 150 is 10 to the power of 1.5, about 31.6.
    EXPECT_FLOAT_EQ(s.PixelsPerUnit, 100);
    EXPECT_FLOAT_EQ(s.ValueToPixel(100), 200);
    EXPECT_NEAR(s.PixelToValue(150), std::sqrt(1000.0), 1e-3);
    // Non-positive values map to MinPositive: far left, but no limit and no fault.
    EXPECT_FLOAT_EQ(s.ValueToPixel(0), -2000);

    s.MakeLabels(&measure, 17);
    EXPECT_EQ(Texts(s.Labels), (std::vector<std::string>{"100", "101", "102", "103"}));
    std::vector<float> ticks;
    int majors = 0;
    float v = 0;
    bool major = false;
    for (int i = 0; s.GetTick(i, v, major); ++i) {
        ticks.push_back(v);
        majors += major;
    }
    // Each of the three decades gives nine ticks, 1 to 9 times its power of ten, and the closing
    // 1000 makes 3 * 9 + 1 = 28. The four powers of ten are the major ones.
    ASSERT_EQ(ticks.size(), 28u);
    EXPECT_FLOAT_EQ(ticks[0], 1);
    EXPECT_FLOAT_EQ(ticks[1], 2);
    EXPECT_FLOAT_EQ(ticks[9], 10);
    EXPECT_FLOAT_EQ(ticks[27], 1000);
    EXPECT_EQ(majors, 4);

    // Ticks start at the first one at or above the minimum; the lowest decade keeps its label.
    MakeXScaler(s, 300, 0.001f, 0.5f);
    s.MakeLabels(&measure, 17);
    // 0.001f is slightly above 0.001, so a strict comparison in double would lose the lowest
    // decade. The next power, 1, lies beyond 0.5 and gets no label.
    EXPECT_EQ(Texts(s.Labels), (std::vector<std::string>{"10-3", "10-2", "10-1"}));
    ASSERT_TRUE(s.GetTick(0, v, major));
    EXPECT_FLOAT_EQ(v, 0.001f);
    EXPECT_TRUE(major);

    // Both ends non-positive: 0.001 and 1e-6.
    MakeXScaler(s, 300, -5, -1);
    EXPECT_FLOAT_EQ(s.ValueMax, 0.001f);
    // The maximum is repaired first, and the minimum then follows the same rule as above: 0.001 *
    // 0.001 = 1e-6.
    EXPECT_FLOAT_EQ(s.ValueMin, 1e-6f);
}

} // namespace
