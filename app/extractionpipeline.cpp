#include "app/extractionpipeline.h"

#include "trfile/trbasic.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

namespace {

// A block is read with one read of the file while that stays within a thread's share of the
// read-ahead memory; a longer one takes several reads of about equal length, so that no read
// fetches much beyond the block. Each thread gets at most a mebibyte, all of them together about
// 16 MiB, so that memory stays small with many threads.
constexpr std::int64_t MaxBlockRead = 1 << 20;
constexpr std::int64_t MinBlockRead = 64 << 10;
constexpr std::int64_t ReadAheadTotal = 16 << 20;

void SizeReadAhead(TTRBasicFile &reader, int sets, std::size_t threads)
{
    const std::int64_t budget =
        std::clamp<std::int64_t>(ReadAheadTotal / static_cast<std::int64_t>(std::max<std::size_t>(1, threads)),
                                 MinBlockRead, MaxBlockRead);
    const std::int64_t distance = reader.SetDistance();
    std::int64_t bytes = budget;
    if (distance > 0 && distance <= budget) {
        // A set straddling the end of one read begins the next, hence the extra set per read.
        const std::int64_t block = distance * sets;
        const std::int64_t reads = (block + budget - 1) / budget;
        bytes = reads == 1 ? block : std::min(budget, (block + reads - 1) / reads + distance);
    }
    if (reader.File().ReadAheadCapacity() != static_cast<std::size_t>(bytes))
        reader.SetReadAhead(static_cast<std::size_t>(bytes));
}

} // namespace

namespace {
std::atomic<int> SparseRatioValue{8};
constexpr int ColdSparseRatio = 4;
} // namespace

void TExtractionPipeline::SetSparseRatio(int ratio) { SparseRatioValue = std::max(2, ratio); }

int TExtractionPipeline::SparseRatio() { return SparseRatioValue; }

int TExtractionPipeline::BlockSetsFor(int WindowSamples)
{
    // About 64 KiB of samples per block: long enough that the lock is taken rarely, short enough
    // that Stop and the first records of a followed file do not wait for long.
    return std::clamp(32768 / std::max(1, WindowSamples), 16, 256);
}

TExtractionPipeline::TExtractionPipeline(TTRBasicFile &file, const TSetFeatureExtraction &settings, int threads,
                                         TComputeSets compute)
    : File(file), Window(settings.WindowSamples()), BlockCapacity(BlockSetsFor(settings.WindowSamples())),
      ComputeSets(std::move(compute))
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Two blocks per thread keep every thread busy while the worker gathers the next ones.
    Ring.resize(static_cast<std::size_t>(2 * threads + 2));
    for (TBlock &block : Ring) {
        // Not zero-filled: a window is read into its place before anything looks at it.
        const std::size_t samples = static_cast<std::size_t>(BlockCapacity) * static_cast<std::size_t>(Window);
        block.Samples.reset(new std::int16_t[samples]);
        block.Scales.resize(static_cast<std::size_t>(BlockCapacity));
        block.Records.resize(static_cast<std::size_t>(BlockCapacity));
        block.Results.resize(static_cast<std::size_t>(BlockCapacity));
        block.Windows.resize(static_cast<std::size_t>(BlockCapacity));
        block.Viewed.resize(static_cast<std::size_t>(BlockCapacity));
    }
    const auto newEngine = [&settings] {
        auto engine = std::make_unique<TSetFeatureExtraction>();
        engine->Setup(settings.TriggerOffset(), settings.WindowSamples(), settings.FFTSize());
        engine->SetCutOff(settings.CutOff());
        return engine;
    };
    Workers.reserve(static_cast<std::size_t>(threads));
    Workers.push_back(TWorker{newEngine(), nullptr});
    for (int i = 1; i < threads; ++i) {
        // Without a reader of its own (no descriptor left) a thread cannot read; the ones
        // running (or the run's worker) do the work.
        std::unique_ptr<TTRBasicFile> reader = File.OpenSibling();
        if (!reader)
            break;
        Workers.push_back(TWorker{newEngine(), std::move(reader)});
    }
    for (std::size_t i = 1; i < Workers.size(); ++i) {
        try {
            Helpers.emplace_back([this, i] { HelperLoop(i); });
        } catch (const std::system_error &) {
            break; // the system refuses more threads: likewise
        }
    }
}

