// The numbers behind the Features window's views: b-value against samples of a known law,
// histograms and cumulative curves against counts made by hand.
#include "app/featureviews.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "app/featureset.h"

namespace {
// Amplitudes of hits whose number above A falls as 10^(-b A/20), from fromdB on and, with a
// finite todB, cut there.
std::vector<float> ExponentialAmplitudes(double b, double fromdB, double todB, int n, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double beta = b * std::log(10.0);
    const double w = (todB - fromdB) / 20;
    const double keep = std::isfinite(todB) ? -std::expm1(-beta * w) : 1.0; // share below the cut
    std::vector<float> a;
    for (int i = 0; i < n; ++i) {
        const double u = uniform(random) * keep;
        a.push_back(float(fromdB + 20 * -std::log1p(-u) / beta));
    }
    return a;
}
} // namespace

TEST(BValue, MaximumLikelihoodFindsTheLawOfTheSampleWithinItsStandardError)
{
    struct TCase {
        double B, From, To;
        int N;
    };
    const double open = std::numeric_limits<double>::infinity();
    for (const TCase c : {TCase{1.0, 40, open, 4000}, TCase{1.6, 45, open, 800}, TCase{0.8, 40, 80, 3000},
                          TCase{1.2, 35, 70, 20000}}) {
        SCOPED_TRACE(testing::Message() << "b " << c.B << " from " << c.From << " to " << c.To);
        std::vector<float> a = ExponentialAmplitudes(c.B, c.From, c.To, c.N, 7);
        // Hits below the range and beyond it do not count.
        a.push_back(float(c.From - 3));
        a.push_back(std::nanf(""));
        if (std::isfinite(c.To))
            a.push_back(float(c.To + 1));
        const std::optional<TBValueFit> fit = BValueOf(a, c.From, c.To);
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->Hits, c.N);
        EXPECT_NEAR(fit->B, c.B, 2 * fit->StandardError);
        // The error shrinks as 1/√N: Aki's b/√N for the open range.
        if (!std::isfinite(c.To)) {
            EXPECT_DOUBLE_EQ(fit->StandardError, fit->B / std::sqrt(double(c.N)));
        }
        EXPECT_LT(fit->StandardError, 0.1 * c.B);
    }
}

TEST(BValue, NoEstimateWithoutAFall)
{
    const std::vector<float> one{50.0f};
    EXPECT_FALSE(BValueOf(one, 40));
    const std::vector<float> atFrom{40.0f, 40.0f, 40.0f};
    EXPECT_FALSE(BValueOf(atFrom, 40));
    // Hits crowding the top of a bounded range rise rather than fall.
    const std::vector<float> high{79.0f, 78.0f, 79.5f};
    EXPECT_FALSE(BValueOf(high, 40, 80));
}

TEST(FeatureHistogram, CountsPerBinAndChannelAsCountedByHand)
{
    TFeatureHistogram amplitude(FeatureCodePeakAmplitude);
    // 1 dB bins [k, k + 1): 40.0 and 40.99 share one, 41.0 starts the next.
    for (const auto &[channel, value] : std::vector<std::pair<int, float>>{
             {1, 40.0f}, {1, 40.99f}, {2, 41.0f}, {2, 45.5f}, {1, 45.2f}, {3, -200.0f}, {3, std::nanf("")}})
        amplitude.Add(channel, value);
    const int b40 = amplitude.BinOf(40.0);
    EXPECT_EQ(amplitude.BinLow(b40), 40.0);
    EXPECT_EQ(amplitude.BinHigh(b40), 41.0);
    const std::vector<std::int64_t> all = amplitude.Counts();
    EXPECT_EQ(all[size_t(b40)], 2);
    EXPECT_EQ(all[size_t(b40 + 1)], 1);
    EXPECT_EQ(all[size_t(b40 + 5)], 2);
    EXPECT_EQ(amplitude.Total(), 5);
    EXPECT_EQ(amplitude.Outside(), 2);
    EXPECT_EQ(amplitude.OccupiedBins(), std::make_pair(b40, b40 + 5));
    const std::vector<std::int64_t> second = amplitude.Counts([](int c) { return c == 2; });
    EXPECT_EQ(second[size_t(b40)], 0);
    EXPECT_EQ(second[size_t(b40 + 1)], 1);
    EXPECT_EQ(second[size_t(b40 + 5)], 1);
    EXPECT_EQ(AtOrAbove(all)[size_t(b40)], 5);
    EXPECT_EQ(AtOrAbove(all)[size_t(b40 + 1)], 3);
    EXPECT_EQ(AtOrAbove(all)[size_t(b40 + 2)], 2);

    // Energy: twenty bins a decade; 0 has no place on a logarithmic axis.
    TFeatureHistogram energy(FeatureCodeEnergy);
    EXPECT_TRUE(energy.Logarithmic());
    for (const float v : {1.0f, 1.1f, 1.13f, 10.0f, 0.0f, -1.0f})
        energy.Add(1, v);
    const int one = energy.BinOf(1.0);
    EXPECT_DOUBLE_EQ(energy.BinLow(one), 1.0);
    EXPECT_NEAR(energy.BinHigh(one), std::pow(10.0, 0.05), 1e-12);
    EXPECT_EQ(energy.Counts()[size_t(one)], 2);     // 1.0 and 1.1 < 1.122
    EXPECT_EQ(energy.Counts()[size_t(one + 1)], 1); // 1.13
    EXPECT_EQ(energy.BinOf(10.0), one + 20);
    EXPECT_EQ(energy.Outside(), 2);

    TFeatureHistogram frequency(FeatureCodeMedian);
    frequency.Add(1, 150.0f);
    frequency.Add(1, 149.999f);
    EXPECT_EQ(frequency.Counts()[150], 1);
    EXPECT_EQ(frequency.Counts()[149], 1);
}

