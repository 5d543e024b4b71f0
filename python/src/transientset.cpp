/*
 * Opens a transient data file for Python and hands out its sets as values with numpy arrays. Each
 * set is read in a fixed order: the set number is checked, the set header loaded, the sample count
 * compared with the page size, and the samples read last, since they belong to the loaded set. A
 * finished set holds its own copy of the data and no link to the reader, so it stays usable after
 * the file is closed. Failures leave as Python exceptions, chosen by the error code of the file
 * layer.
 */
#include "python/src/transientset.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "python/src/pyerrors.h"
#include "trfile/tropen.h"

namespace {
// Samples read with one call at most: a set of up to 128 KB is one read into its array.
constexpr std::int32_t SamplePortion = 65536;

const char *FlavourName(std::uint8_t kind)
{
    switch (kind) {
    case 1: return "Mira";
    case 2: return "Toska";
    default: return "unknown";
    }
}

// Makes a numpy array read-only: the samples are the file's, and mv is derived from raw once.
template <typename T> void MakeReadOnly(py::array_t<T> &array)
{
    // Call this after the array is filled: mutable_data() throws once the writeable flag is
    // cleared.
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
}

[[noreturn]] void RaiseIndexError(const std::string &text)
{
    PyErr_SetString(PyExc_IndexError, text.c_str());
    throw py::error_already_set();
}
} // namespace

// The first call converts and caches, later ones return the same array. The cache is never
// dropped, so Raw, Scale and SampleOffset must stay unchanged once the set is handed out; Python
// sees them read-only.
py::array_t<float> TPySet::Mv()
{
    if (!Millivolts.is_none())
        return Millivolts.cast<py::array_t<float>>();
    const py::ssize_t count = Raw.size();
    py::array_t<float> values(count);
    const std::int16_t *from = Raw.data();
    float *to = values.mutable_data();
    // Widened to double so that only the final cast rounds to float. A raw sample of 100 with
    // offset 0.5 and scale 0.25 gives 100.5 * 0.25 = 25.125 mV.
    const double offset = SampleOffset;
    const double scale = Scale;
    for (py::ssize_t i = 0; i < count; ++i)
        to[i] = static_cast<float>((static_cast<double>(from[i]) + offset) * scale);
    MakeReadOnly(values);
    Millivolts = values;
    return values;
}

TPyTransientFile::TPyTransientFile(const std::string &path) : FilePath(path)
{
    bool exists = false;
    // On failure, exists tells a missing file from one that was found but refused.
    Open = OpenTransientFile(path, exists);
    if (Open)
        return;
    if (!exists)
        RaiseOSError(feNotFound, path + " not found.");
    // The opener cannot tell a file it may not read from a foreign one; the file layer can.
    TFile probe(path);
    // If this plain open fails, its code names the system's reason; if it works, the file is
    // readable and its content is what the opener refused.
    if (!probe.Open(fmReadShareAll))
        RaiseOSError(probe.ErrorCode(), probe.ErrorText());
    RaiseValueError(path + " is not a valid transient data file.");
}

TTRBasicFile &TPyTransientFile::Reader()
{
    // Every use of the reader passes through here, so a call after Close() ends in a ValueError,
    // as with Python's own file objects, instead of a null dereference.
    if (!Open)
        RaiseValueError("I/O operation on closed transient data file " + FilePath + ".");
    return *Open;
}

std::int32_t TPyTransientFile::Refresh()
{
    TTRBasicFile &reader = Reader();
    if (!reader.ReadFileHeader())
        RaiseFileError(reader.File().ErrorCode(), reader.GetErrorText());
    return reader.SetCount();
}

void TPyTransientFile::SetSequential(bool on)
{
    Reader().SetReadAhead(on ? TTRBasicFile::DefaultReadAheadBytes : 0);
}

py::object TPyTransientFile::FindTRIndex(std::int32_t index)
{
    TTRBasicFile &reader = Reader();
    std::int32_t setNumber = 0;
    if (reader.SetCount() < 1)
        return py::none();
    if (reader.FindSetByTRIndex(index, setNumber))
        return py::int_(setNumber);
    // A false result means either no such index or a failed read; only the error code tells them
    // apart, and a failure must not pass for None.
    if (reader.File().ErrorCode() != feNone)
        RaiseFileError(reader.File().ErrorCode(), reader.GetErrorText());
    return py::none();
}