TExtractionPipeline::~TExtractionPipeline()
{
    Cancel();
    {
        std::lock_guard<std::mutex> guard(Lock);
        Quit = true;
    }
    WorkReady.notify_all();
    for (std::thread &helper : Helpers)
        helper.join();
}

void TExtractionPipeline::Add(int SetNo)
{
    TBlock &block = Current();
    if (block.Count == 0)
        block.First = SetNo;
    if (++block.Count == BlockCapacity)
        Submit();
}

std::shared_ptr<const TExtractionPipeline::THeader> TExtractionPipeline::HeaderNow()
{
    // A new copy only when the header changed (the file grew or was restarted), not per block.
    const std::span<std::uint8_t> bytes = File.FileHeaderBytes();
    const std::int64_t limit = File.File().ReadAheadLimit();
    if (LastHeader && LastHeader->ReadAheadLimit == limit && LastHeader->Bytes.size() == bytes.size() &&
        std::memcmp(LastHeader->Bytes.data(), bytes.data(), bytes.size()) == 0)
        return LastHeader;
    auto header = std::make_shared<THeader>();
    header->Serial = LastHeader ? LastHeader->Serial + 1 : 1;
    header->Bytes.assign(bytes.begin(), bytes.end());
    header->ReadAheadLimit = limit;
    LastHeader = std::move(header);
    return LastHeader;
}

void TExtractionPipeline::Submit()
{
    // Without room there is no block being gathered: the slot after the last one handed to the
    // threads still holds a block under way.
    if (!HasRoom() || Current().Count == 0)
        return;
    Current().Header = HeaderNow();
    {
        std::lock_guard<std::mutex> guard(Lock);
        Current().Done = false;
        ++Filled;
    }
    WorkReady.notify_one();
}

void TExtractionPipeline::ReadSet(TWorker &worker, TBlock &block, int i, bool view)
{
    TTRBasicFile &reader = worker.Reader ? *worker.Reader : File;
    const auto k = static_cast<std::size_t>(i);
    TTRFeatures &record = block.Records[k];
    record.SetNo = block.First + i;
    std::int16_t *copy = block.Samples.get() + k * static_cast<std::size_t>(Window);
    TResult result = view ? worker.Engine->ReadWindow(reader, record.SetNo, copy, block.Windows[k])
                          : worker.Engine->ReadWindow(reader, record.SetNo, copy);
    if (!view)
        block.Windows[k] = copy;
    block.Viewed[k] = result == TSetFeatureExtraction::srOk && block.Windows[k] != copy;
    // Start refuses a file without sample rate; this catches one that the acquisition rewrote
    // since.
    if (result == TSetFeatureExtraction::srOk)
        result = TSetFeatureExtraction::SetValues(reader, block.Scales[k], record);
    block.Results[k] = result;
}

