#include "dsp/hitfeatures.h"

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

TTimeHitFeatures TimeHitFeatures(std::span<const std::int16_t> raw, float scale, float offset,
                                 std::int32_t sampleRate, float thresholdmV)
{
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
    double squares = 0.0;
    for (const std::int16_t sample : raw) {
        const double v = static_cast<double>(scale) * (static_cast<double>(sample) + static_cast<double>(offset));
        squares += v * v;
    }
    return static_cast<float>(std::sqrt(squares / static_cast<double>(raw.size())));
}
