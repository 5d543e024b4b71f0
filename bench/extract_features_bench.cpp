// The per-set work of an extraction after the window has been read: samples to millivolts,
// Hamming window, spectrum, median and peak frequency. Nothing may be allocated here.
#include "app/trfextractor.h"
#include "dsp/fft.h"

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

// Four spectra side by side, as the run computes them; items are spectra, so the time per item
// compares with BM_ComputeFeaturesOnly.
void BM_ComputeFeaturesFour(benchmark::State &state)
{
    const int half = static_cast<int>(state.range(0));
    std::vector<float> source(static_cast<std::size_t>(half));
    for (int k = 0; k < half; ++k)
        source[static_cast<std::size_t>(k)] = 1.0f / (1.0f + std::fabs(static_cast<float>(k - half / 3)));
    std::vector<std::vector<float>> p(4, source);
    const TCutOff cutOff{true, 0.0f, 0.05f};
    const std::int32_t rates[4] = {10000000, 10000000, 10000000, 10000000};
    float median[4], peak[4], maximum[4];
    for (auto _ : state) {
        for (auto &lane : p)
            lane = source;
        float *spectra[4] = {p[0].data(), p[1].data(), p[2].data(), p[3].data()};
        ComputeFeatures4(spectra, half, cutOff, rates, median, peak, maximum);
        benchmark::DoNotOptimize(median);
    }
    state.SetItemsProcessed(4 * state.iterations());
}
BENCHMARK(BM_ComputeFeaturesFour)->Arg(128)->Arg(512);
} // namespace

BENCHMARK_MAIN();
