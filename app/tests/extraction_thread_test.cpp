// Extraction runs on the worker thread: the walk, exact features, the geometry and read errors,
// waiting for data with the acquisition's notifications, Stop, and failures of the output file.
#include "app/kelpfeatjob.h"
#include "app/tests/toskafixture.h"
#include "app/trfextractor.h"
#include "trfile/notifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
// Keeps the texts of the job's callbacks in the order they arrive, so a test can check both the
// wording and which one came last. An error status goes into Status as well as Errors, which lets
// a test see through Status.back() whether "Done." followed the error or the error stayed the last
// word.
class TRecordingObserver : public TKelpfeatJobObserver {
public:
    void ShowMessage(const std::string &text) override { Messages.push_back(text); }
    void StatusText(const std::string &text, bool IsError) override
    {
        Status.push_back(text);
        if (IsError)
            Errors.push_back(text);
    }
    void ProgressChanged(const std::string &text, float) override { Progress.push_back(text); }
    void RunFinished() override { ++Finished; }
    std::vector<std::string> Messages, Status, Errors, Progress;
    int Finished = 0;
};

// The feature file as another program reads it.
struct TFeatureFileView {
    // A snapshot read once in the constructor. A test that waits for the file on disk to change
    // has to build a new view for every look, as the polling in the waiting test does.
    std::vector<std::uint8_t> Bytes;
    explicit TFeatureFileView(const std::string &path) : Bytes(ReadBytes(path)) {}
    std::uint32_t RecordCount() const { return ReadU32(Bytes, 154); }
    std::int32_t LastTRIndex() const { return static_cast<std::int32_t>(ReadU32(Bytes, 150)); }
    // Read with at(), so a file too short to hold the header byte throws instead of giving a stray
    // value.
    std::uint8_t Closed() const { return Bytes.at(133); }
    // Record 0 occupies the 82 bytes after the 512-byte header even when there are no sets, so set
    // n is record n. Record(1) is 594, and a file of n sets has 512 + 82 * (n + 1) bytes: 594 for
    // none, 840 for three.
    std::size_t Record(int n) const { return 512 + 82 * static_cast<std::size_t>(n); }
    std::uint8_t Channel(int n) const { return Bytes.at(Record(n)); }
    std::int32_t TRIndex(int n) const { return static_cast<std::int32_t>(ReadU32(Bytes, Record(n) + 10)); }
    float Median(int n) const { return ReadF32(Bytes, Record(n) + 18); }
    float Peak(int n) const { return ReadF32(Bytes, Record(n) + 22); }
};

// Runs a whole TKelpfeatJob and judges it from outside: by the observer's lists, the job's own
// state and the bytes of the feature file, which appears beside the input with the extension .trf.
class ExtractionRun : public ::testing::Test {
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // Starts a job on file with the given window and waits for its end.
    void RunJob(TKelpfeatJob &job, const std::string &tra)
    {
        // The asserts in this helper return from the helper, not from the test that called it. A
        // test goes on after a failure here, so code that follows RunJob, such as restoring a
        // process limit, still runs.
        ASSERT_TRUE(job.SetInputFile(tra));
        ASSERT_TRUE(job.Start());
        ASSERT_TRUE(ProcessEventsUntil([&] { return !job.Running(); }));
    }

    TKelpfeatJob &NewJob()
    {
        // The new job is built before the assignment destroys the previous one, and both report to
        // the same Observer. A reference from an earlier call dangles afterwards, so tests with
        // several cases fetch a new one each time round.
        JobHolder = std::make_unique<TKelpfeatJob>(&Observer, false);
        JobHolder->SetSaveOnStart(false);
        return *JobHolder;
    }

    // Members are destroyed in reverse order: JobHolder goes first, while the Observer it reports
    // to and the directory of its files still exist. Keep it declared last.
    TTempDir Dir;
    TRecordingObserver Observer;
    std::unique_ptr<TKelpfeatJob> JobHolder;
};

