#include "app/featurefollower.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "trfile/tropen.h"

TFeatureFileFollower::TFeatureFileFollower(std::string fileName, double timeBase)
    : Name(std::move(fileName)), Base(timeBase > 0 ? timeBase : DefaultTimeBase), BaseAssumed(!(timeBase > 0))
{
}

void TFeatureFileFollower::Reset()
{
    // The columns keep their capacity: a file started over grows to a similar size again.
    Times.clear();
    ChannelColumn.clear();
    TRIndexColumn.clear();
    MedianValues.clear();
    PeakValues.clear();
    ChannelSeen.fill(0);
}

bool TFeatureFileFollower::Fail(const std::string &text)
{
    const bool changed = Count() > 0;
    Reset();
    FollowState = TFollowState::Failed;
    Error = text;
    return changed;
}

bool TFeatureFileFollower::SameStart(TFeatureFileReader &reader)
{
    if (Count() == 0)
        return true;
    TFeatureRecord first;
    if (!reader.ReadRecord(1, first))
        return false;
    return first.Channel == First.Channel && first.Time == First.Time && first.TRIndex == First.TRIndex;
}

bool TFeatureFileFollower::Update(int64_t maxRecords)
{
    struct stat info {};
    if (::stat(Name.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // Not there (yet, or any more): a run creates it at its start.
        const bool changed = Count() > 0;
        Reset();
        FollowState = TFollowState::Missing;
        Error.clear();
        return changed;
    }
    TFeatureFileReader reader;
    if (!reader.Open(Name))
        return Fail(reader.ErrorText());
    const TFeatureFileHeader &header = reader.Header();
    int median = -1, peak = -1;
    for (int i = 0; i < header.FeatureCount; ++i) {
        if (header.FeatureCodes[size_t(i)] == MedianFrequency && median < 0)
            median = i;
        if (header.FeatureCodes[size_t(i)] == PeakFrequency && peak < 0)
            peak = i;
    }
    if (median < 0 && peak < 0)
        return Fail("File " + Name + " : holds neither the median frequency (feature code 90) nor the peak frequency "
                    "(feature code 91).");

    bool changed = false;
    const bool layoutChanged = EverRead && (header.RecordSize != FileHeader.RecordSize ||
                                            header.FeatureCount != FileHeader.FeatureCount ||
                                            header.FeatureCodes != FileHeader.FeatureCodes);
    if (FollowState == TFollowState::Failed || layoutChanged || header.RecordCount < Count() || !SameStart(reader)) {
        // Started over (or readable again): what is held belongs to another file.
        if (EverRead)
            ++Restarts;
        changed = Count() > 0;
        Reset();
    }
    EverRead = true;
    FileHeader = header;
    MedianColumn = median;
    PeakColumn = peak;
    Error.clear();
    FollowState = header.Closed ? TFollowState::Closed : TFollowState::Following;

    int64_t wanted = int64_t(header.RecordCount) - Count();
    if (maxRecords > 0)
        wanted = std::min(wanted, maxRecords);
    if (wanted <= 0)
        return changed;
    // Grow the columns in steps of the data actually read, never by the header's word alone.
    while (wanted > 0) {
        const int32_t first = int32_t(Count() + 1);
        const int32_t count = int32_t(std::min<int64_t>(wanted, BatchRecords));
        if (!reader.ReadRecords(first, count, Batch)) {
            // The file was cut short after the header was read (started over meanwhile): keep
            // what is held, the next Update looks again.
            break;
        }
        for (const TFeatureRecord &r : Batch) {
            if (Times.empty())
                First = r;
            Times.push_back(r.Time);
            ChannelColumn.push_back(r.Channel);
            TRIndexColumn.push_back(r.TRIndex);
            MedianValues.push_back(median >= 0 ? r.Features[size_t(median)] : 0.0f);
            PeakValues.push_back(peak >= 0 ? r.Features[size_t(peak)] : 0.0f);
            ChannelSeen[r.Channel] = 1;
        }
        wanted -= count;
        changed = true;
    }
    return changed;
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
    return Times.capacity() * sizeof(int64_t) + ChannelColumn.capacity() + TRIndexColumn.capacity() * sizeof(int32_t) +
           (MedianValues.capacity() + PeakValues.capacity()) * sizeof(float) + Batch.capacity() * sizeof(TFeatureRecord);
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
