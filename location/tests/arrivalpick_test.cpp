#include "location/arrivalpick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
// Quiet samples of small deterministic noise, then from onset a burst that starts at once.
std::vector<std::int16_t> Burst(int length, int onset, double noise, double amplitude, std::uint32_t seed = 7)
{
    std::vector<std::int16_t> x(static_cast<std::size_t>(length));
    std::uint32_t state = seed;
    for (int i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        const double n = noise * ((static_cast<double>(state >> 8) / 16777216.0) * 2.0 - 1.0);
        double s = 0.0;
        if (i >= onset) {
            const double t = i - onset;
            s = amplitude * std::exp(-t / 300.0) * std::sin(2.0 * M_PI * 0.02 * (t + 0.5) + 0.3);
        }
        x[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(n + s));
    }
    return x;
}

TEST(ArrivalPick, AICFindsTheOnsetOfBurstsOfEveryStrength)
{
    struct TCase {
        int Onset;
        double Noise;
        double Amplitude;
    };
    const TCase cases[] = {{40, 0.0, 1000.0}, {100, 20.0, 4000.0}, {200, 20.0, 300.0}, {17, 10.0, 2000.0}, {350, 30.0, 800.0}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Onset);
        const auto x = Burst(PickSamplesBefore + PickSamplesAfter, c.Onset, c.Noise, c.Amplitude);
        const auto onset = AICOnset(x);
        ASSERT_TRUE(onset.has_value());
        EXPECT_NEAR(*onset, c.Onset, 1.0);
    }
    EXPECT_FALSE(AICOnset(std::vector<std::int16_t>(2 * AICMinimumSide - 1, 5)).has_value());
}

TEST(ArrivalPick, ThresholdCrossingIsInterpolatedBetweenSamples)
{
    // Magnitudes 0, 1, 2, ... mV at scale 0.5: 2.5 mV is reached halfway from sample 2 to 3.
    const std::vector<std::int16_t> ramp{0, -2, 4, -6, 8, 10};
    EXPECT_DOUBLE_EQ(*ThresholdOnset(ramp, 0.5f, 0.0f, 2.5f), 2.5);
    EXPECT_DOUBLE_EQ(*ThresholdOnset(ramp, 0.5f, 0.0f, 0.25f), 0.25);
    EXPECT_DOUBLE_EQ(*ThresholdOnset(ramp, 0.5f, 0.0f, 5.0f), 5.0);
    EXPECT_DOUBLE_EQ(*ThresholdOnset(std::vector<std::int16_t>{-4, 0}, 0.5f, 0.0f, 1.0f), 0.0);
    EXPECT_FALSE(ThresholdOnset(ramp, 0.5f, 0.0f, 5.01f).has_value());
    // The offset moves the zero: raw -2 with offset +2 is 0 mV.
    EXPECT_DOUBLE_EQ(*ThresholdOnset(std::vector<std::int16_t>{-2, -2, 2}, 1.0f, 2.0f, 2.0f), 1.5);
}

TEST(ArrivalPick, PicksAreRelativeToTheTriggerAndFallBackWhenTheSetIsTooShort)
{
    // 300 samples read from sample 44 of the set; the trigger sample at 300 in the set (256 into
    // what was read), the wave from set sample 290.
    const auto x = Burst(300, 290 - 44, 0.0, 3000.0);
    const std::span<const std::int16_t> read(x);
    EXPECT_DOUBLE_EQ(*PickArrival(TPickMethod::Trigger, read, 44, 300, 1.0f, 0.0f, 0.0f), 0.0);
    EXPECT_NEAR(*PickArrival(TPickMethod::AIC, read, 44, 300, 1.0f, 0.0f, 0.0f), -10.0, 1.0);
    const auto threshold = PickArrival(TPickMethod::Threshold, read, 44, 300, 1.0f, 0.0f, 100.0f);
    ASSERT_TRUE(threshold.has_value());
    // The burst's first sample is already above 100 mV: the crossing lies before it.
    EXPECT_GT(*threshold, -11.0);
    EXPECT_LT(*threshold, -10.0);
    // Too few samples before the trigger for the AIC, none reaching the threshold, a trigger
    // outside what was read: nothing, the caller takes the trigger time.
    EXPECT_FALSE(PickArrival(TPickMethod::AIC, read, 44, 44 + AICMinimumSide - 1, 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(PickArrival(TPickMethod::AIC, read, 44, 44 + 300 - AICMinimumSide + 1, 1.0f, 0.0f, 0.0f));
    EXPECT_FALSE(PickArrival(TPickMethod::Threshold, read, 44, 300, 1.0f, 0.0f, 5000.0f));
    EXPECT_FALSE(PickArrival(TPickMethod::Trigger, read, 44, 40, 1.0f, 0.0f, 0.0f));
}

TEST(ArrivalPick, ReadRangeAndAmplitude)
{
    struct TCase {
        std::int32_t Pretrigger, Samples, First, Count;
    };
    const TCase cases[] = {{256, 2048, 0, 2048}, {1024, 8192, 768, 4096}, {100, 2048, 0, 2048},
                           {0, 64, 0, 64},       {64, 64, 0, 0},          {-1, 64, 0, 0}};
    for (const TCase &c : cases) {
        const TPickRange range = PickReadRange(c.Pretrigger, c.Samples);
        EXPECT_EQ(range.First, c.First) << c.Pretrigger;
        EXPECT_EQ(range.Count, c.Count) << c.Pretrigger;
    }
    const std::vector<std::int16_t> x{3, -10, 7};
    EXPECT_FLOAT_EQ(PeakMagnitudemV(x, 0.5f, 0.0f), 5.0f);
    EXPECT_FLOAT_EQ(PeakMagnitudemV(x, 0.5f, 4.0f), 5.5f);
    EXPECT_NEAR(AmplitudedB(1.0f), 60.0, 1e-12); // 1 mV = 1000 µV
    EXPECT_EQ(AmplitudedB(0.0f), 0.0);
}
} // namespace
