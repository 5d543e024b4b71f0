#pragma once
// TExtractionPipeline: the spectra of an extraction run on every core, the records in set order.
//
// The reading thread (the run's worker) fills the slot of the next set with its window and the
// values read from its header, block by block. A full block goes to the computing threads; the
// reading thread hands the records back to the run in set order through Emit, where it also
// computes blocks itself whenever it would otherwise wait. So the run's handler, its messages
// and its decisions stay on one thread and in the order of a walk that computes set by set.
//
// At most a fixed number of blocks (two per thread and two more) are under way at once: memory does not grow with the file, and the
// reader never gets further ahead of the records than that. Cancel drops what has not been
// handed back (Stop, a restarted file): nothing of it reaches the handler.
//
// Threads: every member function belongs to the reading thread. The computing threads touch
// only blocks handed to them, and their engines; the block's state moves under one mutex.
#include "app/trfextractor.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TExtractionPipeline {
public:
    // Computes count sets of a block: the windows' samples (one after the other) and values to
    // the records' two frequencies, with the engine of the calling thread. Called on any of the
    // computing threads.
    using TComputeSets = std::function<void(TSetFeatureExtraction &engine, const std::int16_t *samples, int count,
                                            const TSetSampleScale *scales, TTRFeatures *records)>;
    // Hands one record back; false ends the run (what is under way is dropped).
    using TEmitRecord = std::function<bool(const TTRFeatures &record)>;
    // Checked before each record is handed back; true drops the rest.
    using TCancelled = std::function<bool()>;

    // settings: the lengths and cut-off of the run (every thread gets an engine set up like it).
    // threads: computing threads in all, the reading thread included; 0: one per core.
    TExtractionPipeline(const TSetFeatureExtraction &settings, int threads, TComputeSets compute);
    ~TExtractionPipeline(); // drops what is under way and joins the threads
    TExtractionPipeline(const TExtractionPipeline &) = delete;
    TExtractionPipeline &operator=(const TExtractionPipeline &) = delete;

    // The sets of one block for a window of that many samples.
    static int BlockSetsFor(int WindowSamples);

    // Whether the next set has a slot; if not, Emit(..., Room) first.
    bool HasRoom() const { return Filled - Emitted < Ring.size(); }
    // True when the next slot begins a new block (the reader checks the file's length there).
    bool AtBlockStart() const { return !HasRoom() || Current().Count == 0; }
    // The next set's slot: its samples (WindowSamples of them), its scale and its record.
    std::int16_t *SlotSamples();
    TSetSampleScale &SlotScale();
    TTRFeatures &SlotRecord();
    // Takes the slot as filled; a full block goes to the computing threads.
    void Commit();

    enum TEmitMode : std::uint8_t {
        Ready, // hand back the blocks that are finished, without waiting
        Room,  // ... and wait (computing meanwhile) until the next set has a slot
        All,   // the partly filled block too, and wait until everything is handed back
    };
    // Hands records back in set order. False when handBack refused one; true otherwise, also when
    // cancelled() dropped the rest.
    bool Emit(TEmitMode mode, const TEmitRecord &handBack, const TCancelled &cancelled);
    // Drops every set not handed back yet; waits for the computing threads to let go of them.
    void Cancel();

private:
    struct TBlock {
        std::vector<std::int16_t> Samples;
        std::vector<TSetSampleScale> Scales;
        std::vector<TTRFeatures> Records;
        int Count = 0;
        bool Done = false; // guarded by Lock once submitted
    };

    const TBlock &Current() const { return Ring[Filled % Ring.size()]; }
    TBlock &Current() { return Ring[Filled % Ring.size()]; }
    void Submit();
    void Compute(TSetFeatureExtraction &engine, TBlock &block);
    void HelperLoop(std::size_t index);

    int Window = 0;
    int BlockCapacity = 0;
    TComputeSets ComputeSets;
    std::vector<TBlock> Ring;
    std::vector<std::unique_ptr<TSetFeatureExtraction>> Engines; // [0]: the reading thread's
    std::vector<std::thread> Helpers;

    // Block sequence numbers: Emitted <= Taken <= Filled. Filled and Emitted change only on the
    // reading thread; Taken, Busy, Quit and the blocks' Done under Lock.
    std::uint64_t Filled = 0;  // blocks handed to the computing threads
    std::uint64_t Emitted = 0; // blocks handed back
    std::uint64_t Taken = 0;   // blocks a thread has begun to compute
    int Busy = 0;              // blocks being computed
    bool Quit = false;
    std::mutex Lock;
    std::condition_variable WorkReady;
    std::condition_variable BlockDone;
};
