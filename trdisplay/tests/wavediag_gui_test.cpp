/*
 * Drives a wave diagram fed from memory and checks what it derives from the samples. A fixture
 * parents the diagram to a host widget; a test then fills the samples, chooses a display type and
 * a window, and calls Recalculate before reading bins, planes and axis limits. Sample rate,
 * trigger and window must be set before the step that uses them, since limits and scales come from
 * their current values. The last two tests go on to painting: one scans the pixels, the other lets
 * the event loop run until label widths have changed the layout.
 */
#include "trdisplay/tests/shoot.h"
#include "trdisplay/tests/wavesource.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <cmath>
#include <numbers>

namespace {

class WaveDiagramTest : public ::testing::Test {
protected:
    // Qt widgets can only be constructed once the application object exists, and the fixtures
    // below build widgets at once.
    void SetUp() override { GuiApp(); }
};

// A wave diagram inside a window, so that it lays out and recalculates.
struct TWaveFixture {
    QWidget Host;
    // Owned by Host through Qt's parent-child relation, so it is deleted with Host and must not be
    // deleted here.
    TMemoryWave *D;
    explicit TWaveFixture(int32_t Samples = 1000, int Width = 700, int Height = 400)
    {
        D = new TMemoryWave(&Host);
        D->Samples.assign(static_cast<size_t>(Samples), 0.0f);
        D->resize(Width, Height);
    }
    // Widens the diagram until its plot is exactly W pixels wide.
    void PlotWidth(int W)
    {
        // The difference between widget and plot width is the margins, so adding W minus the
        // present plot width corrects the widget in one step: a 640 pixel plot in a 700 pixel
        // widget with W = 600 gives a width of 660. The rectangle is then computed again, and the
        // assertion catches margins that changed with the resize.
        D->UseOwnTarget();
        D->CalcPlotRect();
        D->resize(D->width() + W - D->PlotRect.Width(), D->height());
        D->UseOwnTarget();
        D->CalcPlotRect();
        ASSERT_EQ(D->PlotRect.Width(), W);
    }
};

TEST_F(WaveDiagramTest, SetRangeKeepsTheWindowInsideTheSignal)
{
    struct TCase {
        int32_t Count, Offset, Range;
        int32_t WantOffset, WantRange;
    };
    // The default minimum is 32 samples. From offset 990 only 10 samples remain, too few, so the
    // window keeps its length and slides back to 1000 - 100 = 900; from 950 the remaining 50
    // suffice, so the offset stays and the range shrinks. The last row is cut by MaxRange.
    const TCase cases[] = {
        {1000, -5, 10, 0, 32},    // below MinRange, negative offset
        {1000, 990, 100, 900, 100},
        {1000, 950, 100, 950, 50}, // the rest from the offset is still at least MinRange
        {20, 5, 100, 0, 20},      // fewer samples than the window
        {100000, 0, 50000, 0, 32768},
    };
    for (const TCase &c : cases) {
        TWaveFixture f(c.Count);
        f.D->MaxRange = 32768;
        f.D->SetRange(c.Offset, c.Range);
        EXPECT_EQ(f.D->DisplayOffset, c.WantOffset) << c.Offset << "," << c.Range;
        EXPECT_EQ(f.D->DisplayRange, c.WantRange) << c.Offset << "," << c.Range;
    }
}

TEST_F(WaveDiagramTest, SetMaxFrequencyDefaultsAndLimits)
{
    // With a rate of 10 MHz, zero selects a quarter of the rate, 10 MHz is cut to half the rate,
    // 5000 is raised to 10000, and a value in between passes unchanged.
    const std::pair<int32_t, int32_t> cases[] = {{0, 2500000}, {10000000, 5000000}, {5000, 10000}, {1000000, 1000000}};
    TWaveFixture f;
    f.D->Rate = 10000000;
    for (const auto &[in, want] : cases) {
        f.D->SetMaxFrequency(in);
        EXPECT_EQ(f.D->MaxFrequency, want) << in;
    }
}

TEST_F(WaveDiagramTest, SampleTimeConversionsUseTriggerAndOffset)
{
    TWaveFixture f;
    f.D->Trigger = 200;
    f.D->TimeOffset = 5;
    // The time is (190 - 200 + 5) samples, and the next check inverts it. A zero rate must give 0
    // instead of a division by zero.
    EXPECT_FLOAT_EQ(f.D->SampleToTime(190), -5.0f); // 1 MHz: 1 µs per sample
    EXPECT_FLOAT_EQ(f.D->TimeToSample(-5), 190.0f);
    f.D->Rate = 0;
    EXPECT_EQ(f.D->SampleToTime(190), 0.0f);
}

TEST_F(WaveDiagramTest, LongSignalIsABandOfOneBinPerColumnReadInBlocks)
{
    TWaveFixture f(100000);
    for (size_t i = 0; i < f.D->Samples.size(); ++i)
        f.D->Samples[i] = static_cast<float>(50 * std::sin(double(i) * 0.01));
    f.PlotWidth(600);
    f.D->SetDisplayType(dtSignal); // MaxRange: the whole signal
    f.D->SetRange(0, 100000);
    f.D->Recalculate();
    EXPECT_EQ(f.D->BinCount, 600);
    EXPECT_TRUE(f.D->UseMinMax());
    EXPECT_LE(f.D->LargestRead, WaveBlockSamples);
    EXPECT_EQ(f.D->ReadCalls, 4); // 3 x 32768 + 1696
    TPlane *p = f.D->FMultiGraphL->Planes(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Capacity, 600);
    EXPECT_EQ(p->Style.GraphKind, gkMinMaxBand);
    ASSERT_NE(p->MinMax(), nullptr);
    EXPECT_EQ(p->FirstIndex, 1);
    EXPECT_EQ(p->LastIndex, 600);
    // Y range: the band plus at least 12 pixels each side.
    const double span = f.D->YMax() - f.D->YMin();
    // The margin is the larger of 12 pixels and 5 % of the span of 100. Once the plot is taller
    // than 240 pixels the 5 % wins, which puts the upper limit near 55.
    EXPECT_NEAR(f.D->YMax(), 50 + (100 * std::max(12.0 / f.D->PlotRect.Height(), 0.05)), 0.05);
    EXPECT_GT(span, 100);
    EXPECT_FLOAT_EQ(f.D->XMin(), 0);
    EXPECT_FLOAT_EQ(f.D->XMax(), 100000); // µs at 1 MHz
}

TEST_F(WaveDiagramTest, ShortSignalIsALineWithCirclesOnOneBinPerSample)
{
    TWaveFixture f(300);
    for (size_t i = 0; i < 300; ++i)
        f.D->Samples[i] = static_cast<float>(i % 7) - 3;
    f.PlotWidth(600);
    f.D->SampleMarks = true;
    f.D->SetRange(0, 300);
    f.D->Recalculate();
    EXPECT_EQ(f.D->BinCount, 600);
    EXPECT_FALSE(f.D->UseMinMax());
    TPlane *p = f.D->FMultiGraphL->Planes(1);
    ASSERT_NE(p->Single(), nullptr);
    EXPECT_EQ(p->Style.GraphKind, gkLine);
    EXPECT_EQ(p->Style.SymbolKind, skCircle);
    // Bins follow the 600 plot columns, not the 300 samples, so half of them stay invalid and the
    // line has to join across the gaps.
    int valid = 0;
    for (int i = 1; i <= 600; ++i)
        valid += p->Data->Valid.IsSet(i);
    EXPECT_EQ(valid, 300);
    f.D->SampleMarks = false;
    f.D->Recalculate();
    EXPECT_EQ(f.D->FMultiGraphL->Planes(1)->Style.SymbolKind, skNone);
}

TEST_F(WaveDiagramTest, ZeroOrUnreadableSignalScalesToPlusMinusOnePointOne)
{
    for (bool fail : {false, true}) {
        TWaveFixture f(1000, 700, 400);
        f.D->FailReads = fail;
        f.D->UseOwnTarget();
        f.D->CalcPlotRect();
        // The expected 1.1 is 1 plus 5 % of the span from -1 to 1. Below 240 pixels the 12 pixel
        // margin would exceed that 5 % and the limits would differ.
        ASSERT_GE(f.D->PlotRect.Height(), 240);
        f.D->SetRange(0, 1000);
        f.D->Recalculate();
        EXPECT_EQ(f.D->HasSamples, !fail);
        EXPECT_NEAR(f.D->YMin(), -1.1f, 1e-5) << fail;
        EXPECT_NEAR(f.D->YMax(), 1.1f, 1e-5) << fail;
        EXPECT_EQ(f.D->FixedScale, 0.0f);
        EXPECT_EQ(f.D->FMultiGraphL->PlaneCount(), 1);
        EXPECT_EQ(f.D->FMultiGraphL->HasData(), !fail);
    }
}

TEST_F(WaveDiagramTest, SpectrumSizeFollowsRangeAndMinFFTRange)
{
    struct TCase {
        int32_t Range, MinFFT, Values;
    };
    // A range of 1000 goes up to a 1024-point transform with 512 values; a range of 20 is lifted
    // to 64 points by the FFT minimum, giving 32. The two-sided spectrum doubles both.
    const TCase cases[] = {{1000, 32, 512}, {20, 64, 32}};
    for (const TCase &c : cases) {
        TWaveFixture f(4096);
        // Lets the 20-sample window stand; the default minimum would widen it to 32.
        f.D->MinRange = 16;
        f.D->SetDisplayType(dtLinearSpectrum);
        f.D->SetRange(0, c.Range);
        f.D->SetMinFFTRange(c.MinFFT);
        f.D->Recalculate();
        EXPECT_EQ(f.D->FMultiGraphL->Capacity, c.Values) << c.Range;
        f.D->TwoSided = true;
        f.D->Recalculate();
        EXPECT_EQ(f.D->FMultiGraphL->Capacity, 2 * c.Values) << c.Range;
    }
}

// A sine of amplitude A exactly on bin 64 of a 1024-point transform.
std::vector<float> ExactBinSine(double A)
{
    std::vector<float> s(1024);
    // Exactly 64 whole cycles fit the 1024 samples, so no energy leaks into neighbouring bins and
    // the others can be tested against almost zero.
    for (size_t j = 0; j < s.size(); ++j)
        s[j] = static_cast<float>(A * std::sin(2 * std::numbers::pi * 64 * double(j) / 1024));
    return s;
}

TEST_F(WaveDiagramTest, LinearSpectrumOfAnExactBinSineAndOfAnImpulse)
{
    TWaveFixture f(1024);
    f.D->Rate = 1024000; // bin width 1 kHz
    f.D->Samples = ExactBinSine(10);
    f.D->SetDisplayType(dtLinearSpectrum);
    f.D->SetRange(0, 1024);
    // Must follow the rate: zero takes a quarter of 1024000, hence the 256 kHz axis end below.
    f.D->SetMaxFrequency(0);
    f.D->Recalculate();
    const TPlaneData *d = f.D->FMultiGraphL->Planes(1)->Single();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Count, 512);
    EXPECT_NEAR(d->Values.Get(65), 10.24f, 1e-3); // 1.024 x A at bin 64 (index 65)
    for (int i = 1; i <= 512; ++i) {
        if (i != 65) {
            ASSERT_LT(d->Values.Get(i), 1e-3f) << i;
        }
    }
    EXPECT_NEAR(f.D->YMax(), 1.02 * 10.24, 1e-3);
    EXPECT_NEAR(f.D->YMin(), -0.02 * 10.24, 1e-3);
    EXPECT_FLOAT_EQ(f.D->XMin(), 0);
    EXPECT_FLOAT_EQ(f.D->XMax(), 256); // fs/4 in kHz
    // Bin k at (k + 0.5) fs / N: index 65 maps to 64.5 kHz.
    float i1 = 0, i2 = 0;
    f.D->FMultiGraphL->MapRange(false, 64.5f, 0, i1, i2);
    EXPECT_NEAR(i1, 65, 1e-3);

