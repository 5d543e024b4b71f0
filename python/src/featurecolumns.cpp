#include "python/src/featurecolumns.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "app/featurefile.h"
#include "app/featureset.h"
#include "app/featurefollower.h"
#include "python/src/pyerrors.h"
#include "trfile/tfile.h"

namespace {
// Records per read: 5 MB of file.
constexpr std::int32_t RecordBatch = 65536;

// Opens a feature file; OSError when the system refuses it, ValueError when it is no (valid)
// feature file, with the reader's text.
void OpenFeatureFile(TFeatureFileReader &reader, const std::string &path)
{
    if (reader.Open(path))
        return;
    TFile probe(path);
    if (!probe.Open(fmReadShareAll))
        RaiseOSError(probe.ErrorCode(), probe.ErrorText());
    RaiseValueError(reader.ErrorText());
}

py::tuple RecordValues(const TFeatureRecord &record)
{
    py::tuple features(record.FeatureCount);
    for (std::size_t i = 0; i < record.FeatureCount; ++i)
        features[i] = record.Features[i];
    return py::make_tuple(record.Channel, record.Time, record.TRIndex, features);
}

// Reads the header and the records first ... first + count - 1 (count < 0: up to the header's
// count) of a feature file, and before them the records numbered in probe (those the header
// counts), all through one opening of the file.
py::dict ReadColumns(const py::object &pathObject, std::int64_t first, std::int64_t maxRecords,
                     const std::vector<std::int64_t> &probe)
{
    const std::string path = PathText(pathObject);
    TFeatureFileReader reader;
    OpenFeatureFile(reader, path);
    const TFeatureFileHeader &header = reader.Header();
    const std::int64_t counted = header.RecordCount;

    py::dict result;
    result["version"] = header.Version;
    result["record_size"] = header.RecordSize;
    result["closed"] = header.Closed != 0;
    result["record_count"] = header.RecordCount;
    result["last_tr_index"] = header.LastTRIndex;
    result["file_size"] = reader.DataSize();
    std::vector<int> codes(header.FeatureCodes.begin(), header.FeatureCodes.begin() + header.FeatureCount);
    result["codes"] = codes;

    py::dict probed;
    for (const std::int64_t n : probe) {
        TFeatureRecord record;
        if (n >= 1 && n <= counted && reader.ReadRecord(static_cast<std::int32_t>(n), record))
            probed[py::int_(n)] = RecordValues(record);
    }
    result["probe"] = probed;

    if (first < 1)
        first = 1;
    std::int64_t count = std::max<std::int64_t>(0, counted - first + 1);
    if (maxRecords >= 0)
        count = std::min(count, maxRecords);
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t features = header.FeatureCount;
    // The slots as they lie in the file, read into one array with a read per batch (as
    // numpy.fromfile would read them: a copy in memory costs more than the read itself); the
    // columns are views into it. The reader has seen the file hold every record its header counts,
    // so this size is backed by bytes that exist.
    py::array_t<std::uint8_t> slots(static_cast<py::ssize_t>(n * FeatureFileSlotSize));
    std::uint8_t *slotBytes = slots.mutable_data();
    std::string failure;
    {
        py::gil_scoped_release unlocked;
        TFile data(path);
        if (n > 0 && !data.Open(fmReadShareAll))
            failure = data.ErrorText();
        for (std::size_t done = 0; done < n && failure.empty();) {
            const std::size_t batch = std::min<std::size_t>(RecordBatch, n - done);
            const std::int64_t firstOfBatch = first + static_cast<std::int64_t>(done);
            // The last record's slot may end early in a file being written: its record is there.
            const std::size_t length = (batch - 1) * FeatureFileSlotSize + header.RecordSize;
            std::uint8_t *into = slotBytes + done * FeatureFileSlotSize;
            std::memset(into + length, 0, batch * FeatureFileSlotSize - length);
            const std::int64_t at = static_cast<std::int64_t>(FeatureFileHeaderSize) +
                                    static_cast<std::int64_t>(FeatureFileSlotSize) * firstOfBatch;
            if (!data.Seek(0, at) || !data.Read(into, length)) {
                // The file was cut (started over) after its header was read.
                failure = "File " + path + " : records " + std::to_string(firstOfBatch) + " to " +
                          std::to_string(firstOfBatch + static_cast<std::int64_t>(batch) - 1) +
                          " could not be read completely.";
            }
            done += batch;
        }
    }
    if (!failure.empty())
        RaiseValueError(failure);
    // The record layout of app/featurefile.h, little-endian: Channel u8 at 0, Time i64 at 2,
    // TRIndex i32 at 10, the features f32 from FeatureRecordFixedSize on, one slot per record.
    py::list names, formats, offsets;
    const auto field = [&](const std::string &name, const char *format, std::size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
    };
    field("channel", "u1", 0);
    field("time", "<i8", 2);
    field("tr_index", "<i4", 10);
    for (std::size_t f = 0; f < features; ++f)
        field("f" + std::to_string(f), "<f4", FeatureRecordFixedSize + 4 * f);
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    layout["itemsize"] = FeatureFileSlotSize;
    const py::object records = slots.attr("view")(py::module_::import("numpy").attr("dtype")(layout));
    py::list values;
    for (std::size_t f = 0; f < features; ++f)
        values.append(records[py::str("f" + std::to_string(f))]);
    result["first"] = first;
    result["channel"] = records[py::str("channel")];
    result["time"] = records[py::str("time")];
    result["tr_index"] = records[py::str("tr_index")];
    result["features"] = values;
    return result;
}
} // namespace

void RegisterFeatureColumns(py::module_ &module)
{
    // The program's own table of feature codes, so that the package names columns as it does.
    py::dict codes;
    for (const TFeatureDefinition &feature : FeatureDefinitions())
        codes[py::int_(feature.Code)] = py::make_tuple(feature.Name, feature.Unit);
    module.attr("FEATURE_CODES") = codes;
    module.def("read_columns", &ReadColumns, py::arg("path"), py::arg("first") = 1, py::arg("max_records") = -1,
               py::arg("probe") = std::vector<std::int64_t>{},
               "Header and records of a feature file as numpy columns: channel, time, tr_index and features "
               "(one row per feature code). Only records the header counts are read. probe: record numbers "
               "whose values (channel, time, tr_index, features) are returned in 'probe'.");
    module.def(
        "time_base_beside",
        [](const py::object &path) { return NormalizedTimeBaseOf(TransientFileBeside(PathText(path))); },
        py::arg("path"),
        "Hz of the time stamps a run writes for the transient data file beside a feature file; 0 when it "
        "cannot be opened.");
}