bool TExtractionPipeline::ReadSparse(TWorker &worker, TBlock &block)
{
    TTRBasicFile &reader = worker.Reader ? *worker.Reader : File;
    const std::int64_t distance = reader.SetDistance();
    if (distance <= 0)
        return false;
    const std::int64_t headerBytes = std::clamp<std::int64_t>(distance - reader.PageSize(), 1, distance);
    constexpr std::int64_t page = 4096;
    // Records too short for any pretrigger (most files): no look at a header, nor at the cache.
    const std::int64_t sampleBytes = std::max<std::int64_t>(1, reader.BytesPerSample());
    // Where the set whose header the reader holds has its window end, in samples from its start.
    const auto windowEndOfSet = [&] {
        return std::int64_t{reader.PreTriggerSamples()} + worker.Engine->TriggerOffset() + Window;
    };
    const std::int64_t leastSpan =
        headerBytes + std::max<std::int64_t>(0, std::int64_t{worker.Engine->TriggerOffset()} + Window) * sampleBytes;
    if (std::min(SparseRatio(), ColdSparseRatio) * (leastSpan + page) > distance)
        return false;
    // Records the page cache does not hold are read past it, many small reads at once: a device
    // serves those at a rate that beats reading every page already where a span takes a quarter
    // of a record.
    const bool cold = reader.SetsCold(block.First, block.Count);
    const int ratio = cold ? std::min(SparseRatio(), ColdSparseRatio) : SparseRatio();
    if (ratio * (leastSpan + page) > distance)
        return false;
    // The first set's header says where the block's windows lie: sets of a file nearly always
    // share their pretrigger, and one that does not is read from the file all the same. A worker
    // that read the last block sparsely takes its windows' place instead, which saves a read
    // that would wait for the device alone.
    std::int64_t windowEnd = worker.SparseWindowEnd;
    worker.SparseWindowEnd = -1;
    if (windowEnd < 0) {
        if (!reader.ReadAheadSets(block.First, 1, headerBytes, 0, cold) || !reader.ReadSetHeader(block.First))
            return false;
        windowEnd = windowEndOfSet();
    }
    const std::int64_t span =
        headerBytes + std::max<std::int64_t>(0, windowEnd) * sampleBytes;
    // Where the spans take a good part of a record's pages anyway, one read of consecutive
    // records costs the device less.
    if (ratio * (span + page) > distance)
        return false;
    const auto perFill = static_cast<int>(
        std::min<std::int64_t>(BlockCapacity, static_cast<std::int64_t>(reader.File().ReadAheadCapacity()) /
                                                  TFile::SpanSlotBytes(span, cold)));
    if (perFill < 1)
        return false;
    for (int i = 0; i < block.Count;) {
        const int sets = std::min(block.Count - i, perFill);
        // The sets of the blocks the other threads take up next are announced too.
        if (!reader.ReadAheadSets(block.First + i, sets, span,
                                  static_cast<int>(Ring.size()) * BlockCapacity - i - sets, cold)) {
            // The batch failed after all: the rest is read by copy.
            for (int j = i; j < block.Count; ++j)
                ReadSet(worker, block, j, false);
            ComputeRange(worker, block, i, block.Count);
            return true;
        }
        // Windows are computed where the spans hold them, before the next fill overwrites them.
        for (int j = i; j < i + sets; ++j)
            ReadSet(worker, block, j, true);
        ComputeRange(worker, block, i, i + sets);
        i += sets;
    }
    const TSetFeatureExtraction::TResult last = block.Results[static_cast<std::size_t>(block.Count - 1)];
    if (last == TSetFeatureExtraction::srOk)
        worker.SparseWindowEnd = windowEndOfSet();
    return true;
}

void TExtractionPipeline::ComputeRange(TWorker &worker, TBlock &block, int first, int end)
{
    for (int i = first; i < end;) {
        if (block.Results[static_cast<std::size_t>(i)] != TSetFeatureExtraction::srOk) {
            ++i;
            continue;
        }
        int last = i + 1;
        while (last < end && block.Results[static_cast<std::size_t>(last)] == TSetFeatureExtraction::srOk)
            ++last;
        const auto k = static_cast<std::size_t>(i);
        ComputeSets(*worker.Engine, block.Windows.data() + k, last - i, block.Scales.data() + k,
                    block.Records.data() + k);
        i = last;
    }
}

