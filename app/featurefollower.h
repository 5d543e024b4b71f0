#pragma once
// TFeatureFileFollower: follows a feature file (".trf") as any other reader would, also while it
// is being written. Each Update re-opens the file by name, validates its header with
// TFeatureFileReader and reads only the records the header counts that are not read yet, into
// plain columns (time, channel, and two features: the median and peak frequency unless others are
// chosen with SetPlottedFeatures). It never sees the writer's memory,
// so it behaves the same during a run, after it, and on a file another program writes.
//
// A file that was started over is read again from the start; Generation() counts these restarts
// so that views know to rebuild. The writer starts over by emptying the file in place, and the
// new run may reach the old count (with the same first record) between two looks, so a restart
// is taken from any of: the count falling, the layout changing, another file under the name, the
// closed mark going from 1 back to 0, any change to a file that was read closed, or records
// already read that now read differently (the first and the last block of records read, and one
// more block in turn, are checked against a hash at each Update).
//
// A missing file is waited for (no error); a file that is not a feature file, or holds neither
// frequency, is refused with ErrorText().
//
// Memory: up to HoldLimit() records are held in the columns (17 bytes each). Beyond that only the
// records of the last Update are held (HeldFrom() is the first of them) and earlier ones are read
// again from the file with Scan when a view needs them. Besides, 8 bytes per 4096 records.
// Nothing is allocated from a header value before the file's length is seen to hold the records
// it counts; the columns are then reserved for them (up to HoldLimit()).
//
// Values: a frequency that is not finite or lies outside 0 ... MaxFrequency kHz cannot come from
// a spectrum; it is kept in the columns but counted in Stats() apart from the others.
//
// Not thread-safe; one follower per thread (the GUI uses it on the main thread).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/featurefile.h"

class TFileIO;

enum class TFollowState : uint8_t {
    Missing,   // no file (yet) under the name
    Following, // read; the writer has not closed the file
    Closed,    // read; the writer closed the file, so no more records will come
    Failed,    // not a readable feature file: ErrorText() says why
};

// Records in plain columns; the follower's and those read back with Scan.
struct TFeatureColumns {
    std::vector<int64_t> Times;
    std::vector<uint8_t> Channels;
    std::vector<int32_t> TRIndices;
    std::vector<float> Median; // the first plotted feature (TFeatureFileFollower::PlottedCode(0))
    std::vector<float> Peak;   // the second

    size_t size() const { return Times.size(); }
    void clear();
    size_t Bytes() const; // by capacity
};

// What the records read so far span: times relative to the first record, and per frequency the
// extent of the values that can be shown.
struct TFeatureStats {
    double TimeMin = 0, TimeMax = 0; // seconds after the first record's time
    std::array<float, 2> Min{}, Max{};         // [0] median, [1] peak; valid values only
    std::array<int64_t, 2> Valid{}, Invalid{}; // values in 0 ... MaxFrequency, and the others
};

class TFeatureFileFollower {
public:
    // timeBase: Hz of the records' time stamps; 0 or less takes DefaultTimeBase (TimeBaseAssumed).
    explicit TFeatureFileFollower(std::string fileName, double timeBase = 0);
    // Reads through source instead of the file system (tests, fuzzing); a null source is a
    // missing file. The name is used in messages.
    TFeatureFileFollower(std::string fileName, std::shared_ptr<TFileIO> source, double timeBase = 0);

    // The clock of the time stamps when nothing better is known: 10 MHz, the common scale of
    // the newer transient files.
    static constexpr double DefaultTimeBase = 10000000.0;
    // Records read per file access; also the block of the restart check.
    static constexpr int32_t BatchRecords = 4096;
    // Records held in the columns by default: about 280 MB.
    static constexpr int64_t DefaultHoldLimit = int64_t(1) << 24;
    // Highest frequency a spectrum can give, in kHz: half the fastest sampling of any acquisition.
    static constexpr float MaxFrequency = 50000.0f;

    // Reads what the file now counts. True when the records read changed (added or restarted).
    // maxRecords > 0 limits the records read by this call (the rest follow with the next ones).
    bool Update(int64_t maxRecords = 0);
    // Records the header counted at the last Update that are not read yet.
    int64_t Pending() const;

    const std::string &FileName() const { return Name; }
    TFollowState State() const { return FollowState; }
    const std::string &ErrorText() const { return Error; }
    // The header of the last successful validation.
    const TFeatureFileHeader &Header() const { return FileHeader; }
    // Number of restarts seen (0 for the first reading of the file).
    uint64_t Generation() const { return Restarts; }

    double TimeBase() const { return Base; }
    bool TimeBaseAssumed() const { return BaseAssumed; }

    // Positions of the two plotted features (by default the two frequencies) in the records; -1
    // when the file does not hold one.
    int MedianIndex() const { return MedianColumn; }
    int PeakIndex() const { return PeakColumn; }

