// One spectrum per iteration as the extraction computes it for every set (load 16-bit samples,
// segment 1, Hamming window, transform, magnitudes of the one-sided spectrum), for the FFT lengths
// users choose, with the four calls and with the fused SpectrumOfSamples; beside it the same work
// done with FFTW's real-input transform.
//
//   dsp_bench --benchmark_filter='Spectrum|FFTW'
//
// Compare the CPU times (ns per spectrum) of BM_Spectrum/N and BM_FFTWSpectrum/N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fftplan.h"

#if defined(KF_HAVE_FFTW3F)
#include <fftw3.h>
#endif

namespace {

constexpr float Scale = 0.0030517578f; // 100 mV over the 16-bit range
constexpr float Offset = 0.0f;
constexpr int SetsInPool = 16;         // several sets, so no single buffer stays hot by accident

// Noise plus a tone, like a burst; values cover the whole 16-bit range.
std::vector<std::vector<std::int16_t>> MakeSets(int n)
{
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 2000.0);
    std::vector<std::vector<std::int16_t>> sets(SetsInPool, std::vector<std::int16_t>(n));
    for (int s = 0; s < SetsInPool; ++s)
        for (int i = 0; i < n; ++i) {
            const double v = 12000.0 * std::sin(0.05 * (s + 1) * i) + noise(rng);
            sets[s][i] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
        }
    return sets;
}

// The CPU column is the time per spectrum; items/s is spectra per second on one core.
void SetCounters(benchmark::State &state) { state.SetItemsProcessed(state.iterations()); }

// On a shared machine the fastest of several repetitions is the steadiest figure:
// --benchmark_repetitions=10 --benchmark_report_aggregates_only=true adds a "_min" row.
void MinStatistic(benchmark::internal::Benchmark *b)
{
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

void Sizes(benchmark::internal::Benchmark *b)
{
    MinStatistic(b->Arg(256)->Arg(1024)->Arg(4096));
}

// Sets of `window` samples, transformed with n points (zero-padded when n > window), with the
// four calls or (fused) with SpectrumOfSamples, which gives the same bits.
void RunSpectrum(benchmark::State &state, std::int32_t window, std::int32_t n, bool fused = false)
{
    const auto sets = MakeSets(window);
    TFFTClass fft;
    if (!fft.Setup(window, n, wfHamming, window, smLinear)) {
        state.SkipWithError("Setup failed");
        return;
    }
    std::vector<float> spectrum(n / 2);
    int set = 0;
    for (auto _ : state) {
        if (fused) {
            fft.SpectrumOfSamples(sets[set], Scale, Offset, spectrum);
        } else {
            fft.LoadSamples(sets[set], Scale, Offset);
            fft.SelectSegment(1);
            fft.ApplyWindow();
            fft.Spectrum(spectrum, n / 2 + 1, n);
        }
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
        set = (set + 1) % SetsInPool;
    }
    SetCounters(state);
}

void BM_Spectrum(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    RunSpectrum(state, n, n);
}
BENCHMARK(BM_Spectrum)->Apply(Sizes);

// A window of 256 samples zero-padded to a longer transform, for finer frequency steps.
void BM_SpectrumPadded(benchmark::State &state)
{
    RunSpectrum(state, 256, static_cast<std::int32_t>(state.range(0)));
}
BENCHMARK(BM_SpectrumPadded)->Arg(1024)->Arg(4096);

// The same on each vector path the processor offers (0 portable, 1 SSE2, 2 AVX2, 3 AVX-512).
void BM_SpectrumPath(benchmark::State &state)
{
    const auto path = static_cast<TFFTPath>(state.range(1));
    const TFFTPath before = CurrentFFTPath();
    if (!SetFFTPath(path)) {
        state.SkipWithError("path not supported here");
        return;
    }
    BM_Spectrum(state);
    SetFFTPath(before);
}
BENCHMARK(BM_SpectrumPath)->ArgsProduct({{256, 1024}, {1, 2, 3}});

// The four calls (fused:0) beside SpectrumOfSamples (fused:1), whole and zero-padded windows:
//
//   dsp_bench --benchmark_filter=SequenceVsFused
void BM_SequenceVsFused(benchmark::State &state)
{
    RunSpectrum(state, static_cast<std::int32_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
                state.range(2) != 0);
}
BENCHMARK(BM_SequenceVsFused)
    ->ArgNames({"window", "n", "fused"})
    ->Args({256, 256, 0})
    ->Args({256, 256, 1})
    ->Args({1024, 1024, 0})
    ->Args({1024, 1024, 1})
    ->Args({256, 1024, 0})
    ->Args({256, 1024, 1})
    ->Apply(MinStatistic);

// The same pairs on each vector path (1 SSE2, 2 AVX2, 3 AVX-512).
void BM_SequenceVsFusedPath(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto path = static_cast<TFFTPath>(state.range(1));
    const TFFTPath before = CurrentFFTPath();
    if (!SetFFTPath(path)) {
        state.SkipWithError("path not supported here");
        return;
    }
    RunSpectrum(state, n, n, state.range(2) != 0);
    SetFFTPath(before);
}
BENCHMARK(BM_SequenceVsFusedPath)->ArgNames({"n", "path", "fused"})->Apply([](benchmark::internal::Benchmark *b) {
    for (const int n : {256, 1024})
        for (const int path : {1, 2, 3})
            b->Args({n, path, 0})->Args({n, path, 1});
    MinStatistic(b);
});

// The transform alone, to see how the per-set time divides.
void BM_Transform(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    TFFTPlan plan(n);
    std::vector<float> input(n), re(n), im(n);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (auto &x : input)
        x = value(rng);
    for (auto _ : state) {
        // Fresh input each time: transforming the output again would shrink it into subnormals.
        std::copy(input.begin(), input.end(), re.begin());
        std::fill(im.begin(), im.end(), 0.0f);
        plan.Execute(re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_Transform)->Apply(Sizes);

#if defined(KF_HAVE_FFTW3F)
// The same per-set work with FFTW: convert, window, real-input transform, magnitudes.
void BM_FFTWSpectrum(benchmark::State &state)
{
    const auto n = static_cast<int>(state.range(0));
    const auto sets = MakeSets(n);
    float *in = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_complex *out = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    std::vector<float> window(n);
    for (int k = 0; k < n; ++k)
        window[k] = static_cast<float>(0.54 + 0.46 * std::cos(2 * std::numbers::pi * (k + 1 - n / 2) / n));
    std::vector<float> spectrum(n / 2);
    const float g = 2.048f / static_cast<float>(n);
    int set = 0;
    for (auto _ : state) {
        const std::int16_t *samples = sets[set].data();
        for (int i = 0; i < n; ++i)
            in[i] = (static_cast<float>(samples[i]) + Offset) * Scale * window[i];
        fftwf_execute(plan);
        for (int k = 0; k < n / 2; ++k)
            spectrum[k] = g * std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
        set = (set + 1) % SetsInPool;
    }
    SetCounters(state);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}
BENCHMARK(BM_FFTWSpectrum)->Apply(Sizes);
#endif

} // namespace
