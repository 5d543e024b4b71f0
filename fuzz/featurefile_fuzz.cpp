// The feature file reader over arbitrary bytes: a file it accepts is one whose counted records can
// all be read, and nothing it is given crashes it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "app/featurefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TFeatureFileReader reader;
    if (!reader.OpenMemory(std::span<const uint8_t>(data, size)))
        return 0;
    if (reader.RecordCount() > reader.RecordsPresent() || reader.Header().RecordSize > FeatureFileSlotSize)
        std::abort();
    std::vector<TFeatureRecord> records;
    for (int32_t first = 1; first <= reader.RecordCount(); first += 1024) {
        const int32_t count = std::min<int32_t>(1024, reader.RecordCount() - first + 1);
        if (!reader.ReadRecords(first, count, records) || records.size() != size_t(count))
            std::abort();
    }
    TFeatureRecord record;
    if (reader.ReadRecord(reader.RecordCount() + 1, record) || reader.ReadRecord(0, record))
        std::abort();
    return 0;
}