// The header of set n must be the one loaded last: ReadSet() calls ReadSetHeader() and checks
// count before it comes here.
py::array_t<std::int16_t> TPyTransientFile::ReadSamples(std::int32_t n, std::int32_t count)
{
    TTRBasicFile &reader = Reader();
    // Does not return, as RaiseFileError() throws. With an empty reader text it names the set and
    // file itself, so the exception is never blank.
    const auto fail = [&] {
        const std::uint8_t code = reader.File().ErrorCode();
        const std::string text = reader.GetErrorText();
        RaiseFileError(code, text.empty() ? "Set " + std::to_string(n) + " of " + FilePath + " cannot be read."
                                          : text + " (set " + std::to_string(n) + ")");
    };
    // Up to 65536 samples go straight into the numpy array, with no copy in between.
    if (count <= SamplePortion) {
        py::array_t<std::int16_t> samples(count);
        if (!reader.ReadSamplesOfLoadedSet(n, 0, samples.mutable_data(), count))
            fail();
        return samples;
    }
    std::vector<std::int16_t> samples;
    // A count of 150000 takes three reads, of 65536, 65536 and 18928 samples.
    for (std::int32_t k = 0; k < count;) {
        const std::int32_t portion = std::min(SamplePortion, count - k);
        // The buffer grows only after the portion before it was read, so a count beyond the end of
        // the file fails at the first missing portion. resize() may move the samples, which is why
        // samples.data() is taken anew for each read.
        samples.resize(static_cast<std::size_t>(k) + static_cast<std::size_t>(portion));
        if (!reader.ReadSamplesOfLoadedSet(n, k, samples.data() + k, portion))
            fail();
        k += portion;
    }
    py::array_t<std::int16_t> array(static_cast<py::ssize_t>(samples.size()));
    std::memcpy(array.mutable_data(), samples.data(), samples.size() * sizeof(std::int16_t));
    return array;
}

TPySet TPyTransientFile::ReadSet(std::int64_t n)
{
    TTRBasicFile &reader = Reader();
    const std::int32_t count = reader.SetCount();
    // n is compared while still 64 bits wide; narrowed first, 4294967297 would turn into set 1.
    if (n < 1 || n > count)
        RaiseIndexError("set " + std::to_string(n) + " is outside 1 ... " + std::to_string(count) + " of " +
                        FilePath);
    const auto number = static_cast<std::int32_t>(n);
    if (!reader.ReadSetHeader(number))
        RaiseFileError(reader.File().ErrorCode(), reader.GetErrorText() + " (set " + std::to_string(n) + ")");
    const std::int32_t samplesPerSet = reader.SamplesPerSet();
    // A sample size of zero gives room for no samples instead of a division by zero. A page of
    // 4096 bytes with 2 bytes per sample holds 2048, so a header asking for 2049 is refused before
    // an array is allocated.
    const std::int64_t pageSamples = reader.BytesPerSample() ? reader.PageSize() / reader.BytesPerSample() : 0;
    if (samplesPerSet < 0 || samplesPerSet > pageSamples)
        RaiseValueError("File " + FilePath + " : the header gives " + std::to_string(samplesPerSet) +
                        " samples per set, but a page of " + std::to_string(reader.PageSize()) + " bytes holds " +
                        std::to_string(std::max<std::int64_t>(pageSamples, 0)) + ".");
    TPySet set;
    set.Number = number;
    set.Channel = reader.Channel();
    set.TRIndex = reader.TRIndex();
    set.TimeStamp = reader.TimeStamp();
    set.NormalizedTime = reader.NormalizedTime();
    set.PreTriggerSamples = reader.PreTriggerSamples();
    set.Scale = reader.Scale();
    set.SampleOffset = reader.SampleOffset();
    set.UpperLimit = reader.UpperLimit();
    set.LowerLimit = reader.LowerLimit();
    set.LimitFlag = reader.LimitFlag();
    set.SampleRate = reader.SampleRate();
    set.TimeBase = reader.TimeBase();
    set.TimeText = reader.TimeText();
    set.Raw = ReadSamples(number, samplesPerSet);
    MakeReadOnly(set.Raw);
    return set;
}

