#include "python/src/featurecolumns.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/featurefile.h"
#include "app/featurefollower.h"
#include "python/src/pyerrors.h"
#include "trfile/tfile.h"

namespace {
// Records decoded per read: 5 MB of file at a time.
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
    // The reader has seen the file hold every record its header counts: these sizes are backed by
    // bytes that exist.
    py::array_t<std::uint8_t> channel(static_cast<py::ssize_t>(n));
    py::array_t<std::int64_t> time(static_cast<py::ssize_t>(n));
    py::array_t<std::int32_t> trIndex(static_cast<py::ssize_t>(n));
    py::array_t<float> values({static_cast<py::ssize_t>(features), static_cast<py::ssize_t>(n)});
    std::uint8_t *channelOut = channel.mutable_data();
    std::int64_t *timeOut = time.mutable_data();
    std::int32_t *trIndexOut = trIndex.mutable_data();
    float *valuesOut = values.mutable_data();
    bool ok = true;
    {
        py::gil_scoped_release unlocked;
        std::vector<TFeatureRecord> records;
        for (std::size_t done = 0; done < n && ok;) {
            const auto batch = static_cast<std::int32_t>(std::min<std::size_t>(RecordBatch, n - done));
            ok = reader.ReadRecords(static_cast<std::int32_t>(first + static_cast<std::int64_t>(done)), batch, records);
            for (std::size_t i = 0; ok && i < records.size(); ++i) {
                const TFeatureRecord &record = records[i];
                const std::size_t at = done + i;
                channelOut[at] = record.Channel;
                timeOut[at] = record.Time;
                trIndexOut[at] = record.TRIndex;
                for (std::size_t f = 0; f < features; ++f)
                    valuesOut[f * n + at] = record.Features[f];
            }
            done += static_cast<std::size_t>(batch);
        }
    }
    if (!ok)
        RaiseValueError(reader.ErrorText());
    result["first"] = first;
    result["channel"] = channel;
    result["time"] = time;
    result["tr_index"] = trIndex;
    result["features"] = values;
    return result;
}
} // namespace

void RegisterFeatureColumns(py::module_ &module)
{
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
