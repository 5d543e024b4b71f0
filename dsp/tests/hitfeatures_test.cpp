// The per-hit features worked by hand: spectra and sample series small enough to add up on
// paper, each with the values its definition gives.
#include "dsp/hitfeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {
constexpr TPartialPowerBands Bands{{{0.0f, 150.0f}, {150.0f, 300.0f}, {300.0f, 450.0f}, {450.0f, 1000.0f}}};

TEST(SpectralHitFeatures, HandWorkedSpectra)
{
    // Bins at 50, 150, 250 and 350 kHz (spacing 100 kHz).
    struct TCase {
        const char *name;
        std::vector<float> p;
        float cutLimit;
        float peak;
        float centroid;
        std::array<float, 4> partial;
    } cases[] = {
        // (150 * 2 + 350 * 1) / 3; powers 4 and 1 of 5.
        {"two bins", {0.0f, 2.0f, 0.0f, 1.0f}, 0.0f, 150.0f, 650.0f / 3.0f, {0.0f, 80.0f, 20.0f, 0.0f}},
        // The cut-off keeps only bins above 1: the bin of 1 goes, the peak stays where it was.
        {"cut-off", {0.0f, 2.0f, 0.0f, 1.0f}, 1.0f, 150.0f, 150.0f, {0.0f, 100.0f, 0.0f, 0.0f}},
        // Bins already zeroed by the cut-off give the same.
        {"already cut", {0.0f, 2.0f, 0.0f, 0.0f}, 1.0f, 150.0f, 150.0f, {0.0f, 100.0f, 0.0f, 0.0f}},
        {"all zero", {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 50.0f, 0.0f, {0.0f, 0.0f, 0.0f, 0.0f}},
        // A lower band limit belongs to its band, an upper one does not: 150 kHz is in band 2.
        {"band edges", {1.0f, 1.0f, 0.0f, 0.0f}, 0.0f, 50.0f, 100.0f, {50.0f, 50.0f, 0.0f, 0.0f}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TSpectralHitFeatures f = SpectralHitFeatures(c.p, 100.0f, c.cutLimit, c.peak, Bands);
        EXPECT_FLOAT_EQ(f.FrequencyCentroid, c.centroid);
        EXPECT_FLOAT_EQ(f.WeightedPeakFrequency, std::sqrt(c.peak * c.centroid));
        for (std::size_t b = 0; b < 4; ++b)
            EXPECT_FLOAT_EQ(f.PartialPower[b], c.partial[b]) << "band " << b + 1;
    }
}

TEST(TimeHitFeatures, HandWorkedSets)
{
    // 1 MHz: one sample is 1 µs. Scale 0.5 mV per step, threshold 1 mV unless said otherwise.
    struct TCase {
        const char *name;
        std::vector<std::int16_t> raw;
        float scale, offset, threshold;
        TTimeHitFeatures expected;
    } cases[] = {
        // mV: 0 0.5 1.5 -4 1 0 2 0.5 0 0. Crossings at 2, 3, 4, 6; the largest (4 mV) at 3; rises
        // from below at 2 and 6. Energy: (1.5² + 4² + 1² + 0² + 2²) * 1e8 / 1e6 = 2325 aJ.
        {"burst",
         {0, 1, 3, -8, 2, 0, 4, 1, 0, 0},
         0.5f, 0.0f, 1.0f,
         {static_cast<float>(20.0 * std::log10(4000.0)), 2325.0f, 1.0f, 4.0f, 2.0f}},
        // Above the threshold to the last sample: the hit ends with the set.
        {"to the end", {0, 0, 4, 4, 4}, 1.0f, 0.0f, 1.0f,
         {static_cast<float>(20.0 * std::log10(4000.0)), 4800.0f, 0.0f, 2.0f, 1.0f}},
        // Above from the first sample: that is the first crossing and counts.
        {"from the start", {3, 0, 3}, 1.0f, 0.0f, 1.0f,
         {static_cast<float>(20.0 * std::log10(3000.0)), 1800.0f, 0.0f, 2.0f, 2.0f}},
        // The offset is added before the scale: (raw + 1) * 2 mV.
        {"offset", {-1, 1, -1}, 2.0f, 1.0f, 3.0f,
         {static_cast<float>(20.0 * std::log10(4000.0)), 1600.0f, 0.0f, 0.0f, 1.0f}},
        // Never reaching the threshold: only the amplitude (0.5 mV) is left.
        {"below", {1, -1, 0}, 0.5f, 0.0f, 1.0f, {static_cast<float>(20.0 * std::log10(500.0)), 0, 0, 0, 0}},
        // An offset of a fraction of a step: mV -0.5 3.5 0.5 (no shortcut through whole steps).
        {"fractional offset", {-1, 3, 0}, 1.0f, 0.5f, 2.0f,
         {static_cast<float>(20.0 * std::log10(3500.0)), 1225.0f, 0.0f, 0.0f, 1.0f}},
        // A negative scale (an inverted input) gives the same magnitudes.
        {"negative scale", {0, 1, 3, -8, 2, 0, 4, 1, 0, 0}, -0.5f, 0.0f, 1.0f,
         {static_cast<float>(20.0 * std::log10(4000.0)), 2325.0f, 1.0f, 4.0f, 2.0f}},
        // A threshold between two steps: 1.2 mV needs 3 steps of 0.5 mV. Energy: 1.5² + 1² + 1.5².
        {"threshold between steps", {2, 3, 2, 3}, 0.5f, 0.0f, 1.2f,
         {static_cast<float>(20.0 * std::log10(1500.0)), 550.0f, 0.0f, 2.0f, 2.0f}},
        {"all zero", {0, 0, 0, 0}, 0.5f, 0.0f, 1.0f, {0, 0, 0, 0, 0}},
        {"empty", {}, 0.5f, 0.0f, 1.0f, {0, 0, 0, 0, 0}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TTimeHitFeatures f = TimeHitFeatures(c.raw, c.scale, c.offset, 1000000, c.threshold);
        EXPECT_FLOAT_EQ(f.PeakAmplitude, c.expected.PeakAmplitude);
        EXPECT_FLOAT_EQ(f.Energy, c.expected.Energy);
        EXPECT_FLOAT_EQ(f.RiseTime, c.expected.RiseTime);
        EXPECT_FLOAT_EQ(f.Duration, c.expected.Duration);
        EXPECT_FLOAT_EQ(f.Counts, c.expected.Counts);
    }
}

TEST(TimeHitFeatures, TimesFollowTheSampleRate)
{
    // The burst above at 10 MHz: a tenth of the times, a tenth of the energy.
    const std::vector<std::int16_t> raw{0, 1, 3, -8, 2, 0, 4, 1, 0, 0};
    const TTimeHitFeatures f = TimeHitFeatures(raw, 0.5f, 0.0f, 10000000, 1.0f);
    EXPECT_FLOAT_EQ(f.RiseTime, 0.1f);
    EXPECT_FLOAT_EQ(f.Duration, 0.4f);
    EXPECT_FLOAT_EQ(f.Energy, 232.5f);
}

TEST(WindowRMS, HandWorked)
{
    // mV 3, -4, 0, 0: sqrt(25 / 4).
    EXPECT_FLOAT_EQ(WindowRMS(std::vector<std::int16_t>{3, -4, 0, 0}, 1.0f, 0.0f), 2.5f);
    EXPECT_FLOAT_EQ(WindowRMS(std::vector<std::int16_t>{1, -3}, 0.5f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(WindowRMS(std::vector<std::int16_t>{}, 1.0f, 0.0f), 0.0f);
    // A fraction of a step as offset: mV 1.25, -0.75.
    EXPECT_FLOAT_EQ(WindowRMS(std::vector<std::int16_t>{1, -3}, 0.5f, 1.5f), static_cast<float>(std::sqrt((1.5625 + 0.5625) / 2)));
}
} // namespace

namespace {
TEST(TimeHitFeatures, WholeStepsGiveWhatTheDefinitionGives)
{
    // A decaying burst under noise, against the definition taken literally in double precision,
    // for thresholds on and between the steps of an uneven scale.
    std::vector<std::int16_t> raw(4096);
    std::uint32_t noise = 12345;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        noise = noise * 1664525u + 1013904223u;
        const double burst = k < 300 ? 0.0 : 9000.0 * std::exp(-double(k - 300) / 900.0) * std::sin(0.21 * double(k));
        raw[k] = static_cast<std::int16_t>(std::lround(burst + double(noise >> 24) - 128.0));
    }
    const float scale = 0.0476837158203125f * 1.37f;
    for (const float offset : {0.0f, -3.0f}) {
        for (const float threshold : {0.5f, 6.5f, 65.3f, 1000.0f}) {
            SCOPED_TRACE(std::to_string(offset) + " / " + std::to_string(threshold));
            double largest = 0, squares = 0, counts = 0;
            std::size_t at = 0, first = raw.size(), last = 0;
            bool above = false;
            for (std::size_t k = 0; k < raw.size(); ++k) {
                const double v = std::abs(double(scale) * (double(raw[k]) + double(offset)));
                if (v > largest) {
                    largest = v;
                    at = k;
                }
                const bool reaches = v >= double(threshold);
                if (reaches && first == raw.size())
                    first = k;
                if (reaches)
                    last = k;
                counts += reaches && !above;
                above = reaches;
            }
            for (std::size_t k = first; k <= last && first < raw.size(); ++k) {
                const double v = double(scale) * (double(raw[k]) + double(offset));
                squares += v * v;
            }
            const TTimeHitFeatures f = TimeHitFeatures(raw, scale, offset, 5000000, threshold);
            EXPECT_FLOAT_EQ(f.PeakAmplitude, float(20.0 * std::log10(largest / 0.001)));
            if (first == raw.size()) {
                EXPECT_EQ(f.Counts, 0.0f);
                continue;
            }
            EXPECT_FLOAT_EQ(f.Energy, float(squares * 1e8 / 5e6));
            EXPECT_EQ(f.RiseTime, float(double(at - first) * 1e6 / 5e6));
            EXPECT_EQ(f.Duration, float(double(last - first) * 1e6 / 5e6));
            EXPECT_EQ(f.Counts, float(counts));
        }
    }
}
} // namespace