    // Records read so far (index 0 is record 1).
    int64_t Count() const { return ReadCount; }
    // Records held in the columns at most; takes effect when the next Update reads records.
    void SetHoldLimit(int64_t records) { HoldLimit = records > 0 ? records : DefaultHoldLimit; }
    // Whether every record read is held (HeldFrom() == 0).
    bool HoldsAll() const { return HeldStart == 0; }
    // The columns hold records HeldFrom() ... Count() - 1; element k is record HeldFrom() + k.
    int64_t HeldFrom() const { return HeldStart; }
    const TFeatureColumns &Columns() const { return Held; }
    const std::vector<int64_t> &TimeTicks() const { return Held.Times; }
    const std::vector<uint8_t> &Channels() const { return Held.Channels; }
    const std::vector<int32_t> &TRIndices() const { return Held.TRIndices; }
    const std::vector<float> &Median() const { return Held.Median; }
    const std::vector<float> &Peak() const { return Held.Peak; }
    // Seconds of held record i (0-based over all records), absolute and after the first record.
    double Seconds(int64_t i) const { return double(Held.Times[size_t(i - HeldStart)]) / Base; }
    double RelativeSeconds(int64_t i) const { return RelativeSecondsOf(Held.Times[size_t(i - HeldStart)]); }
    // Seconds of a time stamp after the first record's, without overflow for any pair.
    double RelativeSecondsOf(int64_t ticks) const;
    // The last record the header counted at the last Update, in seconds after the first record
    // (0 when none is read yet): where the times of a file read in portions will likely end.
    double LastCountedSeconds() const { return LastCounted; }
    // The first record's time stamp in seconds (0 before a record is read).
    double OriginSeconds() const { return double(Origin) / Base; }

    // Whether a frequency value is one a spectrum can give (finite, 0 ... MaxFrequency).
    static bool Plausible(float value) { return value >= 0.0f && value <= MaxFrequency; }
    // Whether value is one the feature of code can take: a frequency as above, a percentage 0 ...
    // 100, an amplitude any finite dB, the others finite and not negative.
    static bool PlausibleFor(uint8_t code, float value);

    // The two features held in the columns Median and Peak and plotted by the Features window's
    // two diagrams: by default the median (90) and the peak frequency (91). Choosing others
    // reads the file again from the start (Generation() counts it as a restart). A file that
    // holds neither of the two is refused, unless they are the defaults: then its first two
    // features of the table (app/featureset.h) are taken instead, if it has any.
    void SetPlottedFeatures(uint8_t first, uint8_t second);
    uint8_t PlottedCode(int slot) const { return PlottedCodes[slot == 0 ? 0 : 1]; }
    // Follows a file that holds neither plotted feature too (both indices -1): for views that
    // count the hits whatever features the file holds.
    void SetAcceptAbsentFeatures(bool accept) { AcceptAbsent = accept; }
    const TFeatureStats &Stats() const { return ValueStats; }

    // Hands the records first ... end - 1 (0-based, end <= Count()) to visit in portions of
    // consecutive records: (columns, index of columns' element 0, first element, end element).
    // Held records come from the columns, the others are read from the file again. False when
    // they cannot be read (the file was started over or cut meanwhile: the next Update sees it)
    // or when visit returns false.
    using TScanVisitor = std::function<bool(const TFeatureColumns &, int64_t, size_t, size_t)>;
    bool Scan(int64_t first, int64_t end, const TScanVisitor &visit) const;

    // The channel numbers that occur, ascending.
    std::vector<int> ChannelList() const;
    bool HasChannel(int channel) const { return channel >= 0 && channel < 256 && ChannelSeen[size_t(channel)] != 0; }

    // Bytes held by the columns and the restart check (their capacity).
    size_t ColumnBytes() const;

private:
    // What identifies the file's state on disk; all zero for a source of our own but the size.
    struct TIdentity {
        uint64_t Device = 0, Inode = 0;
        int64_t Size = -1;
        int64_t ModifiedNs = 0, ChangedNs = 0;
        bool operator==(const TIdentity &) const = default;
    };
    void Reset();
    bool Fail(const std::string &text);
    // False when the file is not there; identity of what is there.
    bool Look(TIdentity &identity) const;
    bool OpenReader(TFeatureFileReader &reader) const;
    // Whether the records read before still read the same (see the class comment).
    bool SameRecords(TFeatureFileReader &reader);
    bool BlockMatches(TFeatureFileReader &reader, int64_t block);
    uint64_t HashRecords(const std::vector<TFeatureRecord> &records, size_t from, uint64_t hash) const;
    void Take(const std::vector<TFeatureRecord> &records);

    std::string Name;
    std::shared_ptr<TFileIO> Source; // instead of the file system
    bool UseSource = false;
    double Base;
    bool BaseAssumed;
    TFollowState FollowState = TFollowState::Missing;
    std::string Error;
    TFeatureFileHeader FileHeader;
    uint64_t Restarts = 0;
    bool EverRead = false;
    int MedianColumn = -1;
    int PeakColumn = -1;
    std::array<uint8_t, 2> PlottedCodes{MedianFrequency, PeakFrequency};
    int64_t HoldLimit = DefaultHoldLimit;
    bool AcceptAbsent = false;

    int64_t ReadCount = 0;
    int64_t HeldStart = 0;
    bool Streaming = false; // the file counts more than HoldLimit: keep only the last portion
    int64_t Origin = 0;     // the first record's time stamp
    double LastCounted = 0;
    TFeatureColumns Held;
    TFeatureStats ValueStats;
    std::array<uint8_t, 256> ChannelSeen{};
    std::vector<TFeatureRecord> Batch;

    // Restart check: a hash per complete block of BatchRecords records read, and the running hash
    // of the incomplete last block; the identity of a file read closed; the block checked next.
    std::vector<uint64_t> BlockHashes;
    uint64_t OpenBlockHash = 0;
    bool SawClosed = false;
    TIdentity ClosedIdentity;
    TIdentity LastIdentity;
    int64_t NextCheckedBlock = 0;
};

// The clock of the time stamps that an extraction writes for the transient data file
// traFileName (NormalizedTime: Toska's 8 MHz stamps become 10 MHz ticks); 0 when the file cannot
// be opened.
double NormalizedTimeBaseOf(const std::string &traFileName);

// The transient data file beside a feature file: ".trf" replaced by ".tra" (or ".tra" appended).
std::string TransientFileBeside(const std::string &trfFileName);