// The expected feature bins, computed in double precision straight from the definition: a
// Hamming window of the window's length, a zero-padded DFT, the first maximum and the bin at
// which the running sum reaches half the total.
void ReferenceBins(const std::vector<std::int16_t> &window, int fftLength, int &medianBin, int &peakBin)
{
    const int n = static_cast<int>(window.size());
    const int c = n / 2;
    // Bins 0 to fftLength / 2 - 1. The bin at half the sample rate is left out, so it can neither
    // be the peak nor add to the total.
    std::vector<double> magnitude(static_cast<std::size_t>(fftLength / 2));
    for (int k = 0; k < fftLength / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (int m = 0; m < n; ++m) {
            // The weight is 1 at m = c - 1, not midway between two samples. For n = 256 that is m
            // = 127, and the last sample, m = 255, gets 0.54 - 0.46 = 0.08. Moving the centre by
            // one sample would change the magnitudes and could shift the median bin.
            const double w = 0.54 + 0.46 * std::cos(2.0 * M_PI * (m + 1 - c) / n);
            // Summing over the n window samples with fftLength in the angle equals a transform
            // padded with zeros: the padding would add nothing. With n = 300 and fftLength = 512
            // the 212 missing samples are simply not visited.
            re += window[static_cast<std::size_t>(m)] * w * std::cos(2.0 * M_PI * k * m / fftLength);
            im -= window[static_cast<std::size_t>(m)] * w * std::sin(2.0 * M_PI * k * m / fftLength);
        }
        magnitude[static_cast<std::size_t>(k)] = std::hypot(re, im);
    }
    peakBin = 0;
    double total = 0.0;
    for (std::size_t k = 0; k < magnitude.size(); ++k) {
        // The strict comparison keeps the lowest bin when several share the maximum, and bin 0
        // when all magnitudes are zero.
        if (magnitude[k] > magnitude[static_cast<std::size_t>(peakBin)])
            peakBin = static_cast<int>(k);
        total += magnitude[k];
    }
    double running = 0.0;
    medianBin = 0;
    // Stops at the first bin whose own magnitude brings the sum to half the total. Magnitudes 1,
    // 2, 5, 2 have the total 10: the sums 1 and 3 are below 5, and 3 + 5 = 8 is not, so the median
    // bin is 2. With a total of zero the loop ends at once at bin 0.
    while (running + magnitude[static_cast<std::size_t>(medianBin)] < total / 2.0)
        running += magnitude[static_cast<std::size_t>(medianBin++)];
}

