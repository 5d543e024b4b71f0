#pragma once
// TExtractionPipeline: the sets of an extraction read and computed on every core, the records
// handed back in set order.
//
// The run's worker walks the set numbers and gathers them into blocks. A full block goes to the
// computing threads: each reads the block's set headers and windows through a reader of its own
// on the same file (TTRBasicFile::OpenSibling, one read of the file per block), then computes the
// spectra. The worker hands the records back to the run in set order through Emit, where it also
// reads and computes blocks itself whenever it would otherwise wait. So the copying out of the
// file is spread over the cores as well, while the run's handler, its messages and its decisions
// stay on one thread and in the order of a walk that computes set by set.
//
// A set that a block could not read or value is handed back with its result instead of a
// record: the run reads it again itself, so that its message describes the file as the run sees
// it. Every block is read afresh from the file when a thread takes it up, so a set the file has
// lost by then fails as it would in a walk set by set.
//
// At most a fixed number of blocks (two per thread and two more) are under way at once: memory
// does not grow with the file, and the reading never gets further ahead of the records than that.
// Cancel drops what has not been handed back (Stop, a restarted file): nothing of it reaches the
// handler.
//
// Threads: every member function belongs to the run's worker, which also owns the reader given to
// the constructor. The computing threads touch only the blocks handed to them, their engines and
// their own readers; a block's state moves under one mutex. A block carries the file header its
// sets were counted with, so a thread's reader never sees a header newer than its block's.
#include "app/trfextractor.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TTRBasicFile;

class TExtractionPipeline {
public:
    using TResult = TSetFeatureExtraction::TResult;
    // Computes count sets of a block: the windows' samples and values to the records' two
    // frequencies, with the engine of the calling thread. Called on any of the computing threads.
    using TComputeSets = std::function<void(TSetFeatureExtraction &engine, const std::int16_t *const *windows,
                                            int count, const TSetSampleScale *scales, TTRFeatures *records)>;
    // Hands one set back: with srOk its record, otherwise only record.SetNo counts and result says
    // why the block could not read or value it. False ends the run (what is under way is dropped).
    using TEmitSet = std::function<bool(const TTRFeatures &record, TResult result)>;
    // Checked before each set is handed back; true drops the rest.
    using TCancelled = std::function<bool()>;

    // file: the run's reader, which the run's worker reads blocks with; the other threads read
    // through siblings of it. settings: the lengths and cut-off of the run (every thread gets an
    // engine set up like it). threads: computing threads in all, the worker included; 0: one per
    // core.
    TExtractionPipeline(TTRBasicFile &file, const TSetFeatureExtraction &settings, int threads,
                        TComputeSets compute);
    ~TExtractionPipeline(); // drops what is under way and joins the threads
    TExtractionPipeline(const TExtractionPipeline &) = delete;
    TExtractionPipeline &operator=(const TExtractionPipeline &) = delete;

    // The sets of one block for a window of that many samples.
    static int BlockSetsFor(int WindowSamples);
    // Sets whose record is at least this many times as long as the bytes they need (their header
    // and window, with a page for the one they may straddle) are read only in those bytes, in
    // batches; shorter ones in whole records. A sparse read costs a request where a sequential
    // one costs a page or so: on the storage measured, a request took as long as about eight
    // sequential pages (16,384-sample sets with windows of 1,024 read slower sparse, 100,000-sample
    // sets three times faster). Any thread; tests lower it to read small files sparse.
    static void SetSparseRatio(int ratio);
    static int SparseRatio();

    // Whether another set can be added; if not, Emit(..., Room) first.
    bool HasRoom() const { return Filled - Emitted < Ring.size(); }
    // True when the next set begins a new block.
    bool AtBlockStart() const { return !HasRoom() || Current().Count == 0; }
    // Adds set SetNo to the block being gathered; a full block goes to the computing threads.
    // Requires room, and SetNo is the set after the last one added (after Emit(All) or Cancel,
    // any set) and within the reader's SetCount().
    void Add(int SetNo);

    enum TEmitMode : std::uint8_t {
        Ready, // hand back the blocks that are finished, without waiting
        Room,  // ... and wait (computing meanwhile) until another set can be added
        All,   // the partly gathered block too, and wait until everything is handed back
    };
    // Hands sets back in set order. False when handBack refused one; true otherwise, also when
    // cancelled() dropped the rest.
    bool Emit(TEmitMode mode, const TEmitSet &handBack, const TCancelled &cancelled);
    // Drops every set not handed back yet; waits for the computing threads to let go of them.
    void Cancel();

private:
    // The reader's file header as a block's sets were counted with it.
    struct THeader {
        std::uint64_t Serial = 0;
        std::vector<std::uint8_t> Bytes;
        std::int64_t ReadAheadLimit = 0;
    };
    struct TBlock {
        std::unique_ptr<std::int16_t[]> Samples; // BlockCapacity windows, for those read by copy
        std::vector<const std::int16_t *> Windows; // each set's samples: in Samples or the read-ahead
        std::vector<bool> Viewed;                  // ... and whether in the read-ahead
        std::vector<TSetSampleScale> Scales;
        std::vector<TTRFeatures> Records;
        std::vector<TResult> Results;
        std::shared_ptr<const THeader> Header;
        int First = 0; // set number of the first set
        int Count = 0;
        bool Done = false; // guarded by Lock once submitted
    };
    // A computing thread's engine and reader (null for the run's worker, which reads with File).
    struct TWorker {
        std::unique_ptr<TSetFeatureExtraction> Engine;
        std::unique_ptr<TTRBasicFile> Reader;
        std::uint64_t HeaderSerial = 0; // the header its reader was last given
        // Where the last block it read sparsely had its windows end (samples from the set's
        // start), for the same header; -1: not known, the next block's first header is read
        // first.
        std::int64_t SparseWindowEnd = -1;
    };

    const TBlock &Current() const { return Ring[Filled % Ring.size()]; }
    TBlock &Current() { return Ring[Filled % Ring.size()]; }
    void Submit();
    // Reads set i of block into its place (a view into the read-ahead if allowed and possible).
    void ReadSet(TWorker &worker, TBlock &block, int i, bool view);
    // Reads and computes the block where its sets' headers and windows cover well under half of
    // each record's pages: only those bytes are read, in batches, a part of the block at a time.
    // False (nothing read) where that does not pay or the file or system cannot do it.
    bool ReadSparse(TWorker &worker, TBlock &block);
    // Computes the sets first .. end - 1 of block that were read and valued.
    void ComputeRange(TWorker &worker, TBlock &block, int first, int end);
    std::shared_ptr<const THeader> HeaderNow();
    void ReadAndCompute(TWorker &worker, TBlock &block);
    void HelperLoop(std::size_t index);

    TTRBasicFile &File;
    int Window = 0;
    int BlockCapacity = 0;
    TComputeSets ComputeSets;
    std::vector<TBlock> Ring;
    std::vector<TWorker> Workers; // [0]: the run's worker
    std::vector<std::thread> Helpers;
    std::shared_ptr<const THeader> LastHeader; // worker only

    // Block sequence numbers: Emitted <= Taken <= Filled. Filled and Emitted change only on the
    // run's worker; Taken, Busy, Quit and the blocks' Done under Lock.
    std::uint64_t Filled = 0;  // blocks handed to the computing threads
    std::uint64_t Emitted = 0; // blocks handed back
    std::uint64_t Taken = 0;   // blocks a thread has begun to read
    int Busy = 0;              // blocks being read and computed
    bool Quit = false;
    std::mutex Lock;
    std::condition_variable WorkReady;
    std::condition_variable BlockDone;
};
