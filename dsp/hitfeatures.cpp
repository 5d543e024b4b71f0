#include "dsp/hitfeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

TSpectralHitFeatures SpectralHitFeatures(std::span<const float> p, float binkHz, float cutLimit, float peakFrequency,
                                         const TPartialPowerBands &bands)
{
    TSpectralHitFeatures result;
    const bool cut = cutLimit > 0.0f;
    double sum = 0.0, weighted = 0.0, power = 0.0;
    std::array<double, PartialPowerBands> bandPower{};
    for (std::size_t k = 0; k < p.size(); ++k) {
        const float v = p[k];
        if (cut && !(v > cutLimit))
            continue;
        const double magnitude = v;
        const double f = (static_cast<double>(k) + 0.5) * static_cast<double>(binkHz);
        sum += magnitude;
        weighted += f * magnitude;
        const double squared = magnitude * magnitude;
        power += squared;
        for (std::size_t b = 0; b < PartialPowerBands; ++b)
            if (f >= static_cast<double>(bands[b].LowerkHz) && f < static_cast<double>(bands[b].UpperkHz))
                bandPower[b] += squared;
    }
    if (sum > 0.0)
        result.FrequencyCentroid = static_cast<float>(weighted / sum);
    result.WeightedPeakFrequency = static_cast<float>(
        std::sqrt(static_cast<double>(peakFrequency) * static_cast<double>(result.FrequencyCentroid)));
    if (power > 0.0)
        for (std::size_t b = 0; b < PartialPowerBands; ++b)
            result.PartialPower[b] = static_cast<float>(100.0 * bandPower[b] / power);
    return result;
}

namespace {
// The features from the magnitudes in sample steps: largest and where, the first and last step at
// or above the threshold, the rises to it and the sum of the squared steps in between.
struct TStepScan {
    std::int32_t Largest = 0;
    std::size_t LargestAt = 0;
    std::size_t First = 0, Last = 0;
    bool Reached = false;
    double Counts = 0.0;
    double Squares = 0.0; // of the steps from First to Last
};

// The usual case, an offset of whole steps: |v| = |scale| * |raw + offset| exactly in double
// (24 by 17 bits), so comparing whole steps with the smallest one that reaches the threshold
// gives the same crossings as comparing millivolts. Each pass is a plain reduction or search
// that the compiler turns into vector code; one loop doing all at once is several times slower,
// since its chains of conditional moves run sample by sample.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline TStepScan ScanStepsBody(std::span<const std::int16_t> raw, std::int32_t offset, std::int64_t reaching)
{
    TStepScan scan;
    const std::int16_t *x = raw.data();
    const std::size_t n = raw.size();
    const auto step = [x, offset](std::size_t k) { return std::abs(std::int32_t{x[k]} + offset); };
    std::int32_t largest = 0;
    for (std::size_t k = 0; k < n; ++k)
        largest = std::max(largest, step(k));
    scan.Largest = largest;
    if (largest > 0)
        while (step(scan.LargestAt) != largest)
            ++scan.LargestAt;
    if (largest < reaching)
        return scan;
    std::size_t first = 0, last = n - 1;
    while (step(first) < reaching)
        ++first;
    while (step(last) < reaching)
        --last;
    // Rises after the first crossing: a step at or above the threshold after one below it. In
    // 32 bits, which the vector units take eight at a time (reaching is at most the largest step).
    const auto m = static_cast<std::int32_t>(reaching);
    std::int32_t rises = 1;
    const std::size_t end = last + 1;
    for (std::size_t k = first + 1; k < end; ++k)
        rises += static_cast<std::int32_t>(step(k) >= m) & static_cast<std::int32_t>(step(k - 1) < m);
    std::int64_t squares = 0; // at most 2^22 samples of 2^34: no overflow
    for (std::size_t k = first; k < end; ++k) {
        const std::int64_t a = step(k);
        squares += a * a;
    }
    scan.Reached = true;
    scan.First = first;
    scan.Last = last;
    scan.Counts = static_cast<double>(rises);
    scan.Squares = static_cast<double>(squares);
    return scan;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Eight or sixteen steps at a time where the processor has AVX2. Chosen at the first call rather
// than by the loader: a resolver run during relocation would run before a sanitizer's runtime is
// set up.
__attribute__((target("avx2"))) TStepScan ScanStepsAvx2(std::span<const std::int16_t> raw, std::int32_t offset,
                                                        std::int64_t reaching)
{
    return ScanStepsBody(raw, offset, reaching);
}

TStepScan ScanSteps(std::span<const std::int16_t> raw, std::int32_t offset, std::int64_t reaching)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? ScanStepsAvx2(raw, offset, reaching) : ScanStepsBody(raw, offset, reaching);
}
#else
TStepScan ScanSteps(std::span<const std::int16_t> raw, std::int32_t offset, std::int64_t reaching)
{
    return ScanStepsBody(raw, offset, reaching);
}
#endif
} // namespace

