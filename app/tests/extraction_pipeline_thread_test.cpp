// The extraction on several computing threads: records in set order and equal to one thread's,
// Stop while every block is under way, a restart while the threads hold sets of the old file,
// and a reading error while every thread is busy.
#include "app/tests/toskafixture.h"
#include "app/extractionpipeline.h"
#include "app/trfextractor.h"
#include "testing/pagecache.h"
#include "trfile/notifier.h"
#include "trfile/trtoska.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {
// An extractor whose blocks take a random while, so that they finish out of order.
class TSlowExtractor : public TTRFExtractor {
public:
    explicit TSlowExtractor(int maxDelayMicroseconds) : MaxDelay(maxDelayMicroseconds) {}

protected:
    void ComputeSets(TSetFeatureExtraction &engine, const std::int16_t *const *windows, int count,
                     const TSetSampleScale *scales, TTRFeatures *records) override
    {
        if (MaxDelay > 0) {
            // One generator per thread: the threads must not share its state.
            thread_local std::mt19937 random(std::hash<std::thread::id>()(std::this_thread::get_id()));
            std::uniform_int_distribution<int> delay(0, MaxDelay);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random) * count));
        }
        TTRFExtractor::ComputeSets(engine, windows, count, scales, records);
    }

private:
    int MaxDelay;
};

// Sets of noise with a different tone each, so that every set has its own median and peak.
TFixtureFile NoiseFile(int sets, int samples)
{
    TFixtureFile file;
    file.SamplesPerSet = samples;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-300, 300);
    for (int n = 1; n <= sets; ++n) {
        TFixtureSet set;
        set.Channel = static_cast<std::uint16_t>(n % 3 + 1);
        set.TimeStamp = 500LL * n;
        set.TRIndex = n;
        set.Samples = ExactBinSine(samples, 1 + n % (samples / 2 - 1), samples, 2000.0);
        for (std::int16_t &s : set.Samples)
            s = static_cast<std::int16_t>(s + noise(random));
        file.Sets.push_back(set);
    }
    return file;
}

struct TRecord {
    int SetNo;
    int TRIndex;
    std::uint32_t Median, Peak; // the bits
    bool operator==(const TRecord &) const = default;
};

// Whether the page cache holds few of the file's pages.
bool FileCold(const std::string &path)
{
    TFile file(path);
    return file.Open(fmReadShareAll) && file.Cold(0, file.Length());
}

class PipelineRun : public ::testing::Test, public TNotifier {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        Tra = Dir.File("pipeline.tra");
        // Long sets of small test files are read only in their headers and windows.
        TExtractionPipeline::SetSparseRatio(2);
    }
    void TearDown() override { TExtractionPipeline::SetSparseRatio(8); }
    void ShowMessage(const std::string &text) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Messages.push_back(text);
    }

    // Starts x on the file with a window of 64 samples; hook runs on the worker after each record.
    void Start(TTRFExtractor &x, int threads, bool wait, const std::function<bool(const TTRFeatures &)> &hook,
               int triggerOffset = 0)
    {
        x.SetNotifier(this);
        x.SetComputingThreads(threads);
        x.OnStart = [this] {
            ++Starts;
            return true;
        };
        x.OnFeatures = [this, hook](const TTRFeatures &f) {
            {
                std::lock_guard<std::mutex> lock(Mutex);
                Records.push_back({f.SetNo, f.TRIndex, FloatBits(f.Features[0]), FloatBits(f.Features[1])});
            }
            return hook ? hook(f) : true;
        };
        ASSERT_TRUE(x.Prepare(Tra, triggerOffset, 64, 64, wait));
        x.Start();
    }
    std::vector<TRecord> Seen()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Records;
    }
    std::vector<TRecord> RunToEnd(int threads, int maxDelay)
    {
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Records.clear();
        }
        TSlowExtractor x(maxDelay);
        Start(x, threads, false, nullptr);
        EXPECT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
        EXPECT_TRUE(x.Completed());
        return Seen();
    }
    static void ExpectSetsInOrder(const std::vector<TRecord> &records, int first, int last)
    {
        ASSERT_EQ(records.size(), static_cast<std::size_t>(last - first + 1));
        for (std::size_t i = 0; i < records.size(); ++i)
            ASSERT_EQ(records[i].SetNo, first + static_cast<int>(i)) << "record " << i;
    }

    TTempDir Dir;
    std::string Tra;
    std::mutex Mutex;
    std::vector<std::string> Messages;
    std::vector<TRecord> Records;
    int Starts = 0;
};

