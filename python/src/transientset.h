#pragma once
// TransientFile and TransientSet for Python: a transient data file opened with the opener of
// the program (Mira or Toska), its header values, and its sets with their samples as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "trfile/trbasic.h"

namespace py = pybind11;

// One set as read: the values of its set header and its samples. The millivolt values are
// computed on first use, as the run converts a window: float((raw + SampleOffset) * Scale) with
// the sum and product in double precision, rounded once.
struct TPySet {
    std::int32_t Number = 0;
    std::uint16_t Channel = 0;
    std::int32_t TRIndex = 0;
    std::int64_t TimeStamp = 0;
    std::int64_t NormalizedTime = 0;
    std::int32_t PreTriggerSamples = 0;
    float Scale = 1.0f;
    float SampleOffset = 0.0f;
    float UpperLimit = 0.0f;
    float LowerLimit = 0.0f;
    bool LimitFlag = false;
    std::int32_t SampleRate = 0;
    std::int32_t TimeBase = 0;
    std::string TimeText;
    py::array_t<std::int16_t> Raw;
    py::object Millivolts = py::none(); // float32 array once computed

    py::array_t<float> Mv();
};

// The reader behind a Python TransientFile. Not thread-safe, and need not be: every call holds the
// interpreter lock.
class TPyTransientFile {
public:
    // Opens the file; FileNotFoundError / PermissionError / OSError when it cannot be opened,
    // ValueError when it is neither a Mira nor a Toska file.
    explicit TPyTransientFile(const std::string &path);

    const std::string &Path() const { return FilePath; }
    TTRBasicFile &Reader();
    void Close() { Open.reset(); }
    bool Closed() const { return !Open; }

    // Set n (1 ... SetCount()): header values and samples. IndexError outside, ValueError for a
    // set that the file does not hold completely, OSError for a failed read of the system.
    TPySet ReadSet(std::int64_t n);
    // Re-reads the file header, so that sets appended since are seen; returns the set count.
    std::int32_t Refresh();
    // The set number of the set with the TR index, or none.
    py::object FindTRIndex(std::int32_t index);
    // A walk in set order reads blocks of consecutive sets with one read each (read-ahead);
    // off, each set is read alone, as suits jumping about the file. The blocks hold what the file
    // held when they were read; refresh() drops them.
    void SetSequential(bool on);

private:
    // Reads count samples of set n in portions, so that a page size that lies never allocates
    // more than the file holds (and one portion).
    py::array_t<std::int16_t> ReadSamples(std::int32_t n, std::int32_t count);

    std::string FilePath;
    std::unique_ptr<TTRBasicFile> Open;
};

void RegisterTransientFile(py::module_ &module);
