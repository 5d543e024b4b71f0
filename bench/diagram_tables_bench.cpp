// Reducing a long series to pixel columns: the min/max and absolute-maximum tables against a
// naive reference (one std::minmax_element per column) measured in the same run.
#include "diagram/tables.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The 64-bit type also widens the products below: 999 * 10,000,000 would overflow 32 bits.
constexpr int64_t SampleCount = 10'000'000;
constexpr int32_t Columns = 1000;

// Millivolt-like values: 16-bit samples times a scale, as the wave diagram feeds them.
const std::vector<float> &Samples()
{
    // Built on the first call and then shared. Callers fetch the series before their timing loop,
    // so generating it is not measured; the fixed seed repeats the same values on every run.
    static const std::vector<float> samples = [] {
        std::vector<float> s(static_cast<size_t>(SampleCount));
        std::mt19937 random(1);
        std::uniform_int_distribution<int> raw(-32768, 32767);
        for (float &v : s)
            v = static_cast<float>(raw(random) * 0.0305);
        return s;
    }();
    return samples;
}

// Each iteration sets the table up again and reduces the whole series, so setup is part of the
// measured time. Kind selects the reduction; the rest is the same for both kinds.
void ReduceWithTable(benchmark::State &State, uint8_t Kind)
{
    const std::vector<float> &samples = Samples();
    TMultiTable table;
    for (auto _ : State) {
        table.Setup(Columns, 1, Kind, 0, 0);
        table.SetOptions(1, 1, 0, 0, 0, 0);
        // 10,000,000 is below 2^24, so the float holds it exactly. With 1,000 columns over this
        // range, each column covers 10,000 samples.
        table.SetXRange(0, static_cast<float>(SampleCount));
        table.AddSeries(1, samples.data(), SampleCount, 0);
        benchmark::DoNotOptimize(table.Table.get());
        // Makes the compiler treat the table's memory as read, so the cell writes cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * SampleCount);
    State.SetBytesProcessed(State.iterations() * SampleCount * static_cast<int64_t>(sizeof(float)));
}

void BM_MinMaxTable_Series(benchmark::State &State) { ReduceWithTable(State, tkMinMax); }
void BM_AbsMaxTable_Series(benchmark::State &State) { ReduceWithTable(State, tkAbsMax); }

// The same table fed one sample at a time (a bin evaluation and a virtual cell update each).
void BM_MinMaxTable_OneByOne(benchmark::State &State)
{
    const std::vector<float> &samples = Samples();
    TMultiTable table;
    for (auto _ : State) {
        table.Setup(Columns, 1, tkMinMax, 0, 0);
        table.SetOptions(1, 1, 0, 0, 0, 0);
        table.SetXRange(0, static_cast<float>(SampleCount));
        // The sample's index is its X value, which puts sample i at the same place on the 0 to
        // SampleCount range set above.
        for (int64_t i = 0; i < SampleCount; ++i)
            table.Add(1, samples[static_cast<size_t>(i)], static_cast<double>(i));
        benchmark::DoNotOptimize(table.Table.get());
    }
    State.SetItemsProcessed(State.iterations() * SampleCount);
}

void BM_Reference_MinMaxElementPerColumn(benchmark::State &State)
{
    const std::vector<float> &samples = Samples();
    std::vector<float> mins(Columns), maxs(Columns);
    for (auto _ : State) {
        for (int32_t c = 0; c < Columns; ++c) {
            // Column c covers the half-open range from c * 10,000 to (c + 1) * 10,000, so column 1
            // takes samples 10,000 to 19,999. One column's end is the next one's start: no sample
            // is skipped or counted twice, and no range is empty, which dereferencing lo and hi
            // relies on.
            const auto first = samples.begin() + c * SampleCount / Columns;
            const auto last = samples.begin() + (c + 1) * SampleCount / Columns;
            const auto [lo, hi] = std::minmax_element(first, last);
            mins[static_cast<size_t>(c)] = *lo;
            maxs[static_cast<size_t>(c)] = *hi;
        }
        benchmark::DoNotOptimize(mins.data());
        benchmark::DoNotOptimize(maxs.data());
        benchmark::ClobberMemory();
    }
    // Items are samples here as in the table benchmarks, not columns, so the rates compare
    // directly.
    State.SetItemsProcessed(State.iterations() * SampleCount);
    State.SetBytesProcessed(State.iterations() * SampleCount * static_cast<int64_t>(sizeof(float)));
}

} // namespace

BENCHMARK(BM_Reference_MinMaxElementPerColumn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinMaxTable_Series)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AbsMaxTable_Series)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinMaxTable_OneByOne)->Unit(benchmark::kMillisecond);
