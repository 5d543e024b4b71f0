#include "app/featurefollower.h"

#include "app/featureset.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>

#include "trfile/tfile.h"
#include "trfile/tropen.h"

namespace {
constexpr uint64_t HashSeed = 0x6a09e667f3bcc909ULL;

uint64_t Mix(uint64_t hash, uint64_t value)
{
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    hash *= 0xff51afd7ed558ccdULL;
    return hash ^ (hash >> 33);
}
} // namespace

void TFeatureColumns::clear()
{
    Times.clear();
    Channels.clear();
    TRIndices.clear();
    Median.clear();
    Peak.clear();
}

size_t TFeatureColumns::Bytes() const
{
    return Times.capacity() * sizeof(int64_t) + Channels.capacity() + TRIndices.capacity() * sizeof(int32_t) +
           (Median.capacity() + Peak.capacity()) * sizeof(float);
}

TFeatureFileFollower::TFeatureFileFollower(std::string fileName, double timeBase)
    : Name(std::move(fileName)), Base(timeBase > 0 ? timeBase : DefaultTimeBase), BaseAssumed(!(timeBase > 0))
{
    Reset();
}

TFeatureFileFollower::TFeatureFileFollower(std::string fileName, std::shared_ptr<TFileIO> source, double timeBase)
    : TFeatureFileFollower(std::move(fileName), timeBase)
{
    Source = std::move(source);
    UseSource = true;
}

void TFeatureFileFollower::Reset()
{
    // The columns keep their capacity while they stay below the limit: a file started over grows
    // to a similar size again.
    Held.clear();
    if (Streaming)
        Held = TFeatureColumns{};
    ReadCount = 0;
    HeldStart = 0;
    Streaming = false;
    Origin = 0;
    LastCounted = 0;
    ValueStats = TFeatureStats{};
    ChannelSeen.fill(0);
    BlockHashes.clear();
    OpenBlockHash = HashSeed;
    SawClosed = false;
    ClosedIdentity = TIdentity{};
    NextCheckedBlock = 0;
}

bool TFeatureFileFollower::Fail(const std::string &text)
{
    const bool changed = Count() > 0;
    Reset();
    FollowState = TFollowState::Failed;
    Error = text;
    return changed;
}