    // An impulse has a flat magnitude of 2.048 / N times its height.
    std::fill(f.D->Samples.begin(), f.D->Samples.end(), 0.0f);
    f.D->Samples[0] = 100;
    f.D->Recalculate();
    d = f.D->FMultiGraphL->Planes(1)->Single();
    for (int i = 1; i <= 512; ++i) {
        ASSERT_NEAR(d->Values.Get(i), 100 * 2.048 / 1024, 1e-5) << i;
    }
}

TEST_F(WaveDiagramTest, DecibelSpectrumRangesFollowThePeak)
{
    struct TCase {
        double PeakDb, WantMin, WantMax;
    };
    // The top lies 5 % of the distance from floor to peak above the peak: 100 + 0.05 * 70 = 103.5,
    // and 40 + 0.05 * 61 = 43.05. The floor is 70 dB under the first peak but only 61 under the
    // second.
    const TCase cases[] = {{100, 30, 103.5}, {40, -21, 43.05}};
    for (const TCase &c : cases) {
        TWaveFixture f(1024);
        // 20 log10(1.024 A) + 60 = peak.
        f.D->Samples = ExactBinSine(std::pow(10.0, (c.PeakDb - 60) / 20) / 1.024);
        f.D->SetDisplayType(dtDecibelSpectrum);
        f.D->SetRange(0, 1024);
        f.D->Recalculate();
        EXPECT_NEAR(f.D->FixedScale, c.PeakDb, 1e-3);
        EXPECT_NEAR(f.D->YMin(), c.WantMin, 1e-3) << c.PeakDb;
        EXPECT_NEAR(f.D->YMax(), c.WantMax, 1e-3) << c.PeakDb;
        EXPECT_EQ(f.D->YAxisTitle(), "Amplitude [dB]");
    }
}

