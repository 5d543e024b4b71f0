#include "location/arrivalpick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

const char *PickMethodName(TPickMethod method)
{
    switch (method) {
    case TPickMethod::Trigger: return "trigger";
    case TPickMethod::Threshold: return "threshold";
    case TPickMethod::AIC: return "aic";
    }
    return "aic";
}

bool ParsePickMethod(std::string_view text, TPickMethod &method)
{
    for (const TPickMethod m : {TPickMethod::Trigger, TPickMethod::Threshold, TPickMethod::AIC}) {
        if (text == PickMethodName(m)) {
            method = m;
            return true;
        }
    }
    return false;
}

TPickRange PickReadRange(std::int32_t pretrigger, std::int32_t samplesPerSet)
{
    TPickRange range;
    if (pretrigger < 0 || pretrigger >= samplesPerSet)
        return range;
    range.First = std::max(0, pretrigger - PickSamplesBefore);
    range.Count = std::min(samplesPerSet - range.First, PickReadSamples);
    return range;
}

namespace {
// The natural logarithm of a positive normal float to about 1e-7, in a form the compiler turns
// into vector code (glibc's logf is a call per value). The mantissa is taken into
// [sqrt(1/2), sqrt(2)), where the series of atanh converges within five terms.
__attribute__((always_inline)) inline float FastLog(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    std::int32_t exponent = static_cast<std::int32_t>(bits >> 23) - 127;
    std::uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float mantissa;
    std::memcpy(&mantissa, &mantissaBits, sizeof mantissa);
    const bool high = mantissa > 1.41421356f;
    mantissa = high ? mantissa * 0.5f : mantissa;
    exponent += high ? 1 : 0;
    const float t = (mantissa - 1.0f) / (mantissa + 1.0f);
    const float t2 = t * t;
    const float series = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
    return static_cast<float>(exponent) * 0.69314718f + series;
}
} // namespace