TEST_F(ExtractionRun, FeatureFileHoldsOneExactRecordPerSet)
{
    struct TCase {
        // The tone is given as bin `bin` of a transform of binOfLength samples, which need not be
        // the FFT length: bin 5 of 64 falls on bin 10 of 128. fft is the length asked for, fftUsed
        // the one the results must show.
        int window, fft, offset, preTrigger, samples, bin, binOfLength, sampleRate, fftUsed;
    };
    // Exact-bin sines; the third needs the FFT raised from 256 to 512, the fourth a negative
    // offset, the last a Mira-like odd rate.
    const TCase cases[] = {
        {256, 256, 0, 0, 256, 10, 256, 10000000, 256},  {1024, 1024, 0, 100, 1124, 37, 1024, 5000000, 1024},
        {300, 256, 0, 0, 300, 20, 512, 10000000, 512},  {64, 128, -32, 40, 104, 5, 64, 2000000, 128},
        {128, 128, 16, 0, 200, 63, 128, 1000000, 128},
    };
    for (const TCase &c : cases) {
        TFixtureFile file;
        file.SamplesPerSet = c.samples;
        file.SampleRate = c.sampleRate;
        for (int n = 1; n <= 3; ++n) {
            TFixtureSet set;
            set.Channel = static_cast<std::uint16_t>(0x100 + n); // only the low 8 bits are kept
            set.TimeStamp = 123456789LL * n;
            set.TRIndex = 4710 + n;
            set.PreTrigger = c.preTrigger;
            set.GainDB = 6.0f * static_cast<float>(n);
            // The tone moves up one bin from set to set, 10, 11 and 12 in the first case, so a
            // record filled from the wrong set would show a wrong peak.
            set.Samples = ExactBinSine(c.samples, c.bin + n - 1, c.binOfLength, 3000.0);
            file.Sets.push_back(set);
        }
        const std::string tra = Dir.File("exact.tra");
        WriteBytes(tra, ToskaBytes(file));
        TKelpfeatJob &job = NewJob();
        job.SetTriggerOffset(c.offset);
        job.SetWindowSamples(c.window);
        job.SetFFTSamples(c.fft);
        RunJob(job, tra);
        ASSERT_TRUE(job.LastRunCompleted()) << job.LastErrorText();

        const int fftLength = c.fftUsed;
        // The width of a bin: half the sample rate in thousands, divided by the number of bins.
        // For 10,000,000 and 256 it is 5000 / 128 = 39.0625. The division is done in long double
        // and rounded to float once, because the checks below compare floats for exact equality.
        const float df = static_cast<float>(static_cast<long double>(c.sampleRate) / 2000.0L / (fftLength / 2));
        const TFeatureFileView trf(Dir.File("exact.trf"));
        ASSERT_EQ(trf.Bytes.size(), 512u + 82u * 4u);
        EXPECT_EQ(trf.RecordCount(), 3u);
        EXPECT_EQ(trf.Closed(), 1);
        EXPECT_EQ(trf.LastTRIndex(), 4713);
        for (int n = 1; n <= 3; ++n) {
            const TFixtureSet &set = file.Sets[static_cast<std::size_t>(n - 1)];
            // The window begins at the trigger plus the offset. In the fourth case that is 40 - 32
            // = 8, so samples 8 to 71 are used; in the second, 100 + 1024 = 1124 uses the set up
            // to its last sample.
            const int start = c.preTrigger + c.offset;
            const std::vector<std::int16_t> window(set.Samples.begin() + start, set.Samples.begin() + start + c.window);
            int medianBin = 0, peakBin = 0;
            ReferenceBins(window, fftLength, medianBin, peakBin);
            EXPECT_EQ(trf.Channel(n), n);
            EXPECT_EQ(trf.TRIndex(n), 4710 + n);
            // The time stamp is stored as two 32-bit halves, the low one first. The largest value
            // here, 370,370,367, fits in the low half, so the high half must read zero.
            EXPECT_EQ(static_cast<std::int64_t>(ReadU32(trf.Bytes, trf.Record(n) + 2)) |
                          (static_cast<std::int64_t>(ReadU32(trf.Bytes, trf.Record(n) + 6)) << 32),
                      123456789LL * n);
            // A bin is reported by its middle, hence the half: bin 10 in the first case gives 10.5
            // * 39.0625 = 410.15625. The product is formed in double and rounded to float at the
            // end; another order of rounding could differ in the last bit.
            EXPECT_EQ(trf.Peak(n), static_cast<float>((peakBin + 0.5) * df)) << "window " << c.window << " set " << n;
            EXPECT_EQ(trf.Median(n), static_cast<float>((medianBin + 0.5) * df)) << "window " << c.window << " set " << n;
        }
    }
}

TEST_F(ExtractionRun, GeometryErrorsStopTheRunAtThatSet)
{
    struct TCase {
        int offset, window, goodPreTrigger, preTrigger, samples;
        std::string tail; // expected end of the message; empty: no error
    };
    // In the first case the window would begin at 50 - 100 = -50, before the set. In the second it
    // would end at 100 + 256 = 356, past the 300 samples. The third has exactly 356 samples and
    // must pass, which pins the limit as inclusive.
    const TCase cases[] = {
        {-100, 64, 200, 50, 300, "Pretrigger >= 100 expected but 50 detected. "},
        {0, 256, 0, 100, 300, "Reading exceeds page length. 356 samples expected but 300 detected."},
        {0, 256, 0, 100, 356, ""},
    };
    for (const TCase &c : cases) {
        TFixtureFile file = PlainFile(4, c.samples, c.goodPreTrigger);
        // The other sets keep a pretrigger that fits, so the run has to check the geometry at each
        // set and not just at the first.
        file.Sets[2].PreTrigger = c.preTrigger; // the pretrigger may differ from set to set
        const std::string tra = Dir.File("geometry.tra");
        WriteBytes(tra, ToskaBytes(file));
        Observer.Messages.clear();
        TKelpfeatJob &job = NewJob();
        job.SetTriggerOffset(c.offset);
        job.SetWindowSamples(c.window);
        RunJob(job, tra);
        const TFeatureFileView trf(Dir.File("geometry.trf"));
        // The feature file is closed properly even when the run ends with an error, with the
        // records before the bad set counted in its header.
        EXPECT_EQ(trf.Closed(), 1);
        if (c.tail.empty()) {
            EXPECT_TRUE(Observer.Messages.empty());
            EXPECT_EQ(trf.RecordCount(), 4u);
            continue;
        }
        ASSERT_EQ(Observer.Messages.size(), 1u);
        EXPECT_EQ(Observer.Messages[0], "File incompatibility detected in " + tra + " at set 3. " + c.tail);
        EXPECT_EQ(trf.RecordCount(), 2u); // sets 1 and 2
        EXPECT_FALSE(job.LastRunCompleted());
        // A geometry error arrives as a message and leaves the status line at "Done.";
        // LastRunCompleted is what tells such a run from a full one. A write failure behaves
        // differently and keeps its own text in the status.
        EXPECT_EQ(job.StatusLine(), "Done.");
    }
}