TEST_F(WaveDiagramTest, SignalPaintsWithinTwelvePixelsOfTheFrame)
{
    TWaveFixture f(2000, 500, 300);
    for (size_t i = 0; i < 2000; ++i)
        f.D->Samples[i] = (i / 100) % 2 ? 40.0f : -40.0f;
    f.D->SetRange(0, 2000);
    f.D->Recalculate();
    NoGrid(*f.D);
    const TShot s = Shoot(*f.D, f.D->size(), {{0, 40}, {0, -40}});
    auto green = [](QRgb c) { return qGreen(c) >= 100 && qRed(c) < 80 && qBlue(c) < 80; };
    int top = -1, bottom = -1;
    // Rows run from top to bottom, so the first match fixes the top edge and the last one the
    // bottom edge.
    for (int y = s.Inner.Top; y < s.Inner.Bottom; ++y) {
        for (int x = s.Inner.Left; x < s.Inner.Right; ++x) {
            if (!green(s.Image.pixel(x, y)))
                continue;
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    ASSERT_GE(top, 0);
    EXPECT_NEAR(top, s.Points[0].y, 1);
    EXPECT_NEAR(bottom, s.Points[1].y, 1);
    // Checking for 10 leaves two of the twelve pixels for line width and rounding.
    EXPECT_GE(top - s.Inner.Top, 10);
    EXPECT_GE(s.Inner.Bottom - bottom, 10);
}

TEST_F(WaveDiagramTest, WiderLabelsRebinTheSignalForTheNewPlotWidth)
{
    TWaveFixture f(5000, 600, 300);
    for (size_t i = 0; i < f.D->Samples.size(); ++i)
        f.D->Samples[i] = static_cast<float>(-0.5060 + 0.0004 * std::sin(double(i) * 0.01)); // labels "-0.50620"
    f.D->SetDisplayType(dtSignal);
    f.D->SetRange(0, 5000);
    f.Host.resize(620, 320);
    f.Host.show();
    f.D->Recalculate();
    // Bins were laid out for the plot width before the long labels were measured. Processing
    // events lets the margin grow, after which the bin count must match the narrower plot again.
    const int before = f.D->BinCount;
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_LT(f.D->PlotRect.Width(), before); // the left margin grew
    EXPECT_EQ(f.D->BinCount, f.D->PlotRect.Width());
}

} // namespace