namespace {
constexpr std::size_t AICMaxSamples = PickSamplesBefore + PickSamplesAfter;
// 1 / k for every length k of the quiet part, and 1 / (AICMaxSamples - j) for the wave's: both
// read forwards in the loop over the splits, which vector code needs.
const std::array<double, AICMaxSamples + 1> Reciprocals = [] {
    std::array<double, AICMaxSamples + 1> table{};
    for (std::size_t k = 1; k < table.size(); ++k)
        table[k] = 1.0 / static_cast<double>(k);
    return table;
}();
const std::array<double, AICMaxSamples + 1> TailReciprocals = [] {
    std::array<double, AICMaxSamples + 1> table{};
    for (std::size_t j = 0; j < AICMaxSamples; ++j)
        table[j] = 1.0 / static_cast<double>(AICMaxSamples - j);
    return table;
}();

// The body of AICOnset, compiled once for each vector width below; every width computes the same
// values (no sums across lanes, no fused operations), so the pick does not depend on the processor.
__attribute__((always_inline)) inline std::optional<double> AICOnsetBody(std::span<const std::int16_t> x)
{
    const std::size_t n = x.size();
    if (n < 2 * static_cast<std::size_t>(AICMinimumSide))
        return std::nullopt;
    constexpr std::size_t MaxSamples = AICMaxSamples;
    const std::size_t m = std::min(n, MaxSamples);
    // A segment of equal samples has no variance; the floor (below the quantisation noise of one
    // step, 1/12) keeps its logarithm finite, so such a stretch still reads as the quiet part.
    constexpr double Floor = 1e-3;
    // Running sums, then the variances of both parts for every split k (x[0 .. k-1] the quiet
    // part, x[k .. m-1] the wave) and their AIC: loops without a chain from one k to the next, so
    // that they run as vector code.
    // In integers (exact, as the doubles would be too), whose additions chain four times faster.
    // Left uninitialised: zeroing them took as long as the rest; only what is written is read.
    std::array<double, MaxSamples + 1> sums, squares;
    sums[0] = squares[0] = 0.0;
    std::int64_t sum = 0, square = 0;
    for (std::size_t k = 0; k < m; ++k) {
        const std::int64_t v = x[k];
        sum += v;
        square += v * v;
        sums[k + 1] = static_cast<double>(sum);
        squares[k + 1] = static_cast<double>(square);
    }
    const double totalSum = sums[m], totalSquares = squares[m];
    std::array<float, MaxSamples> head, tail, aic;
    // Signed indices: an unsigned 64-bit count converts to floating point with a branch.
    const int count = static_cast<int>(m);
    const int shift = static_cast<int>(MaxSamples) - count;
    for (int k = 2; k <= count - 2; ++k) {
        // Products with the reciprocals instead of two divisions per split.
        const double inverseHead = Reciprocals[static_cast<std::size_t>(k)];
        const double inverseTail = TailReciprocals[static_cast<std::size_t>(k + shift)]; // 1 / (count - k)
        const double headMean = sums[k] * inverseHead, tailMean = (totalSum - sums[k]) * inverseTail;
        const double headVariance = squares[k] * inverseHead - headMean * headMean;
        const double tailVariance = (totalSquares - squares[k]) * inverseTail - tailMean * tailMean;
        head[k] = static_cast<float>(headVariance > Floor ? headVariance : Floor);
        tail[k] = static_cast<float>(tailVariance > Floor ? tailVariance : Floor);
    }
    for (int k = 2; k <= count - 2; ++k)
        aic[k] = static_cast<float>(k) * FastLog(head[k]) + static_cast<float>(count - k - 1) * FastLog(tail[k]);
    // The minimum as integers that order as the values do (no value is NaN): a reduction the
    // vector units take, then the first split that has it.
    std::array<std::int32_t, MaxSamples> keys;
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    for (int k = 2; k <= count - 2; ++k) {
        std::int32_t bits;
        std::memcpy(&bits, &aic[static_cast<std::size_t>(k)], sizeof bits);
        keys[static_cast<std::size_t>(k)] = bits ^ ((bits >> 31) & 0x7FFFFFFF);
        lowest = std::min(lowest, keys[static_cast<std::size_t>(k)]);
    }
    std::size_t bestK = 2;
    while (keys[bestK] != lowest)
        ++bestK;
    // The onset lies between two samples: the parabola through the minimum and its neighbours
    // places it within the sample (on generated bursts this took a fifth off the location error).
    double refined = static_cast<double>(bestK);
    if (bestK > 2 && bestK < m - 2) {
        const double a = aic[bestK - 1], b = aic[bestK], c = aic[bestK + 1];
        const double curvature = a - 2.0 * b + c;
        if (curvature > 0.0)
            refined += std::clamp(0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    return refined;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Chosen at the first call rather than by the loader: a resolver run during relocation would run
// before a sanitizer's runtime is set up.
__attribute__((target("avx2"))) std::optional<double> AICOnsetAvx2(std::span<const std::int16_t> x)
{
    return AICOnsetBody(x);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) std::optional<double>
AICOnsetAvx512(std::span<const std::int16_t> x)
{
    return AICOnsetBody(x);
}
#endif
} // namespace

std::optional<double> AICOnset(std::span<const std::int16_t> x)
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    static const int width = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                     __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                                 ? 512
                             : __builtin_cpu_supports("avx2") ? 256
                                                              : 128;
    if (width == 512)
        return AICOnsetAvx512(x);
    if (width == 256)
        return AICOnsetAvx2(x);
#endif
    return AICOnsetBody(x);
}

std::optional<double> ThresholdOnset(std::span<const std::int16_t> x, float scale, float offset, float thresholdmV)
{
    double before = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double magnitude = std::abs(double{scale} * (static_cast<double>(x[i]) + double{offset}));
        if (magnitude >= thresholdmV) {
            if (i == 0)
                return 0.0;
            const double fraction = magnitude > before ? (thresholdmV - before) / (magnitude - before) : 1.0;
            return static_cast<double>(i - 1) + std::clamp(fraction, 0.0, 1.0);
        }
        before = magnitude;
    }
    return std::nullopt;
}

float PeakMagnitudemV(std::span<const std::int16_t> x, float scale, float offset)
{
    if (x.empty())
        return 0.0f;
    // The extremes of the raw values bound the magnitude: two conversions instead of one per sample.
    std::int16_t low = x[0], high = x[0];
    for (const std::int16_t v : x) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    const float a = std::abs(scale * (static_cast<float>(low) + offset));
    const float b = std::abs(scale * (static_cast<float>(high) + offset));
    return std::max(a, b);
}

double AmplitudedB(float peakmV)
{
    if (!(peakmV > 0.0f))
        return 0.0;
    return 20.0 * std::log10(double{peakmV} * 1000.0);
}

std::optional<double> PickArrival(TPickMethod method, std::span<const std::int16_t> samples, std::int32_t first,
                                  std::int32_t pretrigger, float scale, float offset, float thresholdmV)
{
    // The trigger sample's place among the samples read.
    const std::int64_t trigger = std::int64_t{pretrigger} - first;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (trigger < 0 || trigger >= count)
        return std::nullopt;
    switch (method) {
    case TPickMethod::Trigger: return 0.0;
    case TPickMethod::Threshold: {
        const auto onset = ThresholdOnset(samples, scale, offset, thresholdmV);
        if (!onset)
            return std::nullopt;
        return *onset - static_cast<double>(trigger);
    }
    case TPickMethod::AIC: {
        const std::int64_t begin = std::max<std::int64_t>(0, trigger - PickSamplesBefore);
        const std::int64_t end = std::min<std::int64_t>(count, trigger + PickSamplesAfter);
        if (trigger - begin < AICMinimumSide || end - trigger < AICMinimumSide)
            return std::nullopt;
        const auto onset = AICOnset(samples.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
        if (!onset)
            return std::nullopt;
        return *onset + static_cast<double>(begin - trigger);
    }
    }
    return std::nullopt;
}