TEST_F(ExtractionRun, SetNumberInMessagesHasThousandsSeparators)
{
    TFixtureFile file;
    file.SamplesPerSet = 16;
    file.Sets.resize(12345);
    for (TFixtureSet &set : file.Sets)
        set.PreTrigger = 8;
    // With the offset -4 the other sets start their window at 8 - 4 = 4 and end within the 16
    // samples. The last one would start at 2 - 4 = -2, so the error falls on a set number large
    // enough to need a separator.
    file.Sets.back().PreTrigger = 2;
    const std::string tra = Dir.File("many.tra");
    WriteBytes(tra, ToskaBytes(file));
    TKelpfeatJob &job = NewJob();
    // Set explicitly so that the expected texts do not hang on the default format.
    job.SetCountFormat(TCountFormat::WithSeparator(","));
    job.SetTriggerOffset(-4);
    job.SetWindowSamples(8);
    job.SetFFTSamples(32);
    RunJob(job, tra);
    ASSERT_EQ(Observer.Messages.size(), 1u);
    EXPECT_EQ(Observer.Messages[0], "File incompatibility detected in " + tra +
                                        " at set 12,345. Pretrigger >= 4 expected but 2 detected. ");
    EXPECT_EQ(TFeatureFileView(Dir.File("many.trf")).RecordCount(), 12344u);
    ASSERT_FALSE(Observer.Progress.empty());
    EXPECT_EQ(Observer.Progress.front(), "Sets processed: 1 of 12,345");
}