TEST_F(PipelineRun, RecordsComeInSetOrderAndEqualOneThreadsBitForBit)
{
    // 3,072 sets end with a whole block of 256 while every block of the ring is under way.
    for (const int sets : {3000, 3072}) {
        WriteBytes(Tra, ToskaBytes(NoiseFile(sets, 64)));
        const std::vector<TRecord> reference = RunToEnd(1, 0);
        ExpectSetsInOrder(reference, 1, sets);
        for (const int threads : {2, 5}) {
            const std::vector<TRecord> records = RunToEnd(threads, 40);
            ExpectSetsInOrder(records, 1, sets);
            EXPECT_TRUE(records == reference) << sets << " sets, " << threads << " threads";
        }
    }
    EXPECT_TRUE(Messages.empty());
}

TEST_F(PipelineRun, StopWhileEveryBlockIsUnderWayEndsAtOnceWithAnUnbrokenRun)
{
    const int sets = 20000;
    WriteBytes(Tra, ToskaBytes(NoiseFile(sets, 64)));
    TSlowExtractor x(100);
    // The run is held at set 600 until the stop has been asked for: however the threads are
    // scheduled, the stop comes while the sets after it are still under way.
    std::atomic<bool> reached{false}, stopped{false};
    Start(x, 3, false, [&](const TTRFeatures &f) {
        if (f.SetNo == 600) {
            reached = true;
            stopped.wait(false);
        }
        return true;
    });
    // By now the reader is far ahead: every block of the ring is filled or being computed.
    const bool held = ProcessEventsUntil([&] { return reached.load(); });
    x.Terminate();
    stopped = true;
    stopped.notify_all();
    ASSERT_TRUE(held);
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    const std::vector<TRecord> records = Seen();
    ASSERT_GE(records.size(), 600u);
    ASSERT_LT(records.size(), static_cast<std::size_t>(sets));
    ExpectSetsInOrder(records, 1, static_cast<int>(records.size()));
    EXPECT_EQ(x.SetsProcessed(), static_cast<int>(records.size()));
    EXPECT_FALSE(x.Completed());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(PipelineRun, RestartDropsTheSetsOfTheOldFileThatTheThreadsStillHold)
{
    for (const int samples : {64, 4400}) {
        SCOPED_TRACE(samples);
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Records.clear();
        }
        Starts = 0;
        WriteBytes(Tra, ToskaBytes(NoiseFile(4000, samples)));
        TFixtureFile rewritten = NoiseFile(5, samples);
        for (TFixtureSet &set : rewritten.Sets)
            set.TRIndex += 9000;
        TSlowExtractor x(40);
        bool restarted = false;
        Start(x, 3, true, [&](const TTRFeatures &f) {
            if (f.SetNo == 2 && !restarted) {
                // The acquisition begins the file anew while hundreds of old sets are under way.
                restarted = true;
                WriteBytes(Tra, ToskaBytes(rewritten));
                x.NotifyRestarted(true);
            }
            return true;
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return Seen().size() >= 7 && x.Sleeping(); }));
        x.Terminate();
        ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
        const std::vector<TRecord> records = Seen();
        ASSERT_EQ(records.size(), 7u);
        const int expectedTRIndex[] = {1, 2, 9001, 9002, 9003, 9004, 9005};
        const int expectedSetNo[] = {1, 2, 1, 2, 3, 4, 5};
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].SetNo, expectedSetNo[i]) << "record " << i;
            EXPECT_EQ(records[i].TRIndex, expectedTRIndex[i]) << "record " << i;
        }
        EXPECT_EQ(Starts, 2);
        EXPECT_TRUE(Messages.empty());
    }
}

// Every thread reads its blocks with the file header the walk counted them with: sets appended
// while the run follows the file reach the records, equal to a run over the whole file.
TEST_F(PipelineRun, SetsAppendedWhileFollowingAreReadByEveryThread)
{
    // Short sets are read in blocks of whole records, long ones only in their headers and windows.
    for (const int samples : {64, 4400}) {
        SCOPED_TRACE(samples);
        const int first = 1500, all = 4000;
        const TFixtureFile whole = NoiseFile(all, samples);
        WriteBytes(Tra, ToskaBytes(whole));
        const std::vector<TRecord> reference = RunToEnd(1, 0);
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Records.clear();
        }
        TFixtureFile part = whole;
        part.Sets.resize(first);
        WriteBytes(Tra, ToskaBytes(part));
        TSlowExtractor x(20);
        bool grown = false;
        Start(x, 3, true, [&](const TTRFeatures &f) {
            if (f.SetNo == 700 && !grown) {
                grown = true;
                AppendToskaSets(Tra, part, {whole.Sets.begin() + first, whole.Sets.end()}, all);
            }
            return true;
        });
        ASSERT_TRUE(ProcessEventsUntil([&] { return Seen().size() >= static_cast<std::size_t>(all) && x.Sleeping(); }));
        x.Terminate();
        ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
        EXPECT_TRUE(Seen() == reference);
        EXPECT_TRUE(Messages.empty());
    }
}