TTimeHitFeatures TimeHitFeatures(std::span<const std::int16_t> raw, float scale, float offset,
                                 std::int32_t sampleRate, float thresholdmV)
{
    const double stepmV = std::abs(static_cast<double>(scale));
    if (offset == std::trunc(offset) && std::abs(offset) <= 65536.0f && stepmV > 0.0 && std::isfinite(stepmV) &&
        raw.size() <= (std::size_t{1} << 22)) {
        const double threshold = thresholdmV;
        // The smallest whole step whose millivolts reach the threshold; none for a threshold of
        // 0 or less (nothing counts as reaching it, as below) or beyond any sample.
        constexpr std::int64_t Never = std::int64_t{1} << 40;
        std::int64_t reaching = Never;
        if (threshold > 0.0 && threshold / stepmV < 200000.0) {
            reaching = static_cast<std::int64_t>(std::ceil(threshold / stepmV));
            while (reaching > 1 && static_cast<double>(reaching - 1) * stepmV >= threshold)
                --reaching;
            while (static_cast<double>(reaching) * stepmV < threshold)
                ++reaching;
        }
        const TStepScan scan = ScanSteps(raw, static_cast<std::int32_t>(offset), reaching);
        TTimeHitFeatures result;
        if (scan.Largest > 0)
            result.PeakAmplitude = static_cast<float>(20.0 * std::log10(stepmV * scan.Largest / 0.001));
        if (!scan.Reached || sampleRate <= 0)
            return result;
        const double rate = sampleRate;
        result.Energy = static_cast<float>(scan.Squares * stepmV * stepmV * 1e8 / rate);
        result.RiseTime = static_cast<float>(static_cast<double>(scan.LargestAt - scan.First) * 1e6 / rate);
        result.Duration = static_cast<float>(static_cast<double>(scan.Last - scan.First) * 1e6 / rate);
        result.Counts = static_cast<float>(scan.Counts);
        return result;
    }
    TTimeHitFeatures result;
    const double s = scale, o = offset, threshold = thresholdmV;
    const auto magnitude = [&](std::size_t k) { return std::abs(s * (static_cast<double>(raw[k]) + o)); };
    double largest = 0.0;
    std::size_t largestAt = 0;
    std::size_t first = raw.size(), last = 0;
    double counts = 0.0;
    bool above = false;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const double v = magnitude(k);
        if (v > largest) {
            largest = v;
            largestAt = k;
        }
        const bool reaches = threshold > 0.0 && v >= threshold;
        if (reaches) {
            if (first == raw.size())
                first = k;
            last = k;
            if (!above)
                counts += 1.0;
        }
        above = reaches;
    }
    // 1 µV is 0 dB; a set of zeros has no level, and 0 says so without an infinity in the file.
    if (largest > 0.0)
        result.PeakAmplitude = static_cast<float>(20.0 * std::log10(largest / 0.001));
    if (first == raw.size() || sampleRate <= 0)
        return result;
    const double rate = sampleRate;
    double squares = 0.0;
    for (std::size_t k = first; k <= last; ++k) {
        const double v = magnitude(k);
        squares += v * v;
    }
    // (v / 1000)^2 V^2 * (1 / rate) s / 10 kOhm, in aJ (1e18): v^2 * 1e8 / rate with v in mV.
    result.Energy = static_cast<float>(squares * 1e8 / rate);
    result.RiseTime = static_cast<float>(static_cast<double>(largestAt - first) * 1e6 / rate);
    result.Duration = static_cast<float>(static_cast<double>(last - first) * 1e6 / rate);
    result.Counts = static_cast<float>(counts);
    return result;
}

float WindowRMS(std::span<const std::int16_t> raw, float scale, float offset)
{
    if (raw.empty())
        return 0.0f;
    if (offset == std::trunc(offset) && std::abs(offset) <= 65536.0f && raw.size() <= (std::size_t{1} << 22)) {
        // Whole steps: an exact integer sum, which the compiler takes several samples at a time.
        const auto whole = static_cast<std::int64_t>(offset);
        std::int64_t steps = 0;
        for (const std::int16_t sample : raw) {
            const std::int64_t v = sample + whole;
            steps += v * v;
        }
        const double stepmV = scale;
        return static_cast<float>(
            std::sqrt(static_cast<double>(steps) * stepmV * stepmV / static_cast<double>(raw.size())));
    }
    double squares = 0.0;
    for (const std::int16_t sample : raw) {
        const double v = static_cast<double>(scale) * (static_cast<double>(sample) + static_cast<double>(offset));
        squares += v * v;
    }
    return static_cast<float>(std::sqrt(squares / static_cast<double>(raw.size())));
}