TEST_F(ExtractionRun, EmptyFileGivesAClosedEmptyFeatureFile)
{
    const std::string tra = Dir.File("empty.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(0, 64, 0)));
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    RunJob(job, tra);
    const TFeatureFileView trf(Dir.File("empty.trf"));
    EXPECT_EQ(trf.Bytes.size(), 594u);
    EXPECT_EQ(trf.RecordCount(), 0u);
    EXPECT_EQ(trf.Closed(), 1);
    // No sets at all still counts as a completed run, not as a failure.
    EXPECT_TRUE(job.LastRunCompleted());
    EXPECT_EQ(Observer.Status.back(), "Done.");
    EXPECT_EQ(Observer.Finished, 1);
}

TEST_F(ExtractionRun, WaitingFollowsAppendedSetsUntilStop)
{
    TFixtureFile file = PlainFile(5, 64, 0);
    const std::string tra = Dir.File("growing.tra");
    TFixtureFile firstThree = file;
    firstThree.Sets.resize(3);
    WriteBytes(tra, ToskaBytes(firstThree));

    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    job.SetForceWaitForData(true);
    ASSERT_TRUE(job.SetInputFile(tra));
    ASSERT_TRUE(job.Start());
    // Calling back() on an empty vector is undefined, and the condition is polled before the first
    // progress text has arrived.
    const auto lastProgress = [&] { return Observer.Progress.empty() ? std::string() : Observer.Progress.back(); };
    ASSERT_TRUE(ProcessEventsUntil([&] { return lastProgress() == "Sets processed: 3 of 3 [waiting for data]"; }));
    // The header on disk follows the records within one progress interval.
    ASSERT_TRUE(ProcessEventsUntil([&] { return TFeatureFileView(Dir.File("growing.trf")).RecordCount() == 3; }));

    // The count 5 is the total after the append, the three sets already in the file included.
    AppendToskaSets(tra, file, {file.Sets[3], file.Sets[4]}, 5);
    // Without the acquisition's word the total follows the file as it grows.
    ASSERT_TRUE(ProcessEventsUntil([&] { return lastProgress() == "Sets processed: 5 of 5 [waiting for data]"; }));
    // A running notification sets the total shown.
    job.Extractor()->NotifyRunning(true, 200);
    ASSERT_TRUE(ProcessEventsUntil([&] { return lastProgress() == "Sets processed: 5 of 200 [waiting for data]"; }));
    // A suspended notification takes the total from the file.
    job.Extractor()->NotifySuspended(true);
    ASSERT_TRUE(ProcessEventsUntil([&] { return lastProgress() == "Sets processed: 5 of 5 [waiting for data]"; }));
    job.Stop(); // wakes the sleep at once
    ASSERT_TRUE(ProcessEventsUntil([&] { return !job.Running(); }));
    // Stop while the run is only waiting, with all present sets written, counts as a completed
    // run.
    EXPECT_TRUE(job.LastRunCompleted());
    const TFeatureFileView trf(Dir.File("growing.trf"));
    EXPECT_EQ(trf.RecordCount(), 5u);
    EXPECT_EQ(trf.Closed(), 1);
    EXPECT_EQ(trf.Bytes.size(), 512u + 82u * 6u);
    EXPECT_EQ(Observer.Status.back(), "Done.");
}

TEST_F(ExtractionRun, OfflineNotificationEndsTheWaitAfterTheSetsPresent)
{
    const std::string tra = Dir.File("offline.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(2, 64, 0)));
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    job.SetForceWaitForData(true);
    ASSERT_TRUE(job.SetInputFile(tra));
    ASSERT_TRUE(job.Start());
    // Waiting for the sleep makes sure that both sets have been handled and that the notification
    // meets a waiting run.
    ASSERT_TRUE(ProcessEventsUntil([&] { return job.Extractor()->Sleeping(); }));
    job.AcqResumed(); // the receiver is not online: waiting is turned off
    // Nothing calls Stop here, so the run has to end by itself once waiting is off.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !job.Running(); }));
    EXPECT_TRUE(job.LastRunCompleted());
    EXPECT_EQ(TFeatureFileView(Dir.File("offline.trf")).RecordCount(), 2u);
}

// The extractor alone, with hooks on the worker.
class ExtractorHooks : public ::testing::Test, public TNotifier {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        Tra = Dir.File("hooks.tra");
        WriteBytes(Tra, ToskaBytes(PlainFile(5, 64, 0)));
    }
    void ShowMessage(const std::string &text) override { Messages.push_back(text); }

    void Run(TTRFExtractor &x, bool wait, const std::function<bool(int)> &hook)
    {
        x.SetNotifier(this);
        x.OnStart = [this] {
            ++Starts;
            return true;
        };
        // The hook is captured by copy: the extractor calls it from the worker after Run has
        // returned, when the caller's temporary function object is gone.
        x.OnFeatures = [this, hook](const TTRFeatures &f) {
            {
                // The inner braces release the lock before the hook runs. std::mutex is not
                // recursive, so a hook that called SetsSeen under the lock would deadlock.
                std::lock_guard<std::mutex> lock(SetsMutex);
                // Recorded before the hook decides, so a set whose hook returns false is still in
                // the list.
                Sets.push_back(f.SetNo);
            }
            return hook(f.SetNo);
        };
        // The handlers are in place before Prepare and Start, because the worker may call them as
        // soon as it runs.
        ASSERT_TRUE(x.Prepare(Tra, 0, 64, 64, wait));
        x.Start();
    }
    std::vector<int> SetsSeen()
    {
        // Returns a copy made under the lock, so the test can compare it while the worker goes on
        // appending.
        std::lock_guard<std::mutex> lock(SetsMutex);
        return Sets;
    }

    TTempDir Dir;
    std::string Tra;
    std::vector<std::string> Messages;
    int Starts = 0;
    std::mutex SetsMutex;
    std::vector<int> Sets;
};

TEST_F(ExtractorHooks, HandlerFalseEndsTheRunWithoutMessage)
{
    TTRFExtractor x;
    Run(x, false, [](int setNo) { return setNo != 3; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    EXPECT_EQ(SetsSeen(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(x.Completed());
}

TEST_F(ExtractorHooks, FileThatLosesItsSampleRateEndsWithTheMessage)
{
    // The job refuses such a file at Start; the engine stops at the first set if a rewritten
    // header takes the rate away during the run.
    TFixtureFile file = PlainFile(5, 64, 0);
    file.SampleRate = 0;
    WriteBytes(Tra, ToskaBytes(file));
    TTRFExtractor x;
    // Prepare accepts the file without a rate; the error comes from the run itself, before a set
    // reaches OnFeatures.
    Run(x, false, [](int) { return true; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    EXPECT_TRUE(SetsSeen().empty());
    EXPECT_EQ(Messages, std::vector<std::string>{NoSampleRateMessage(Tra)});
    EXPECT_FALSE(x.Completed());
}

TEST_F(ExtractorHooks, TruncatedFileEndsWithTheReadingError)
{
    // The walk reads ahead of the records by a bounded number of sets (the blocks under way and
    // one read-ahead block); a set that the file has lost by the time the walk reaches it gives
    // the reading error, and every set before it is written.
    const int sets = 6000, cut = 5000;
    // The cut must lie well beyond the sets that can be read ahead when set 2 is delivered;
    // otherwise set 5000 could already be in memory and the error would not appear. Raising the
    // read-ahead means raising these numbers too.
    WriteBytes(Tra, ToskaBytes(PlainFile(sets, 64, 0)));
    TTRFExtractor x;
    x.SetComputingThreads(2);
    Run(x, false, [this](int setNo) {
        // A record is a 128-byte header and 64 samples of two bytes, 256 bytes in all, after a
        // file header of 1024. The new length is 1024 + 4999 * 256 + 100 = 1,280,868, which leaves
        // 100 of the 128 header bytes of set 5000.
        if (setNo == 2) {
            // Set `cut` keeps only part of its header.
            EXPECT_EQ(::truncate(Tra.c_str(), 1024 + (cut - 1) * (128 + 128) + 100), 0);
        }
        return true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    const std::vector<int> seen = SetsSeen();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(cut - 1));
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], static_cast<int>(i) + 1);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Error reading file " + Tra + " at set " + x.GetCountFormat().Format(cut));
    EXPECT_EQ(x.LastError(), Messages[0]);
    // The failing set is included in this count, although it gave no record: 5000 processed, 4999
    // delivered.
    EXPECT_EQ(x.SetsProcessed(), cut);
}

TEST_F(ExtractorHooks, DeletedFileIsReadToItsEndThroughTheOpenReader)
{
    // An unlinked file lives on while it is open, so the run finishes normally.
    TTRFExtractor x;
    Run(x, false, [this](int setNo) {
        if (setNo == 2) {
            EXPECT_EQ(::unlink(Tra.c_str()), 0);
        }
        return true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    EXPECT_EQ(SetsSeen(), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(x.Completed());
}

TEST_F(ExtractorHooks, RestartBeginsAgainWithSetOne)
{
    TTRFExtractor x;
    bool restarted = false;
    Run(x, true, [&](int setNo) {
        // Set 2 comes round again after the restart. Without the flag the hook would restart the
        // run each time and it would never reach set 3.
        if (setNo == 2 && !restarted) {
            restarted = true;
            x.NotifyRestarted(true);
        }
        return true;
    });
    // Two sets of the first pass and five of the second make seven. Waiting for the sleep as well
    // shows that nothing further follows.
    ASSERT_TRUE(ProcessEventsUntil([&] { return SetsSeen().size() == 7 && x.Sleeping(); }));
    EXPECT_EQ(SetsSeen(), (std::vector<int>{1, 2, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Starts, 2);
    x.Terminate();
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
}

TEST_F(ExtractorHooks, ErrorsWhileTheFileIsBeingCreatedAreSkipped)
{
    TFixtureFile file = PlainFile(3, 64, 0);
    // With the offset 0 the window would begin ten samples before the set.
    file.Sets[1].PreTrigger = -10; // set 2 cannot be read as a window
    WriteBytes(Tra, ToskaBytes(file));
    TTRFExtractor x;
    x.NotifyCreatingFile(true);
    Run(x, false, [](int) { return true; });
    ASSERT_TRUE(ProcessEventsUntil([&] { return x.Finished(); }));
    // Execute clears the flag when it begins, so the error is reported as usual.
    EXPECT_EQ(Messages.size(), 1u);

    Messages.clear();
    // Cleared without the lock, which is possible because the worker of x has finished and y has
    // not started.
    Sets.clear();
    TTRFExtractor y;
    Run(y, true, [&](int setNo) {
        // Raised from the worker at set 1, after the run has begun, so the flag is still up when
        // set 2 fails. That set is passed over without a message and set 3 follows.
        if (setNo == 1)
            y.NotifyCreatingFile(true);
        return true;
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return y.Sleeping(); }));
    EXPECT_EQ(SetsSeen(), (std::vector<int>{1, 3}));
    EXPECT_TRUE(Messages.empty());
    y.Terminate();
    ASSERT_TRUE(ProcessEventsUntil([&] { return y.Finished(); }));
}

TEST_F(ExtractionRun, FileSizeLimitGivesCouldNotWriteSetAndKeepsTheRecords)
{
    const std::string tra = Dir.File("limited.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(45, 64, 0)));
    // Record 42 would begin at 512 + 82 * 42 = 3956: the limit lets records 1 ... 41 through.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process.
    // Ignored, it lets the write fail with an error that the job can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Just the soft limit is lowered; the hard limit stays, so the old value can be put back
    // without privileges. The limit holds for the whole process, which is why the larger input
    // file is written before it.
    limited.rlim_cur = 3956;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    RunJob(job, tra);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the signal handler are restored before the first check on the results, since a
    // failed assert would leave the test and pass the limit on to later ones.
    std::signal(SIGXFSZ, previous);

    ASSERT_EQ(Observer.Errors.size(), 1u);
    EXPECT_EQ(Observer.Errors[0], "Could not write set 42");
    // The failure stays the last word of the run; "Done." belongs to runs without one.
    EXPECT_EQ(Observer.Status.back(), "Could not write set 42");
    EXPECT_EQ(job.StatusLine(), "Could not write set 42");
    EXPECT_FALSE(job.LastRunCompleted());
    const TFeatureFileView trf(Dir.File("limited.trf"));
    EXPECT_EQ(trf.RecordCount(), 41u);
    EXPECT_EQ(trf.Closed(), 1);
    EXPECT_EQ(trf.Bytes.size(), 3956u);
    // Set n carries the index 100 + n, so 141 belongs to the last record that was written, not to
    // the one that failed.
    EXPECT_EQ(trf.LastTRIndex(), 141);
}

TEST_F(ExtractionRun, BlockThatCannotBeWrittenWhileFollowingEndsTheRun)
{
    // A following run writes its records at the progress ticks, not at its end; a block that
    // cannot be written there must end the run as a failed record does, not vanish.
    const std::string tra = Dir.File("followlimit.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(30, 64, 0)));
    // 512 + 82 * 19: records 1 ... 18 fit, and so does the closed file that counts them.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // 512 + 82 * 19 = 2070 is where record 19 would begin.
    limited.rlim_cur = 2070;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    job.SetForceWaitForData(true);
    ASSERT_TRUE(job.SetInputFile(tra));
    ASSERT_TRUE(job.Start());
    // Kept in a variable instead of asserted here: a run that goes on waiting has to be stopped,
    // and the limit restored, before the test may fail.
    const bool endedItself = ProcessEventsUntil([&] { return !job.Running(); });
    if (!endedItself) {
        job.Stop();
        ProcessEventsUntil([&] { return !job.Running(); });
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(endedItself) << "the run went on waiting after its records were lost";
    EXPECT_EQ(Observer.Errors, std::vector<std::string>{"Could not write set 19"});
    EXPECT_EQ(Observer.Status.back(), "Could not write set 19");
    EXPECT_FALSE(job.LastRunCompleted());
    // Records accepted from the extractor but lost with the failed block must not be counted.
    EXPECT_EQ(job.LastRunRecords(), 18);
    const TFeatureFileView trf(Dir.File("followlimit.trf"));
    EXPECT_EQ(trf.RecordCount(), 18u);
    EXPECT_EQ(trf.Closed(), 1);
    EXPECT_EQ(trf.Bytes.size(), 2070u);
    EXPECT_EQ(trf.LastTRIndex(), 118);
    for (int n = 1; n <= 18; ++n)
        ASSERT_EQ(trf.TRIndex(n), 100 + n) << n;
}

TEST_F(ExtractionRun, FileWithoutSampleRateIsRefusedBeforeTheFeatureFileIsTouched)
{
    for (const std::int32_t rate : {0, -5}) {
        TFixtureFile file = PlainFile(3, 64, 0);
        file.SampleRate = rate;
        const std::string tra = Dir.File("norate.tra");
        WriteBytes(tra, ToskaBytes(file));
        // Marker bytes standing for an older result. Their survival at the end shows that Start
        // refuses the input before it opens or truncates the output.
        WriteBytes(Dir.File("norate.trf"), {7, 7, 7}); // from an earlier run
        Observer.Messages.clear();
        TKelpfeatJob &job = NewJob();
        job.SetWindowSamples(64);
        ASSERT_TRUE(job.SetInputFile(tra)); // the file can be chosen and shown
        EXPECT_FALSE(job.Start()) << rate;
        EXPECT_FALSE(job.Running());
        EXPECT_EQ(Observer.Messages, std::vector<std::string>{NoSampleRateMessage(tra)}) << rate;
        EXPECT_EQ(job.LastErrorText(), NoSampleRateMessage(tra));
        EXPECT_EQ(ReadBytes(Dir.File("norate.trf")), (std::vector<std::uint8_t>{7, 7, 7}));
    }
}

TEST_F(ExtractionRun, FeatureFileThatCannotBeCreatedShowsTheWriteAccessMessage)
{
    const std::string tra = Dir.File("blocked.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(2, 64, 0)));
    // A directory under the output's name makes creating the file fail whatever rights the user
    // running the tests has.
    std::filesystem::create_directory(Dir.File("blocked.trf"));
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    RunJob(job, tra);
    ASSERT_EQ(Observer.Messages.size(), 1u);
    EXPECT_EQ(Observer.Messages[0], TKelpfeatJob::WriteAccessMessage(Dir.File("blocked.trf")));
    EXPECT_EQ(Observer.Status.back(), "Done.");
    EXPECT_FALSE(job.LastRunCompleted());
}

TEST_F(ExtractionRun, FileGoneBeforeStartEndsQuietlyWithoutFeatureFile)
{
    const std::string tra = Dir.File("vanish.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(2, 64, 0)));
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    ASSERT_TRUE(job.SetInputFile(tra));
    // Removed between choosing and starting, so Start still succeeds and it is the run that finds
    // the file missing.
    std::filesystem::remove(tra);
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(ProcessEventsUntil([&] { return !job.Running(); }));
    EXPECT_TRUE(Observer.Messages.empty());
    EXPECT_EQ(Observer.Status.back(), "Done.");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("vanish.trf")));
    EXPECT_FALSE(job.LastRunCompleted());
}

TEST_F(ExtractionRun, DestroyingTheJobDuringARunClosesTheFeatureFile)
{
    const std::string tra = Dir.File("closing.tra");
    WriteBytes(tra, ToskaBytes(PlainFile(3, 64, 0)));
    TKelpfeatJob &job = NewJob();
    job.SetWindowSamples(64);
    job.SetForceWaitForData(true);
    ASSERT_TRUE(job.SetInputFile(tra));
    ASSERT_TRUE(job.Start());
    ASSERT_TRUE(ProcessEventsUntil([&] { return job.Extractor()->Sleeping(); }));
    // Destroys the job while its worker sleeps, and `job` dangles from here on. The file is read
    // straight afterwards without processing events, so the destructor itself must have ended the
    // run and closed the file.
    JobHolder.reset();
    const TFeatureFileView trf(Dir.File("closing.trf"));
    EXPECT_EQ(trf.RecordCount(), 3u);
    EXPECT_EQ(trf.Closed(), 1);
    // The end is reported exactly once, also when it comes from the destructor.
    EXPECT_EQ(Observer.Finished, 1);
}
} // namespace