void RegisterTransientFile(py::module_ &module)
{
    py::class_<TPySet>(module, "TransientSet", "One set of a transient data file: set header values and samples.")
        .def_readonly("number", &TPySet::Number, "set number, 1 ... set count")
        .def_readonly("channel", &TPySet::Channel)
        .def_readonly("tr_index", &TPySet::TRIndex)
        .def_readonly("time", &TPySet::TimeStamp, "time stamp in ticks of the file's time base")
        .def_readonly("normalized_time", &TPySet::NormalizedTime,
                      "time stamp as the feature file records it (8 MHz stamps become 10 MHz ticks)")
        .def_readonly("time_text", &TPySet::TimeText)
        .def_readonly("pretrigger", &TPySet::PreTriggerSamples, "samples before the trigger sample")
        .def_readonly("scale", &TPySet::Scale, "mV per sample step")
        .def_readonly("offset", &TPySet::SampleOffset, "added to each raw sample before scaling")
        .def_readonly("upper_limit", &TPySet::UpperLimit, "mV")
        .def_readonly("lower_limit", &TPySet::LowerLimit, "mV")
        .def_readonly("limit_flag", &TPySet::LimitFlag)
        .def_readonly("sample_rate", &TPySet::SampleRate, "Hz")
        .def_readonly("time_base", &TPySet::TimeBase, "Hz of the time stamps")
        .def_readonly("raw", &TPySet::Raw, "samples as int16 (read-only array)")
        .def_property_readonly("mv", &TPySet::Mv, "samples in millivolts as float32, converted as the run does")
        .def_property_readonly("time_s",
                               [](const TPySet &set) {
                                   // Without a positive time base the time is 0.0 rather than a
                                   // division by zero. 25000000 ticks at 10000000 Hz give 2.5 s.
                                   return set.TimeBase > 0 ? double(set.TimeStamp) / double(set.TimeBase) : 0.0;
                               })
        .def("__len__", [](const TPySet &set) { return set.Raw.size(); })
        .def("__repr__", [](const TPySet &set) {
            return "<TransientSet " + std::to_string(set.Number) + ": channel " + std::to_string(set.Channel) +
                   ", TR index " + std::to_string(set.TRIndex) + ", " + std::to_string(set.Raw.size()) + " samples>";
        });

    // Apart from path, closed and close, the members go through Reader() and raise ValueError on a
    // closed file. close may be called twice, since resetting an empty pointer does nothing.
    py::class_<TPyTransientFile>(module, "TransientFile", "A transient data file (.tra) of either flavour.")
        .def(py::init([](const py::object &path) { return std::make_unique<TPyTransientFile>(PathText(path)); }),
             py::arg("path"))
        .def_property_readonly("path", &TPyTransientFile::Path)
        .def_property_readonly("closed", &TPyTransientFile::Closed)
        .def_property_readonly("flavour", [](TPyTransientFile &f) { return FlavourName(f.Reader().FileKind()); })
        .def_property_readonly("set_count", [](TPyTransientFile &f) { return f.Reader().SetCount(); })
        .def_property_readonly("max_set_count", [](TPyTransientFile &f) { return f.Reader().MaxSetCount(); })
        .def_property_readonly("samples_per_set", [](TPyTransientFile &f) { return f.Reader().SamplesPerSet(); })
        .def_property_readonly("page_size", [](TPyTransientFile &f) { return f.Reader().PageSize(); })
        .def_property_readonly("bytes_per_sample", [](TPyTransientFile &f) { return f.Reader().BytesPerSample(); })
        .def_property_readonly("sample_rate", [](TPyTransientFile &f) { return f.Reader().SampleRate(); })
        .def_property_readonly("time_base", [](TPyTransientFile &f) { return f.Reader().TimeBase(); })
        .def_property_readonly("ticks_per_sample", [](TPyTransientFile &f) { return f.Reader().TicksPerSample(); })
        .def_property_readonly("set_header_size", [](TPyTransientFile &f) { return f.Reader().SetHeaderSize(); })
        .def_property_readonly("data_unit", [](TPyTransientFile &f) { return f.Reader().DataUnit(); })
        .def("set", &TPyTransientFile::ReadSet, py::arg("n"), "Set n, counting from 1 as the file does.")
        .def("refresh", &TPyTransientFile::Refresh, "Re-reads the file header; returns the set count.")
        .def("find_tr_index", &TPyTransientFile::FindTRIndex, py::arg("index"),
             "Number of the set with this TR index (TR indices rising with the set number), or None.")
        .def("_sequential", &TPyTransientFile::SetSequential, py::arg("on"),
             "Reads blocks of consecutive sets at once (for a walk in set order) or each set alone.")
        .def("close", &TPyTransientFile::Close)
        .def("__len__", [](TPyTransientFile &f) { return f.Reader().SetCount(); });
}
