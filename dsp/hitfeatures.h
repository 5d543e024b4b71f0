#pragma once
// The per-hit features beyond the median and the peak frequency: those of the magnitude
// spectrum (centroid, weighted peak, partial powers), those of the whole set in the time domain
// (amplitude, energy, rise time, duration, counts) and the RMS of the window.
//
// Pure functions on buffers the caller owns; nothing is allocated. Sums are formed in double
// precision and each result is rounded once to a float, as it is stored.
#include <array>
#include <cstdint>
#include <span>

// A frequency band [LowerkHz, UpperkHz) of a partial power.
struct TFrequencyBand {
    float LowerkHz = 0.0f;
    float UpperkHz = 0.0f;
    bool operator==(const TFrequencyBand &) const = default;
};
inline constexpr std::size_t PartialPowerBands = 4;
using TPartialPowerBands = std::array<TFrequencyBand, PartialPowerBands>;

struct TSpectralHitFeatures {
    float FrequencyCentroid = 0.0f;     // kHz
    float WeightedPeakFrequency = 0.0f; // kHz
    std::array<float, PartialPowerBands> PartialPower{}; // % of the power of the bins kept
};

// p[0 .. H-1]: the magnitude spectrum; bin k lies at f_k = (k + 0.5) * binkHz. A bin counts only
// when cutLimit is not above 0 or p[k] > cutLimit (the cut-off's rule, so a spectrum whose cut
// bins are already 0 gives the same). peakFrequency is the run's peak frequency in kHz.
// Centroid and partial powers are 0 when no power is left.
TSpectralHitFeatures SpectralHitFeatures(std::span<const float> p, float binkHz, float cutLimit, float peakFrequency,
                                         const TPartialPowerBands &bands);

struct TTimeHitFeatures {
    float PeakAmplitude = 0.0f; // dB re 1 µV; 0 for a set of zeros
    float Energy = 0.0f;        // aJ: from the first to the last sample at or above the threshold
    float RiseTime = 0.0f;      // µs: first sample at or above the threshold to the largest
    float Duration = 0.0f;      // µs: first to last sample at or above the threshold
    float Counts = 0.0f;        // rises from below the threshold to at or above it, the first included
};

// The time features of a whole set of raw samples: v = scale * (raw + offset) in mV. A set that
// never reaches thresholdmV gives 0 for all but the amplitude. A hit that is still at or above
// the threshold at the set's last sample ends there: duration and energy then cover only what
// the set holds.
TTimeHitFeatures TimeHitFeatures(std::span<const std::int16_t> raw, float scale, float offset,
                                 std::int32_t sampleRate, float thresholdmV);

// sqrt(mean of v^2) in mV over the samples given (the run's window, before the Hamming window);
// 0 for none.
float WindowRMS(std::span<const std::int16_t> raw, float scale, float offset);
