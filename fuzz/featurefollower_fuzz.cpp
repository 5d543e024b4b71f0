// The feature file follower against a writer that appends, closes and starts the file over, and
// against bytes changed behind everybody's back. The input is a list of steps. Whatever happens,
// the follower never crashes and never holds more than the header it read counts; and after a
// complete look at a file that only the writer touched, it holds exactly the records of the
// writer's current run, whatever the run before it held.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "app/featurefile.h"
#include "app/featurefollower.h"
#include "trfile/tfile.h"

namespace {
class TInput {
public:
    TInput(const uint8_t *data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    template <typename T> T Value()
    {
        std::array<uint8_t, sizeof(T)> bytes{};
        for (uint8_t &b : bytes)
            b = Byte();
        return std::bit_cast<T>(bytes);
    }

private:
    const uint8_t *Data;
    size_t Size;
    size_t At = 0;
};

// Layouts a writer may choose: both frequencies, one of them, others around them, none.
const std::vector<std::vector<uint8_t>> Layouts = {
    {MedianFrequency, PeakFrequency}, {PeakFrequency}, {MedianFrequency}, {17, PeakFrequency, MedianFrequency}, {17}, {}};

// Records of the writer's current run beyond this are not appended: the steps stay quick.
constexpr size_t MaxRecords = 6000;

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

void CheckAgainstRun(TFeatureFileFollower &follower, const std::vector<TFeatureRecord> &run)
{
    if (follower.Count() > int64_t(run.size()))
        std::abort();
    const bool read = follower.Scan(0, follower.Count(), [&](const TFeatureColumns &c, int64_t base, size_t from, size_t end) {
        for (size_t i = from; i < end; ++i) {
            const TFeatureRecord &r = run[size_t(base) + i];
            const float median = follower.MedianIndex() >= 0 ? r.Features[size_t(follower.MedianIndex())] : 0.0f;
            const float peak = follower.PeakIndex() >= 0 ? r.Features[size_t(follower.PeakIndex())] : 0.0f;
            if (c.Times[i] != r.Time || c.Channels[i] != r.Channel || c.TRIndices[i] != r.TRIndex ||
                !SameBits(c.Median[i], median) || !SameBits(c.Peak[i], peak))
                std::abort(); // a record of an earlier run is still shown
        }
        return true;
    });
    if (!read)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TInput in(data, size);
    auto io = std::make_shared<TMemoryFileIO>();
    std::unique_ptr<TFeatureFile> writer;
    std::vector<TFeatureRecord> run;
    uint8_t featureCount = 0;
    bool tampered = false; // bytes changed by no writer: only robustness is checked
    TFeatureFileFollower follower("fuzz.trf", io, 1000000.0);
    for (int step = 0; step < 4096 && !in.Empty(); ++step) {
        switch (in.Byte() % 8) {
        case 0: { // a new run starts the file over
            const std::vector<uint8_t> &codes = Layouts[in.Byte() % Layouts.size()];
            if (!writer)
                writer = std::make_unique<TFeatureFile>("fuzz.trf", io);
            run.clear();
            tampered = false;
            featureCount = uint8_t(codes.size());
            if (!writer->CreateFile(MakeFeatureFileLayout(codes)))
                writer.reset();
            break;
        }
        case 1: { // records, copied from a few earlier ones with changes where the input says
            const int count = 1 + in.Byte() % 64;
            const uint8_t pattern = in.Byte();
            TFeatureRecord r;
            r.Channel = in.Byte();
            r.Time = in.Value<int64_t>() >> (pattern & 0x38);
            r.TRIndex = in.Value<int32_t>();
            r.FeatureCount = featureCount;
            for (size_t k = 0; k < featureCount; ++k)
                r.Features[k] = (pattern & 1) ? in.Value<float>() : float(in.Byte()) * 2.5f;
            for (int i = 0; i < count && writer && run.size() < MaxRecords; ++i) {
                TFeatureRecord next = r;
                // Wrapping, as a hostile writer's stamps may.
                next.Time = int64_t(uint64_t(r.Time) + uint64_t(i) * uint64_t(1 + (pattern >> 6)));
                next.TRIndex = int32_t(uint32_t(r.TRIndex) + uint32_t(i));
                if (!writer->AppendRecord(EncodeFeatureRecord(next)))
                    break;
                run.push_back(next);
            }
            break;
        }
        case 2:
            if (writer)
                writer->WriteHeader();
            break;
        case 3: // the run ends: the final header and the trimmed file
            writer.reset();
            break;
        case 4:
        case 5: { // the follower looks, at all of it or at a portion
            const uint8_t limit = in.Byte();
            const bool whole = limit < 128;
            follower.Update(whole ? 0 : limit - 127);
            if (follower.Count() > follower.Header().RecordCount || follower.Pending() < 0 ||
                follower.Stats().Valid[0] + follower.Stats().Invalid[0] > follower.Count())
                std::abort();
            if (follower.HeldFrom() + int64_t(follower.Columns().size()) != follower.Count())
                std::abort();
            const bool readable = follower.State() == TFollowState::Following || follower.State() == TFollowState::Closed;
            if (!tampered && readable && whole)
                CheckAgainstRun(follower, run);
            else
                follower.Scan(0, follower.Count(), [](const TFeatureColumns &, int64_t, size_t, size_t) { return true; });
            break;
        }
        case 6: { // bytes changed behind the writer's back
            std::array<uint8_t, 8> bytes{};
            const int64_t at = in.Value<uint16_t>();
            for (uint8_t &b : bytes)
                b = in.Byte();
            int error = 0;
            io->WriteAt(bytes.data(), 1 + in.Byte() % bytes.size(), at, error);
            tampered = true;
            break;
        }
        case 7: { // the file cut, or the follower told to hold fewer records
            const uint8_t what = in.Byte();
            if (what & 1) {
                int error = 0;
                io->Resize(in.Value<uint16_t>(), error);
                tampered = true;
            } else {
                follower.SetHoldLimit(1 + what * 16);
            }
            break;
        }
        }
    }
    return 0;
}
