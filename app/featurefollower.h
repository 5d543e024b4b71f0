#pragma once
// TFeatureFileFollower: follows a feature file (".trf") as any other reader would, also while it
// is being written. Each Update re-opens the file by name, validates its header with
// TFeatureFileReader and reads only the records the header counts that are not held yet, into
// plain columns (time, channel, median and peak frequency). It never sees the writer's memory,
// so it behaves the same during a run, after it, and on a file another program writes.
//
// A file that was started over (its count fell, its layout changed or its first record is no
// longer the one held) is read again from the start; Generation() counts these restarts so that
// views know to rebuild. A missing file is waited for (no error); a file that is not a feature
// file, or holds neither frequency, is refused with ErrorText().
//
// Memory: the columns hold 17 bytes per counted record; nothing is allocated from a header value
// before the data behind it have been read.
//
// Not thread-safe; one follower per thread (the GUI uses it on the main thread).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/featurefile.h"

enum class TFollowState : uint8_t {
    Missing,   // no file (yet) under the name
    Following, // read; the writer has not closed the file
    Closed,    // read; the writer closed the file, so no more records will come
    Failed,    // not a readable feature file: ErrorText() says why
};

class TFeatureFileFollower {
public:
    // timeBase: Hz of the records' time stamps; 0 or less takes DefaultTimeBase (TimeBaseAssumed).
    explicit TFeatureFileFollower(std::string fileName, double timeBase = 0);

    // The clock of the time stamps when nothing better is known: 10 MHz, the common scale of
    // the newer transient files.
    static constexpr double DefaultTimeBase = 10000000.0;
    // Records read per file access; bounds the transient memory of one Update.
    static constexpr int32_t BatchRecords = 4096;

    // Reads what the file now counts. True when the held records changed (added or restarted).
    // maxRecords > 0 limits the records read by this call (the rest follow with the next ones).
    bool Update(int64_t maxRecords = 0);

    const std::string &FileName() const { return Name; }
    TFollowState State() const { return FollowState; }
    const std::string &ErrorText() const { return Error; }
    // The header of the last successful validation.
    const TFeatureFileHeader &Header() const { return FileHeader; }
    // Number of restarts seen (0 for the first reading of the file).
    uint64_t Generation() const { return Restarts; }

    double TimeBase() const { return Base; }
    bool TimeBaseAssumed() const { return BaseAssumed; }

    // Positions of the two frequencies in the records; -1 when the file does not hold one.
    int MedianIndex() const { return MedianColumn; }
    int PeakIndex() const { return PeakColumn; }

    // The held records, in file order; index 0 is record 1.
    int64_t Count() const { return int64_t(Times.size()); }
    const std::vector<int64_t> &TimeTicks() const { return Times; }
    const std::vector<uint8_t> &Channels() const { return ChannelColumn; }
    const std::vector<int32_t> &TRIndices() const { return TRIndexColumn; }
    const std::vector<float> &Median() const { return MedianValues; }
    const std::vector<float> &Peak() const { return PeakValues; }
    double Seconds(int64_t i) const { return double(Times[size_t(i)]) / Base; }

    // The channel numbers that occur, ascending.
    std::vector<int> ChannelList() const;
    bool HasChannel(int channel) const { return channel >= 0 && channel < 256 && ChannelSeen[size_t(channel)] != 0; }

    // Bytes held by the columns (their capacity).
    size_t ColumnBytes() const;

private:
    void Reset();
    bool Fail(const std::string &text);
    // Whether the reader's file still begins with the records held.
    bool SameStart(TFeatureFileReader &reader);

    std::string Name;
    double Base;
    bool BaseAssumed;
    TFollowState FollowState = TFollowState::Missing;
    std::string Error;
    TFeatureFileHeader FileHeader;
    uint64_t Restarts = 0;
    bool EverRead = false;
    int MedianColumn = -1;
    int PeakColumn = -1;
    TFeatureRecord First{};

    std::vector<int64_t> Times;
    std::vector<uint8_t> ChannelColumn;
    std::vector<int32_t> TRIndexColumn;
    std::vector<float> MedianValues;
    std::vector<float> PeakValues;
    std::array<uint8_t, 256> ChannelSeen{};
    std::vector<TFeatureRecord> Batch;
};

// The clock of the time stamps that an extraction writes for the transient data file
// traFileName (NormalizedTime: Toska's 8 MHz stamps become 10 MHz ticks); 0 when the file cannot
// be opened.
double NormalizedTimeBaseOf(const std::string &traFileName);

// The transient data file beside a feature file: ".trf" replaced by ".tra" (or ".tra" appended).
std::string TransientFileBeside(const std::string &trfFileName);
