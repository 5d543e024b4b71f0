#pragma once
// Arrival times of hits: where in a set the wave arrived, as a sample position relative to the
// set's trigger sample. Pure functions on the samples that a location reads of each set.
//
// What a location reads of a set (PickReadRange): from PickSamplesBefore samples before the
// trigger sample (or the set's first sample, when the pretrigger is shorter) up to the set's end,
// at most PickReadSamples samples in all. Within that:
// - trigger:   the trigger sample itself; nothing is looked at.
// - threshold: the first sample, from the start of the read samples on, whose magnitude reaches
//              the threshold; the crossing is placed between it and the sample before by linear
//              interpolation of the magnitudes.
// - aic:       the samples from PickSamplesBefore before the trigger sample to PickSamplesAfter
//              after it (clipped to the read samples); the arrival is the minimum of the Akaike
//              information criterion, placed between samples by a parabola through its neighbours.
// The peak amplitude is the largest magnitude of all the read samples.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum class TPickMethod : std::uint8_t { Trigger, Threshold, AIC };

// "trigger", "threshold", "aic".
const char *PickMethodName(TPickMethod method);
bool ParsePickMethod(std::string_view text, TPickMethod &method);

inline constexpr int PickSamplesBefore = 256;
inline constexpr int PickSamplesAfter = 128;
inline constexpr int PickReadSamples = 4096;
// The AIC needs this many samples on each side of the trigger sample, or the set falls back.
inline constexpr int AICMinimumSide = 16;

// The samples read of a set of samplesPerSet samples whose trigger sample is at pretrigger:
// First (from the set's start) and Count; Count 0 when the trigger sample lies outside the set.
struct TPickRange {
    std::int32_t First = 0;
    std::int32_t Count = 0;
};
TPickRange PickReadRange(std::int32_t pretrigger, std::int32_t samplesPerSet);

// Maeda's AIC picker on x[0 .. n-1] (at most PickSamplesBefore + PickSamplesAfter of them):
// AIC(k) = k log var(x[0..k-1]) + (n-k-1) log var(x[k..n-1]) for k = 2 ... n-2, from running
// sums. Returns the k of the minimum, the first sample of the wave, moved within +-0.5 sample to
// the vertex of the parabola through AIC(k-1), AIC(k), AIC(k+1); nothing for fewer than
// 2 * AICMinimumSide samples. Ties go to the earliest k.
std::optional<double> AICOnset(std::span<const std::int16_t> x);
// The first crossing of thresholdmV by |scale * (x + offset)|, at a fractional sample position
// (x[i-1] below, x[i] at or above: i - 1 + the linear fraction; i = 0 gives 0). Nothing when no
// sample reaches it.
std::optional<double> ThresholdOnset(std::span<const std::int16_t> x, float scale, float offset, float thresholdmV);
// Largest |scale * (x + offset)| in mV.
float PeakMagnitudemV(std::span<const std::int16_t> x, float scale, float offset);
// 20 log10 of a magnitude in µV (dB re 1 µV); 0 for 0.
double AmplitudedB(float peakmV);

// The arrival of one hit from the samples read of its set (PickReadRange): samples[0] is sample
// range.First of the set, the trigger sample is at pretrigger. Returns the arrival in samples
// relative to the trigger sample, or nothing when the set is too short for the pick (then the
// trigger time is used, and counted) or no sample reaches the threshold.
std::optional<double> PickArrival(TPickMethod method, std::span<const std::int16_t> samples, std::int32_t first,
                                  std::int32_t pretrigger, float scale, float offset, float thresholdmV);
