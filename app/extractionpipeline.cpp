#include "app/extractionpipeline.h"

#include <algorithm>
#include <system_error>

int TExtractionPipeline::BlockSetsFor(int WindowSamples)
{
    // About 64 KiB of samples per block: long enough that the lock is taken rarely, short enough
    // that Stop and the first records of a followed file do not wait for long.
    return std::clamp(32768 / std::max(1, WindowSamples), 16, 256);
}

TExtractionPipeline::TExtractionPipeline(const TSetFeatureExtraction &settings, int threads, TComputeSets compute)
    : Window(settings.WindowSamples()), BlockCapacity(BlockSetsFor(settings.WindowSamples())),
      ComputeSets(std::move(compute))
{
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Two blocks per thread keep every thread busy while the reader fills the next ones.
    Ring.resize(static_cast<std::size_t>(2 * threads + 2));
    for (TBlock &block : Ring) {
        block.Samples.resize(static_cast<std::size_t>(BlockCapacity) * static_cast<std::size_t>(Window));
        block.Scales.resize(static_cast<std::size_t>(BlockCapacity));
        block.Records.resize(static_cast<std::size_t>(BlockCapacity));
    }
    for (int i = 0; i < threads; ++i) {
        auto engine = std::make_unique<TSetFeatureExtraction>();
        engine->Setup(settings.TriggerOffset(), settings.WindowSamples(), settings.FFTSize());
        engine->SetCutOff(settings.CutOff());
        Engines.push_back(std::move(engine));
    }
    for (int i = 1; i < threads; ++i) {
        try {
            Helpers.emplace_back([this, i] { HelperLoop(static_cast<std::size_t>(i)); });
        } catch (const std::system_error &) {
            break; // the system refuses more threads: the ones running (or the reader) do the work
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

std::int16_t *TExtractionPipeline::SlotSamples()
{
    TBlock &block = Current();
    return block.Samples.data() + static_cast<std::size_t>(block.Count) * static_cast<std::size_t>(Window);
}

TSetSampleScale &TExtractionPipeline::SlotScale()
{
    TBlock &block = Current();
    return block.Scales[static_cast<std::size_t>(block.Count)];
}

TTRFeatures &TExtractionPipeline::SlotRecord()
{
    TBlock &block = Current();
    return block.Records[static_cast<std::size_t>(block.Count)];
}

void TExtractionPipeline::Commit()
{
    if (++Current().Count == BlockCapacity)
        Submit();
}

void TExtractionPipeline::Submit()
{
    if (Current().Count == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(Lock);
        Current().Done = false;
        ++Filled;
    }
    WorkReady.notify_one();
}

void TExtractionPipeline::Compute(TSetFeatureExtraction &engine, TBlock &block)
{
    ComputeSets(engine, block.Samples.data(), block.Count, block.Scales.data(), block.Records.data());
}

void TExtractionPipeline::HelperLoop(std::size_t index)
{
    TSetFeatureExtraction &engine = *Engines[index];
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        WorkReady.wait(lock, [this] { return Quit || Taken < Filled; });
        if (Quit)
            return;
        TBlock &block = Ring[Taken++ % Ring.size()];
        ++Busy;
        lock.unlock();
        Compute(engine, block);
        lock.lock();
        block.Done = true;
        --Busy;
        BlockDone.notify_all();
    }
}

bool TExtractionPipeline::Emit(TEmitMode mode, const TEmitRecord &handBack, const TCancelled &cancelled)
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
                    // Rather than wait, compute the next block nobody has begun.
                    TBlock &next = Ring[Taken++ % Ring.size()];
                    ++Busy;
                    lock.unlock();
                    Compute(*Engines[0], next);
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
            if (!handBack(block.Records[static_cast<std::size_t>(i)])) {
                Cancel();
                return false;
            }
        }
        block.Count = 0;
        ++Emitted;
    }
    return true;
}

void TExtractionPipeline::Cancel()
{
    std::unique_lock<std::mutex> lock(Lock);
    // Blocks nobody has begun are dropped at once; those being computed are waited for, since
    // their threads still write into them.
    Taken = Filled;
    BlockDone.wait(lock, [this] { return Busy == 0; });
    for (; Emitted < Filled; ++Emitted)
        Ring[Emitted % Ring.size()].Count = 0;
    Current().Count = 0;
}