TEST_F(PipelineRun, ReadingErrorWithEveryThreadBusyWritesTheSetsBeforeItAndNothingAfter)
{
    const int sets = 3000, failing = 2000;
    TFixtureFile file = NoiseFile(sets, 80);
    for (TFixtureSet &set : file.Sets)
        set.PreTrigger = 8;
    file.Sets[failing - 1].PreTrigger = 2; // the window would begin before the set
    WriteBytes(Tra, ToskaBytes(file));
    TSlowExtractor x(40);
    Start(x, 3, false, nullptr, -4);
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    ExpectSetsInOrder(Seen(), 1, failing - 1);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "File incompatibility detected in " + Tra + " at set " + x.GetCountFormat().Format(failing) +
                               ". Pretrigger >= 4 expected but 2 detected. ");
    EXPECT_EQ(x.LastError(), Messages[0]);
    EXPECT_EQ(x.SetsProcessed(), failing);
    EXPECT_FALSE(x.Completed());
}

// Long sets with a short window near the trigger: the threads read only each set's header and
// window (in batches where the system offers them). The records are those of a plain reader that
// reads set by set, also for sets whose pretrigger puts the window elsewhere than the block's
// first set does.
TEST_F(PipelineRun, LongSetsWithShortWindowsGiveTheRecordsOfASetBySetRead)
{
    const int sets = 700;
    TFixtureFile file = NoiseFile(sets, 4400);
    for (int n = 1; n <= sets; ++n)
        file.Sets[static_cast<std::size_t>(n - 1)].PreTrigger = n % 37 == 0 ? 3000 : 8;
    WriteBytes(Tra, ToskaBytes(file));

    std::vector<TRecord> reference;
    TTRFileToska plain(Tra);
    ASSERT_TRUE(plain.OpenForRead());
    TSetFeatureExtraction engine;
    ASSERT_TRUE(engine.Setup(-4, 64, 64));
    for (int n = 1; n <= sets; ++n) {
        TTRFeatures f;
        ASSERT_EQ(engine.ReadWindow(plain, n), TSetFeatureExtraction::srOk);
        ASSERT_EQ(engine.Compute(plain, f), TSetFeatureExtraction::srOk);
        reference.push_back({n, f.TRIndex, FloatBits(f.Features[0]), FloatBits(f.Features[1])});
    }
    for (const bool cold : {false, true}) {
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(cold ? "file not in the page cache" : "file in the page cache");
            // A file the cache does not hold is read past it, and stays out of it.
            if (cold && (!EvictFromPageCache(Tra) || !FileCold(Tra))) {
                GTEST_SKIP() << "the page cache keeps this file (or the system cannot tell)";
            }
            {
                std::lock_guard<std::mutex> lock(Mutex);
                Records.clear();
            }
            TSlowExtractor x(threads > 1 ? 40 : 0);
            Start(x, threads, false, nullptr, -4);
            ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
            EXPECT_TRUE(x.Completed());
            EXPECT_TRUE(Seen() == reference) << threads << " threads";
            if (cold) {
                EXPECT_TRUE(FileCold(Tra)) << "the run read the file through the page cache";
            }
        }
    }
    EXPECT_TRUE(Messages.empty());
}

// Long sets cut short under a running extraction, plain and following: the run writes every set
// before the cut and stops at the cut set with the reading error, never with a signal.
TEST_F(PipelineRun, LongSetsCutShortUnderTheRunFailAtTheCutSetPlainAndFollowing)
{
    // More sets before the cut than the blocks under way can hold (six blocks of 256 sets).
    const int sets = 2400, cut = 2000, samples = 4400;
    TFixtureFile file = NoiseFile(sets, samples);
    for (TFixtureSet &set : file.Sets)
        set.PreTrigger = 8;
    // (following, the file not in the page cache)
    const std::pair<bool, bool> cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto &[follow, cold] : cases) {
        SCOPED_TRACE(follow ? "following" : "plain");
        SCOPED_TRACE(cold ? "file not in the page cache" : "file in the page cache");
        WriteBytes(Tra, ToskaBytes(file));
        if (cold && (!EvictFromPageCache(Tra) || !FileCold(Tra)))
            continue; // the page cache keeps this file (or the system cannot tell)
        {
            std::lock_guard<std::mutex> lock(Mutex);
            Records.clear();
            Messages.clear();
        }
        TTRFExtractor x;
        Start(
            x, 2, follow,
            [this](const TTRFeatures &f) {
                if (f.SetNo == 2) {
                    // Set `cut` keeps only part of its header.
                    const std::int64_t record = 128 + 2 * std::int64_t{samples};
                    EXPECT_EQ(::truncate(Tra.c_str(), 1024 + (cut - 1) * record + 100), 0);
                }
                return true;
            },
            -4);
        ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
        ExpectSetsInOrder(Seen(), 1, cut - 1);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0], "Error reading file " + Tra + " at set " + x.GetCountFormat().Format(cut));
        EXPECT_FALSE(x.Completed());
    }
}

} // namespace
