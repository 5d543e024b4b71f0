// Arbitrary bytes as a transient data file: flavour detection, both readers, set headers,
// samples, time texts, the bisection by TR index and the ASCII export must neither crash nor
// hang nor allocate what a header claims.
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "trfile/trmira.h"
#include "trfile/tropen.h"
#include "trfile/trtoska.h"

namespace {

volatile uint64_t gSink;

void Exercise(TTRBasicFile &reader, const uint8_t *data, size_t size)
{
    uint64_t sink = 0;
    const int32_t count = reader.SetCount();
    sink += uint64_t(reader.MaxSetCount()) + uint64_t(reader.SamplesPerSet()) + uint64_t(reader.PageSize()) +
            uint64_t(reader.SampleRate()) + uint64_t(reader.TimeBase()) + uint64_t(reader.TicksPerSample()) +
            uint64_t(reader.SetRecordSize()) + uint64_t(reader.SetDistance()) + reader.HeaderValid();

    // A handful of sets: the ends, the middle and one chosen by the input.
    int32_t chosen = 1;
    if (size >= 4)
        chosen = int32_t(uint32_t(data[size - 1]) | (uint32_t(data[size - 2]) << 8));
    const int32_t beyond = count < INT32_MAX ? count + 1 : INT32_MIN;
    const int32_t sets[] = {0, 1, 2, count / 2, count, beyond, chosen, -1};
    std::array<int16_t, 512> samples{};
    for (int32_t n : sets) {
        if (reader.ReadSetHeader(n)) {
            sink += uint64_t(reader.TRIndex()) + reader.Channel() + uint64_t(reader.TimeStamp()) +
                    uint64_t(reader.NormalizedTime()) + uint64_t(reader.PreTriggerSamples()) + reader.LimitFlag();
            const float values[] = {reader.Scale(), reader.SampleOffset(), reader.UpperLimit(), reader.LowerLimit()};
            for (float v : values)
                sink += uint64_t(v == v);
            sink += reader.TimeText().size();
        }
        const int32_t first = size > 8 ? int32_t(data[8]) : 0;
        reader.ReadSamples(n, first, samples.data(), int32_t(samples.size()) - first);
        reader.ReadSamples(n, -1, samples.data(), 1);
        TStringList lines;
        reader.SetInfoToStrings(n, lines);
        sink += lines.size();
        // The export of a whole set is bounded by the bytes there are, so it stays small here.
        reader.SetDataToStrings(n, lines);
        sink += lines.size();
    }
    int32_t found = -7;
    reader.FindSetByTRIndex(chosen, found);
    reader.FindSetByTRIndex(reader.TRIndex(), found);
    TStringList info;
    reader.FileInfoToStrings(info);
    sink += info.size() + uint64_t(found);
    gSink = sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto source = std::make_shared<TMemoryFileIO>(data, size);
    if (auto reader = OpenTransientData(source, "fuzz.tra"))
        Exercise(*reader, data, size);
    // Each flavour on its own too, whatever the detection said.
    TTRFileMira mira("fuzz.tra", source);
    if (mira.OpenForRead())
        Exercise(mira, data, size);
    TTRFileToska toska("fuzz.tra", source);
    toska.OpenForRead();
    Exercise(toska, data, size);
    return 0;
}