TEST(SlidingBValue, FollowsAChangeOfTheLawOverTime)
{
    const std::vector<float> before = ExponentialAmplitudes(1.5, 40, std::numeric_limits<double>::infinity(), 3000, 1);
    const std::vector<float> after = ExponentialAmplitudes(0.7, 40, std::numeric_limits<double>::infinity(), 3000, 2);
    TSlidingBValue sliding(500, 40);
    double t = 0;
    for (const float a : before)
        sliding.Add(t += 0.01, a);
    sliding.Add(t, 20.0f); // below the range: passes by
    const size_t early = sliding.Points().size();
    // A point at the 500th hit and after every 25th from then on.
    EXPECT_EQ(early, size_t(1 + (3000 - 500) / 25));
    EXPECT_NEAR(sliding.Points().back().B, 1.5, 3 * sliding.Points().back().StandardError);
    for (const float a : after)
        sliding.Add(t += 0.01, a);
    EXPECT_NEAR(sliding.Points().back().B, 0.7, 3 * sliding.Points().back().StandardError);
    // The last point is the estimate over the last 500 hits.
    const std::vector<float> last(after.end() - 500, after.end());
    EXPECT_NEAR(sliding.Points().back().B, BValueOf(last, 40)->B, 1e-4);
    EXPECT_DOUBLE_EQ(sliding.Points().back().Seconds, t);
}

TEST(CumulativeSeries, CurvesEndAtTheTotalsAndStayExactWhenBinsMerge)
{
    TCumulativeSeries series;
    // Hits at 0.5 ms steps over 10 s: bins of 1 ms must double twice to hold them.
    double energy = 0, counts = 0;
    for (int i = 0; i < 20000; ++i) {
        const int channel = 1 + i % 3;
        series.Add(channel, i * 0.0005, 2.5, channel);
        energy += 2.5;
        counts += channel;
    }
    EXPECT_LE(series.UsedBins(), TCumulativeSeries::MaxBins);
    EXPECT_DOUBLE_EQ(series.BinWidth(), 0.004);
    const auto all = [](int) { return true; };
    EXPECT_DOUBLE_EQ(series.Curve(TCumulativeSeries::Hits, all).back(), 20000);
    EXPECT_DOUBLE_EQ(series.Curve(TCumulativeSeries::Energy, all).back(), energy);
    EXPECT_DOUBLE_EQ(series.Curve(TCumulativeSeries::Counts, all).back(), counts);
    // At the end of bin k (time 4 ms (k + 1)) the hits before it: 8 per bin.
    const std::vector<double> hits = series.Curve(TCumulativeSeries::Hits, all);
    EXPECT_EQ(hits[0], 8);
    EXPECT_EQ(hits[99], 800);
    const std::vector<double> channel2 = series.Curve(TCumulativeSeries::Counts, [](int c) { return c == 2; });
    EXPECT_DOUBLE_EQ(channel2.back(), 2.0 * 6667);
    EXPECT_EQ(series.ChannelList(), (std::vector<int>{1, 2, 3}));
}
