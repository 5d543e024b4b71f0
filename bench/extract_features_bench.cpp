// The per-set work of an extraction after the window has been read: samples to millivolts,
// Hamming window, spectrum, median and peak frequency. Nothing may be allocated here.
#include "app/trfextractor.h"
#include "dsp/fft.h"

#include <algorithm>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {
void BM_SetFeatures(benchmark::State &state)
{
    const int window = static_cast<int>(state.range(0));
    const int fft = static_cast<int>(state.range(1));
    TFFTClass engine;
    engine.Setup(window, fft, wfHamming, window, smLinear);
    const int half = engine.FFTSize() / 2;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(window));
    for (int k = 0; k < window; ++k)
        samples[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(
            std::lround(8000.0 * std::sin(0.3 * k) * std::exp(-k / 400.0) + 30.0 * std::cos(1.7 * k)));
    std::vector<float> spectrum(static_cast<std::size_t>(half));
    const TCutOff cutOff{true, 0.001f, 0.05f};
    float median = 0.0f, peak = 0.0f;
    for (auto _ : state) {
        engine.LoadSamples(samples, 0.0152587890625f, 0.0f);
        engine.SelectSegment(1);
        engine.ApplyWindow();
        engine.Spectrum(spectrum, half + 1, 2 * half);
        ComputeFeatures(spectrum.data(), half, cutOff, 10000000, median, peak);
        benchmark::DoNotOptimize(median);
        benchmark::DoNotOptimize(peak);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetFeatures)->Args({256, 256})->Args({1024, 1024})->Args({300, 256})->Args({4096, 4096});

void BM_ComputeFeaturesOnly(benchmark::State &state)
{
    const int half = static_cast<int>(state.range(0));
    std::vector<float> source(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k)
        source[static_cast<std::size_t>(k)] = 1.0f / (1.0f + std::fabs(static_cast<float>(k - half / 3)));
    std::vector<float> p(source.size());
    const TCutOff cutOff{true, 0.0f, 0.05f};
    float median = 0.0f, peak = 0.0f;
    for (auto _ : state) {
        p = source; // the cut-off zeroes bins; start each pass from the same spectrum
        ComputeFeatures(p.data(), half, cutOff, 10000000, median, peak);
        benchmark::DoNotOptimize(median);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeFeaturesOnly)->Arg(128)->Arg(512);

// Four or sixteen spectra side by side, as the run computes them; items are spectra, so the time
// per item compares with BM_ComputeFeaturesOnly. Sixteen take the AVX2 path where the processor has
// it (the label says which).
void BM_ComputeFeaturesLanes(benchmark::State &state)
{
    const int half = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    std::vector<float> source(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k)
        source[static_cast<std::size_t>(k)] = 1.0f / (1.0f + std::fabs(static_cast<float>(k - half / 3)));
    std::vector<std::vector<float>> p(16, source);
    std::vector<float> scratch(16 * source.size());
    const TCutOff cutOff{true, 0.0f, 0.05f};
    std::int32_t rates[16];
    std::fill(std::begin(rates), std::end(rates), 10000000);
    float median[16], peak[16], maximum[16];
    for (auto _ : state) {
        float *spectra[16];
        for (int l = 0; l < width; ++l) {
            p[static_cast<std::size_t>(l)] = source;
            spectra[l] = p[static_cast<std::size_t>(l)].data();
        }
        if (width == 4)
            ComputeFeatures4(spectra, half, cutOff, rates, median, peak, maximum);
        else
            ComputeFeatures16(spectra, half, cutOff, rates, median, peak, maximum, scratch.data());
        benchmark::DoNotOptimize(median);
    }
    state.SetItemsProcessed(width * state.iterations());
    if (width == 16)
        state.SetLabel(ComputeFeatures16Vectorised() ? "AVX2" : "four at a time");
}
BENCHMARK(BM_ComputeFeaturesLanes)->ArgsProduct({{128, 512}, {4, 16}});
} // namespace

BENCHMARK_MAIN();