bool TFeatureFileFollower::Look(TIdentity &identity) const
{
    identity = TIdentity{};
    if (UseSource) {
        if (!Source)
            return false;
        int error = 0;
        identity.Size = Source->Length(error);
        return true;
    }
    struct stat info {};
    if (::stat(Name.c_str(), &info) != 0)
        // Any other failure is left to the open, which reports it.
        return !(errno == ENOENT || errno == ENOTDIR);
    identity.Device = uint64_t(info.st_dev);
    identity.Inode = uint64_t(info.st_ino);
    identity.Size = int64_t(info.st_size);
    identity.ModifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.ChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

bool TFeatureFileFollower::OpenReader(TFeatureFileReader &reader) const
{
    return UseSource ? reader.OpenSource(Name, Source) : reader.Open(Name);
}

uint64_t TFeatureFileFollower::HashRecords(const std::vector<TFeatureRecord> &records, size_t from, uint64_t hash) const
{
    for (size_t i = from; i < records.size(); ++i) {
        const TFeatureRecord &r = records[i];
        hash = Mix(hash, uint64_t(r.Channel) << 32 | uint32_t(r.TRIndex));
        hash = Mix(hash, uint64_t(r.Time));
        for (size_t k = 0; k < r.FeatureCount && k < r.Features.size(); ++k)
            hash = Mix(hash, std::bit_cast<uint32_t>(r.Features[k]));
    }
    return hash;
}

bool TFeatureFileFollower::BlockMatches(TFeatureFileReader &reader, int64_t block)
{
    const int64_t first = block * BatchRecords;
    const int64_t end = std::min<int64_t>(first + BatchRecords, ReadCount);
    if (first >= end)
        return true;
    if (!reader.ReadRecords(int32_t(first + 1), int32_t(end - first), Batch))
        return false;
    const uint64_t expected = size_t(block) < BlockHashes.size() ? BlockHashes[size_t(block)] : OpenBlockHash;
    return HashRecords(Batch, 0, HashSeed) == expected;
}

bool TFeatureFileFollower::SameRecords(TFeatureFileReader &reader)
{
    if (ReadCount == 0)
        return true;
    // The first block holds the records a new run writes first, the last one those it reaches
    // next; one more block in turn covers the rest over time.
    const int64_t blocks = (ReadCount + BatchRecords - 1) / BatchRecords;
    const int64_t turn = NextCheckedBlock++ % blocks;
    if (!BlockMatches(reader, 0) || (blocks > 1 && !BlockMatches(reader, blocks - 1)))
        return false;
    return turn == 0 || turn == blocks - 1 || BlockMatches(reader, turn);
}

void TFeatureFileFollower::Take(const std::vector<TFeatureRecord> &records)
{
    for (const TFeatureRecord &r : records) {
        if (ReadCount == 0)
            Origin = r.Time; // times are shown after the first record's, which keeps them exact
        const float median = MedianColumn >= 0 ? r.Features[size_t(MedianColumn)] : 0.0f;
        const float peak = PeakColumn >= 0 ? r.Features[size_t(PeakColumn)] : 0.0f;
        Held.Times.push_back(r.Time);
        Held.Channels.push_back(r.Channel);
        Held.TRIndices.push_back(r.TRIndex);
        Held.Median.push_back(median);
        Held.Peak.push_back(peak);
        ChannelSeen[r.Channel] = 1;
        const double t = RelativeSecondsOf(r.Time);
        const bool firstRecord = ReadCount == 0;
        ValueStats.TimeMin = firstRecord ? t : std::min(ValueStats.TimeMin, t);
        ValueStats.TimeMax = firstRecord ? t : std::max(ValueStats.TimeMax, t);
        const std::array<std::pair<int, float>, 2> values{{{MedianColumn, median}, {PeakColumn, peak}}};
        for (size_t k = 0; k < 2; ++k) {
            if (values[k].first < 0)
                continue;
            const float v = values[k].second;
            if (!PlausibleFor(PlottedCodes[k], v)) {
                ++ValueStats.Invalid[k];
                continue;
            }
            const bool firstValue = ValueStats.Valid[k]++ == 0;
            ValueStats.Min[k] = firstValue ? v : std::min(ValueStats.Min[k], v);
            ValueStats.Max[k] = firstValue ? v : std::max(ValueStats.Max[k], v);
        }
        ++ReadCount;
    }
}

bool TFeatureFileFollower::PlausibleFor(uint8_t code, float value)
{
    if (!std::isfinite(value))
        return false;
    const std::string unit = FeatureUnit(code);
    if (unit == "kHz" || !FindFeature(code))
        return Plausible(value);
    if (unit == "%")
        return value >= 0.0f && value <= 100.0f;
    if (unit == "dB")
        return true;
    return value >= 0.0f;
}

void TFeatureFileFollower::SetPlottedFeatures(uint8_t first, uint8_t second)
{
    const std::array<uint8_t, 2> codes{first, second};
    if (codes == PlottedCodes)
        return;
    PlottedCodes = codes;
    // The columns hold the features chosen before: everything is read again.
    if (EverRead && FollowState != TFollowState::Missing)
        ++Restarts;
    Reset();
    EverRead = false;
    FollowState = TFollowState::Missing;
}

double TFeatureFileFollower::RelativeSecondsOf(int64_t ticks) const
{
    // A day of 10 MHz ticks is far inside a double's exact integers, but two hostile stamps may
    // lie further apart than an int64 reaches.
    int64_t difference = 0;
    if (__builtin_sub_overflow(ticks, Origin, &difference))
        return (double(ticks) - double(Origin)) / Base;
    return double(difference) / Base;
}

int64_t TFeatureFileFollower::Pending() const
{
    if (FollowState != TFollowState::Following && FollowState != TFollowState::Closed)
        return 0;
    return std::max<int64_t>(0, int64_t(FileHeader.RecordCount) - ReadCount);
}

bool TFeatureFileFollower::Update(int64_t maxRecords)
{
    TIdentity identity;
    if (!Look(identity)) {
        // Not there (yet, or any more): a run creates it at its start.
        const bool changed = Count() > 0;
        if (EverRead && FollowState != TFollowState::Missing)
            ++Restarts;
        Reset();
        FollowState = TFollowState::Missing;
        Error.clear();
        return changed;
    }
    TFeatureFileReader reader;
    if (!OpenReader(reader))
        return Fail(reader.ErrorText());
    const TFeatureFileHeader &header = reader.Header();
    int median = -1, peak = -1;
    for (int i = 0; i < header.FeatureCount; ++i) {
        if (header.FeatureCodes[size_t(i)] == PlottedCodes[0] && median < 0)
            median = i;
        if (header.FeatureCodes[size_t(i)] == PlottedCodes[1] && peak < 0)
            peak = i;
    }
    if (median < 0 && peak < 0 && PlottedCodes == std::array<uint8_t, 2>{MedianFrequency, PeakFrequency}) {
        // A file of other features of ours than the two frequencies: its first two are shown.
        std::vector<int> known;
        for (int i = 0; i < header.FeatureCount; ++i)
            if (FindFeature(header.FeatureCodes[size_t(i)]))
                known.push_back(i);
        if (!known.empty()) {
            median = known[0];
            peak = known.size() > 1 ? known[1] : known[0];
            PlottedCodes = {header.FeatureCodes[size_t(median)], header.FeatureCodes[size_t(peak)]};
        }
    }
    if (median < 0 && peak < 0 && !AcceptAbsent) {
        if (PlottedCodes == std::array<uint8_t, 2>{MedianFrequency, PeakFrequency})
            return Fail("File " + Name + " : holds neither the median frequency (feature code 90) nor the peak "
                        "frequency (feature code 91).");
        return Fail("File " + Name + " : holds neither " + FeatureName(PlottedCodes[0]) + " (feature code " +
                    std::to_string(PlottedCodes[0]) + ") nor " + FeatureName(PlottedCodes[1]) + " (feature code " +
                    std::to_string(PlottedCodes[1]) + ").");
    }

    bool changed = false;
    if (EverRead) {
        const bool layoutChanged = header.RecordSize != FileHeader.RecordSize ||
                                   header.FeatureCount != FileHeader.FeatureCount ||
                                   header.FeatureCodes != FileHeader.FeatureCodes;
        const bool otherFile = identity.Inode != LastIdentity.Inode || identity.Device != LastIdentity.Device;
        // The writer never opens a file it closed again but to start it over.
        const bool reopened = FollowState == TFollowState::Closed && FileHeader.Closed == 1 && header.Closed == 0;
        const bool touchedAfterClose = SawClosed && identity != ClosedIdentity;
        if (FollowState == TFollowState::Failed || FollowState == TFollowState::Missing || layoutChanged || otherFile ||
            reopened || touchedAfterClose || header.RecordCount < ReadCount || !SameRecords(reader)) {
            // Started over (or readable again): what was read belongs to another file.
            if (FollowState != TFollowState::Missing)
                ++Restarts;
            changed = Count() > 0;
            Reset();
        }
    }
    EverRead = true;
    LastIdentity = identity;
    FileHeader = header;
    MedianColumn = median;
    PeakColumn = peak;
    Error.clear();
    FollowState = header.Closed ? TFollowState::Closed : TFollowState::Following;
    if (header.Closed && !SawClosed) {
        // Taken after the closed header was read: the writer changes nothing after it, so any
        // later change means the file was written again.
        SawClosed = Look(ClosedIdentity);
    }

    int64_t wanted = int64_t(header.RecordCount) - ReadCount;
    if (maxRecords > 0)
        wanted = std::min(wanted, maxRecords);
    if (wanted <= 0)
        return changed;
    if (!Streaming && int64_t(header.RecordCount) > HoldLimit) {
        // More than should be held: from now on only the records of each Update are.
        Streaming = true;
        Held = TFeatureColumns{};
    }
    if (Streaming) {
        wanted = std::min(wanted, HoldLimit);
        Held.clear();
        HeldStart = ReadCount;
    } else if (ReadCount == 0) {
        // The reader found the data for every counted record: room for them at once, so that the
        // columns are not copied again and again while a large file is read in portions.
        const size_t expected = size_t(header.RecordCount);
        Held.Times.reserve(expected);
        Held.Channels.reserve(expected);
        Held.TRIndices.reserve(expected);
        Held.Median.reserve(expected);
        Held.Peak.reserve(expected);
    }
    // Grow the columns in steps of the data actually read, never by the header's word alone;
    // the steps end at block boundaries so that each block gets its own hash.
    while (wanted > 0) {
        const int32_t first = int32_t(ReadCount + 1);
        const int32_t count = int32_t(std::min<int64_t>(wanted, BatchRecords - ReadCount % BatchRecords));
        if (!reader.ReadRecords(first, count, Batch)) {
            // The file was cut short after the header was read (started over meanwhile): keep
            // what is read, the next Update looks again.
            break;
        }
        Take(Batch);
        OpenBlockHash = HashRecords(Batch, 0, OpenBlockHash);
        if (ReadCount % BatchRecords == 0) {
            BlockHashes.push_back(OpenBlockHash);
            OpenBlockHash = HashSeed;
        }
        wanted -= count;
        changed = true;
    }
    TFeatureRecord last;
    if (ReadCount > 0 && ReadCount < header.RecordCount && reader.ReadRecord(header.RecordCount, last))
        LastCounted = RelativeSecondsOf(last.Time);
    return changed;
}

bool TFeatureFileFollower::Scan(int64_t first, int64_t end, const TScanVisitor &visit) const
{
    end = std::min(end, ReadCount);
    first = std::max<int64_t>(first, 0);
    if (first >= end)
        return true;
    if (first < HeldStart) {
        TFeatureFileReader reader;
        if (!OpenReader(reader))
            return false;
        const TFeatureFileHeader &h = reader.Header();
        const int64_t backEnd = std::min(end, HeldStart);
        if (h.RecordSize != FileHeader.RecordSize || h.FeatureCodes != FileHeader.FeatureCodes || h.RecordCount < backEnd)
            return false;
        TFeatureColumns columns;
        std::vector<TFeatureRecord> records;
        for (int64_t at = first; at < backEnd;) {
            const int32_t count = int32_t(std::min<int64_t>(backEnd - at, BatchRecords));
            if (!reader.ReadRecords(int32_t(at + 1), count, records))
                return false;
            columns.clear();
            for (const TFeatureRecord &r : records) {
                columns.Times.push_back(r.Time);
                columns.Channels.push_back(r.Channel);
                columns.TRIndices.push_back(r.TRIndex);
                columns.Median.push_back(MedianColumn >= 0 ? r.Features[size_t(MedianColumn)] : 0.0f);
                columns.Peak.push_back(PeakColumn >= 0 ? r.Features[size_t(PeakColumn)] : 0.0f);
            }
            if (!visit(columns, at, 0, columns.size()))
                return false;
            at += count;
        }
        first = backEnd;
    }
    if (first >= end)
        return true;
    return visit(Held, HeldStart, size_t(first - HeldStart), size_t(end - HeldStart));
}

std::vector<int> TFeatureFileFollower::ChannelList() const
{
    std::vector<int> list;
    for (int c = 0; c < 256; ++c)
        if (ChannelSeen[size_t(c)])
            list.push_back(c);
    return list;
}

size_t TFeatureFileFollower::ColumnBytes() const
{
    return Held.Bytes() + Batch.capacity() * sizeof(TFeatureRecord) + BlockHashes.capacity() * sizeof(uint64_t);
}

double NormalizedTimeBaseOf(const std::string &traFileName)
{
    bool exists = false;
    const std::unique_ptr<TTRBasicFile> file = OpenTransientFile(traFileName, exists);
    if (!file || file->TimeBase() <= 0)
        return 0;
    // The extraction writes NormalizedTime, which puts Toska's 8 MHz stamps on a 10 MHz scale.
    if (file->FileKind() == 2 && file->TimeBase() == 8000000)
        return 10000000.0;
    return double(file->TimeBase());
}

std::string TransientFileBeside(const std::string &trfFileName)
{
    const std::string::size_type slash = trfFileName.find_last_of('/');
    const std::string::size_type dot = trfFileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return trfFileName + ".tra";
    return trfFileName.substr(0, dot) + ".tra";
}