void TExtractionPipeline::ReadAndCompute(TWorker &worker, TBlock &block)
{
    TTRBasicFile &reader = worker.Reader ? *worker.Reader : File;
    if (worker.HeaderSerial != block.Header->Serial) {
        if (worker.Reader)
            reader.AdoptFileHeader(block.Header->Bytes, block.Header->ReadAheadLimit);
        SizeReadAhead(reader, BlockCapacity, Workers.size());
        worker.HeaderSerial = block.Header->Serial;
        worker.SparseWindowEnd = -1;
    }
    // Read afresh: nothing read ahead for another block (maybe long ago) is used.
    reader.File().DropReadAhead();
    if (ReadSparse(worker, block))
        return;
    reader.File().DropReadAhead();
    // Windows are computed where the read-ahead holds them, not copied out first. They are
    // computed before the read-ahead is filled again, which would overwrite them.
    int pending = 0;      // the first set not computed yet
    bool viewed = false;  // a pending set points into the read-ahead
    for (int i = 0; i < block.Count; ++i) {
        if (viewed && !reader.SetResident(block.First + i)) {
            ComputeRange(worker, block, pending, i);
            pending = i;
            viewed = false;
        }
        const std::uint64_t fills = reader.File().ReadAheadFills();
        ReadSet(worker, block, i, true);
        if (viewed && reader.File().ReadAheadFills() != fills) {
            // The set's record lay outside the read-ahead after all (a page that its header
            // places elsewhere): the sets pointing into it are read again, by copy.
            for (int j = pending; j <= i; ++j)
                if (block.Viewed[static_cast<std::size_t>(j)])
                    ReadSet(worker, block, j, false);
            viewed = false;
        } else if (block.Viewed[static_cast<std::size_t>(i)]) {
            viewed = true;
        }
    }
    ComputeRange(worker, block, pending, block.Count);
}

void TExtractionPipeline::HelperLoop(std::size_t index)
{
    TWorker &worker = Workers[index];
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        WorkReady.wait(lock, [this] { return Quit || Taken < Filled; });
        if (Quit)
            return;
        TBlock &block = Ring[Taken++ % Ring.size()];
        ++Busy;
        lock.unlock();
        ReadAndCompute(worker, block);
        lock.lock();
        block.Done = true;
        --Busy;
        BlockDone.notify_all();
    }
}

bool TExtractionPipeline::Emit(TEmitMode mode, const TEmitSet &handBack, const TCancelled &cancelled)
{
    if (mode == All)
        Submit();
    while (Emitted < Filled) {
        TBlock &block = Ring[Emitted % Ring.size()];
        {
            std::unique_lock<std::mutex> lock(Lock);
            while (!block.Done) {
                if (mode == Ready || (mode == Room && HasRoom()))
                    return true;
                if (Taken < Filled) {
                    // Rather than wait, take up the next block nobody has begun.
                    TBlock &next = Ring[Taken++ % Ring.size()];
                    ++Busy;
                    lock.unlock();
                    ReadAndCompute(Workers[0], next);
                    lock.lock();
                    next.Done = true;
                    --Busy;
                } else {
                    BlockDone.wait(lock);
                }
            }
        }
        for (int i = 0; i < block.Count; ++i) {
            if (cancelled()) {
                Cancel();
                return true;
            }
            const auto k = static_cast<std::size_t>(i);
            if (!handBack(block.Records[k], block.Results[k])) {
                Cancel();
                return false;
            }
        }
        block.Count = 0;
        block.Header.reset();
        ++Emitted;
    }
    return true;
}

void TExtractionPipeline::Cancel()
{
    std::unique_lock<std::mutex> lock(Lock);
    // Blocks nobody has begun are dropped at once; those being read are waited for, since their
    // threads still write into them.
    Taken = Filled;
    BlockDone.wait(lock, [this] { return Busy == 0; });
    for (; Emitted < Filled; ++Emitted) {
        Ring[Emitted % Ring.size()].Count = 0;
        Ring[Emitted % Ring.size()].Header.reset();
    }
    Current().Count = 0;
}
