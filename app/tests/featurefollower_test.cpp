// Following a feature file while it grows, against files built byte by byte from the layout table.
#include "app/featurefollower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "trfile/tfile.h"

namespace fs = std::filesystem;

namespace {
void putLE(std::vector<uint8_t> &b, size_t at, uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

struct TRec {
    uint8_t Channel;
    int64_t Time;
    int32_t TRIndex;
    float Median;
    float Peak;
};

// Header (512 bytes), the never-written slot 0, then one 82-byte slot per record; the header
// counts `counted` records, which may be fewer than the slots written.
std::vector<uint8_t> featureFile(const std::vector<TRec> &records, int32_t counted, uint8_t closed,
                                 std::vector<uint8_t> codes = {90, 91}, uint16_t version = 256)
{
    std::vector<uint8_t> b(512 + 82 * (records.size() + 1), 0);
    const char signature[] = "Orvane Transient Recorder Feature File\r\n\x1A";
    std::memcpy(b.data(), signature, 42);
    putLE(b, 128, version, 2);
    putLE(b, 130, 18 + 4 * codes.size(), 2);
    b[132] = uint8_t(codes.size());
    b[133] = closed;
    for (size_t i = 0; i < codes.size(); ++i)
        b[134 + i] = codes[i];
    putLE(b, 150, records.empty() ? 0 : uint32_t(records.back().TRIndex), 4);
    putLE(b, 154, uint32_t(counted), 4);
    for (size_t n = 0; n < records.size(); ++n) {
        const size_t at = 512 + 82 * (n + 1);
        b[at] = records[n].Channel;
        putLE(b, at + 2, uint64_t(records[n].Time), 8);
        putLE(b, at + 10, uint32_t(records[n].TRIndex), 4);
        if (!codes.empty())
            putLE(b, at + 18, floatBits(records[n].Median), 4);
        if (codes.size() > 1)
            putLE(b, at + 22, floatBits(records[n].Peak), 4);
    }
    return b;
}

class FeatureFollowerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = fs::temp_directory_path() / ("featurefollower-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(Dir);
        Path = (Dir / "test.trf").string();
    }
    void TearDown() override { fs::remove_all(Dir); }
    // Rewrites the file in place, as the writer does (never unlink and recreate).
    void Write(const std::vector<uint8_t> &bytes)
    {
        std::fstream out(Path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        if (!out)
            out.open(Path, std::ios::binary | std::ios::out);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    fs::path Dir;
    std::string Path;
};

const std::vector<TRec> Sample = {
    {1, 5000000, 11, 120.5f, 150.0f},
    {2, 10000000, 12, 220.25f, 310.0f},
    {1, 25000000, 14, 90.0f, 95.5f},
};
} // namespace

TEST_F(FeatureFollowerTest, HoldsExactlyTheCountedRecordsWhileTheFileGrows)
{
    TFeatureFileFollower follower(Path, 5000000.0);
    EXPECT_FALSE(follower.Update());
    EXPECT_EQ(follower.State(), TFollowState::Missing);

    Write(featureFile({}, 0, 0));
    follower.Update();
    EXPECT_EQ(follower.State(), TFollowState::Following);
    EXPECT_EQ(follower.Count(), 0);

    // Three records on disk, two counted: the third is not read before the header counts it.
    Write(featureFile(Sample, 2, 0));
    EXPECT_TRUE(follower.Update());
    ASSERT_EQ(follower.Count(), 2);
    EXPECT_EQ(follower.Channels()[1], 2);
    EXPECT_EQ(follower.TRIndices()[1], 12);
    EXPECT_FLOAT_EQ(follower.Median()[1], 220.25f);
    EXPECT_FLOAT_EQ(follower.Peak()[1], 310.0f);
    EXPECT_DOUBLE_EQ(follower.Seconds(1), 2.0);
    EXPECT_FALSE(follower.Update()); // nothing new

    Write(featureFile(Sample, 3, 1));
    EXPECT_TRUE(follower.Update());
    EXPECT_EQ(follower.Count(), 3);
    EXPECT_EQ(follower.State(), TFollowState::Closed);
    EXPECT_EQ(follower.ChannelList(), (std::vector<int>{1, 2}));
    EXPECT_EQ(follower.Generation(), 0u);
}

TEST_F(FeatureFollowerTest, ReadsInSlicesWhenAsked)
{
    Write(featureFile(Sample, 3, 1));
    TFeatureFileFollower follower(Path);
    EXPECT_TRUE(follower.TimeBaseAssumed());
    EXPECT_TRUE(follower.Update(2));
    EXPECT_EQ(follower.Count(), 2);
    EXPECT_TRUE(follower.Update(2));
    EXPECT_EQ(follower.Count(), 3);
    EXPECT_DOUBLE_EQ(follower.Seconds(0), 0.5); // 10 MHz assumed
}

TEST_F(FeatureFollowerTest, AFileStartedOverIsReadAgain)
{
    TFeatureFileFollower follower(Path, 5000000.0);
    Write(featureFile(Sample, 3, 0));
    follower.Update();
    ASSERT_EQ(follower.Count(), 3);

    // A restart empties the file: the count falls.
    Write(featureFile({}, 0, 0));
    EXPECT_TRUE(follower.Update());
    EXPECT_EQ(follower.Count(), 0);
    EXPECT_EQ(follower.Generation(), 1u);

    // Started over and already past the old count between two looks: the first record differs.
    Write(featureFile(Sample, 3, 0));
    follower.Update();
    std::vector<TRec> other = Sample;
    other.push_back({3, 30000000, 20, 1.0f, 2.0f});
    other[0].TRIndex = 99;
    Write(featureFile(other, 4, 0));
    EXPECT_TRUE(follower.Update());
    EXPECT_EQ(follower.Count(), 4);
    EXPECT_EQ(follower.TRIndices()[0], 99);
    EXPECT_EQ(follower.Generation(), 2u);
}

TEST_F(FeatureFollowerTest, AFileClosedMidwayAndOneWithoutRecords)
{
    // A run stopped after two of many sets: closed, 512 + 82 * 3 bytes, two records.
    Write(featureFile({Sample[0], Sample[1]}, 2, 1));
    ASSERT_EQ(fs::file_size(Path), 758u);
    TFeatureFileFollower follower(Path);
    follower.Update();
    EXPECT_EQ(follower.State(), TFollowState::Closed);
    EXPECT_EQ(follower.Count(), 2);

    Write(featureFile({}, 0, 1));
    ASSERT_EQ(fs::file_size(Path), 594u);
    TFeatureFileFollower empty(Path);
    EXPECT_FALSE(empty.Update());
    EXPECT_EQ(empty.State(), TFollowState::Closed);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_TRUE(empty.ChannelList().empty());
}

TEST_F(FeatureFollowerTest, RefusesWhatIsNoFeatureFileOfFrequencies)
{
    std::vector<uint8_t> lying = featureFile(Sample, 3, 0);
    putLE(lying, 154, 5000, 4); // counts records that are not there
    std::vector<uint8_t> foreign(600, 'x');
    const std::string text = "[FILEINFO]\r\nnot a feature file\r\n";
    std::copy(text.begin(), text.end(), foreign.begin());
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *message;
    } cases[] = {
        {"empty", {}, "shorter than its 512-byte header"},
        {"foreign text", foreign, "not a feature file"},
        {"other version", featureFile(Sample, 3, 0, {90, 91}, 512), "unsupported feature file version 512"},
        {"count beyond the data", lying, "the header counts 5000 records"},
        {"other features", featureFile(Sample, 3, 0, {17, 18}), "neither the median frequency"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.bytes);
        TFeatureFileFollower follower(Path);
        follower.Update();
        EXPECT_EQ(follower.State(), TFollowState::Failed);
        EXPECT_NE(follower.ErrorText().find(c.message), std::string::npos) << follower.ErrorText();
        EXPECT_NE(follower.ErrorText().find(Path), std::string::npos);
        EXPECT_EQ(follower.Count(), 0);
    }

    // A file that holds one of the two frequencies is shown with the other left empty.
    Write(featureFile(Sample, 3, 1, {91}));
    TFeatureFileFollower peakOnly(Path);
    peakOnly.Update();
    EXPECT_EQ(peakOnly.State(), TFollowState::Closed);
    EXPECT_EQ(peakOnly.MedianIndex(), -1);
    EXPECT_EQ(peakOnly.PeakIndex(), 0);
    EXPECT_FLOAT_EQ(peakOnly.Peak()[2], 90.0f); // the first feature field holds the peak here
}

namespace {
std::vector<TRec> Records(int count, float shift)
{
    std::vector<TRec> records;
    for (int i = 0; i < count; ++i)
        records.push_back({uint8_t(1 + i % 4), 500000LL * i, i + 1, 100.0f + float(i % 97) + shift, 200.0f + shift});
    return records;
}

// The median values the follower holds, and those of the records.
std::vector<float> HeldMedians(const TFeatureFileFollower &follower) { return follower.Median(); }
std::vector<float> Medians(const std::vector<TRec> &records)
{
    std::vector<float> values;
    for (const TRec &r : records)
        values.push_back(r.Median);
    return values;
}
} // namespace

TEST_F(FeatureFollowerTest, ANewRunOfTheSameLengthAndFirstRecordIsReadAgain)
{
    // Three blocks of the restart check and a bit: a change in the middle block is not among the
    // blocks every look checks.
    const int count = 3 * TFeatureFileFollower::BatchRecords + 10;
    const std::vector<TRec> before = Records(count, 0);
    std::vector<TRec> lastChanged = before;
    lastChanged.back().Median = 1.0f;
    std::vector<TRec> middleChanged = before;
    middleChanged[size_t(TFeatureFileFollower::BatchRecords + 5)].Median = 2.0f;
    std::vector<TRec> allChanged = Records(count, 0.5f);
    allChanged[0] = before[0];
    const struct {
        const char *name;
        uint8_t closedBefore, closedAfter;
        const std::vector<TRec> &after;
        int extraAfter; // records the new run has beyond the old count
        bool touch;     // the file's time moves on, as it does between two runs
    } cases[] = {
        {"closed, rewritten closed within the same clock tick", 1, 1, allChanged, 0, false},
        {"closed, rewritten closed, last record differs", 1, 1, lastChanged, 0, false},
        {"closed, rewritten closed, only a middle record differs", 1, 1, middleChanged, 0, true},
        {"closed, being written again, only a middle record differs", 1, 0, middleChanged, 0, false},
        {"being written, started over and grown past the old count", 0, 0, allChanged, 7, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write(featureFile(before, count, c.closedBefore));
        TFeatureFileFollower follower(Path, 5000000.0);
        follower.Update();
        ASSERT_EQ(follower.Count(), count);
        const auto written = fs::last_write_time(Path);
        std::vector<TRec> after = c.after;
        for (int i = 0; i < c.extraAfter; ++i)
            after.push_back({1, 500000LL * (count + i), count + i + 1, 42.0f, 43.0f});
        Write(featureFile(after, int32_t(after.size()), c.closedAfter));
        if (c.touch)
            fs::last_write_time(Path, written + std::chrono::seconds(1));
        else
            fs::last_write_time(Path, written); // no help from the clock
        EXPECT_TRUE(follower.Update());
        EXPECT_EQ(follower.Generation(), 1u);
        EXPECT_EQ(HeldMedians(follower), Medians(after));
    }

    // A file being written whose middle changes with nothing else to tell: the block checked in
    // turn finds it within a look per block.
    Write(featureFile(before, count, 0));
    TFeatureFileFollower follower(Path, 5000000.0);
    follower.Update();
    Write(featureFile(middleChanged, count, 0));
    for (int look = 0; look < 8 && follower.Generation() == 0; ++look)
        follower.Update();
    EXPECT_EQ(follower.Generation(), 1u);
    EXPECT_EQ(HeldMedians(follower), Medians(middleChanged));

    // Nothing changed: no restart, however often it looks.
    for (int look = 0; look < 8; ++look) {
        EXPECT_FALSE(follower.Update());
    }
    EXPECT_EQ(follower.Generation(), 1u);
}

// The writer runs twice over the same transient sets with another window: the second run has the
// first run's length and first record. Half of the rounds look only after the second run ended,
// half look all the while, as the window does at its tick.
TEST_F(FeatureFollowerTest, TheWritersSecondRunIsShownFiftyTimesOutOfFifty)
{
    const uint8_t codes[] = {MedianFrequency, PeakFrequency};
    const auto writeRun = [&](float shift, int records) {
        TFeatureFile file(Path);
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
        for (int i = 0; i < records; ++i) {
            TFeatureRecord r;
            r.Channel = uint8_t(1 + i % 4);
            r.Time = 500000LL * i;
            r.TRIndex = i + 1;
            r.FeatureCount = 2;
            r.Features[0] = i == 0 ? 100.0f : 100.0f + float(i % 97) + shift;
            r.Features[1] = 200.0f + (i == 0 ? 0 : shift);
            ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
            if (i % 500 == 499) {
                ASSERT_TRUE(file.WriteHeader());
            }
        }
    };
    int shown = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        writeRun(0, 5000);
        TFeatureFileFollower follower(Path, 5000000.0);
        follower.Update();
        ASSERT_EQ(follower.Count(), 5000);
        ASSERT_EQ(follower.State(), TFollowState::Closed);
        std::thread second([&] { writeRun(300, 5000); });
        if (round % 2 == 1)
            for (int look = 0; look < 20; ++look)
                follower.Update();
        second.join();
        follower.Update();
        ASSERT_EQ(follower.Count(), 5000);
        ASSERT_EQ(follower.State(), TFollowState::Closed);
        shown += follower.Median()[1] == 101.0f + 300.0f && follower.Peak()[4999] == 500.0f;
    }
    EXPECT_EQ(shown, 50);
}

namespace {
// A closed file that counts `records` records of zeros, sparse on disk.
[[maybe_unused]] void SparseFeatureFile(const std::string &path, int32_t records)
{
    std::vector<uint8_t> header = featureFile({}, records, 1);
    header.resize(512);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(header.data()), 512);
    fs::resize_file(path, 512 + 82 * (uint64_t(records) + 1));
}
} // namespace

TEST_F(FeatureFollowerTest, MoreRecordsThanItHoldsAreReadInBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators reserve more address space than the limit leaves";
#else
    // 20 M records, 1.6 GB apparent: more than the 16 M held, so only the last portion is.
    const int32_t records = 20000000;
    SparseFeatureFile(Path, records);
    const std::string huge = (Dir / "huge.trf").string();
    SparseFeatureFile(huge, 2147483647); // 176 GB apparent
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // What the process has mapped now, and 160 MB more: far below the 340 MB of 20 M records.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(160) << 20);
        const rlimit address{limit, limit};
        if (::setrlimit(RLIMIT_AS, &address) != 0)
            ::_exit(3);
        TFeatureFileFollower follower(Path);
        for (int portion = 0; portion < 200 && follower.Count() < records; ++portion)
            follower.Update(int64_t(1) << 18);
        if (follower.Count() != records || follower.ColumnBytes() > (size_t(64) << 20))
            ::_exit(1);
        TFeatureFileFollower largest(huge);
        for (int portion = 0; portion < 4; ++portion)
            largest.Update(int64_t(1) << 18);
        if (largest.Count() != int64_t(4) << 18 || largest.ColumnBytes() > (size_t(64) << 20))
            ::_exit(2);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the reading child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(FeatureFollowerTest, ScanReadsWhatIsNoLongerHeldAndValuesNoSpectrumGivesAreCounted)
{
    std::vector<TRec> records = Records(1000, 0);
    records[10].Median = 3.4e38f;
    records[11].Median = std::numeric_limits<float>::quiet_NaN();
    records[12].Peak = -1.0f;
    records[13].Peak = std::numeric_limits<float>::infinity();
    records[14].Median = TFeatureFileFollower::MaxFrequency; // the highest that can be
    Write(featureFile(records, 1000, 1));
    TFeatureFileFollower follower(Path, 5000000.0);
    follower.SetHoldLimit(100);
    while (follower.Count() < 1000)
        ASSERT_TRUE(follower.Update(300));
    EXPECT_FALSE(follower.HoldsAll());
    EXPECT_EQ(follower.HeldFrom(), 900);
    EXPECT_EQ(follower.Columns().size(), 100u);

    // Every record, whether held or read again, in order and once.
    std::vector<int32_t> indices;
    ASSERT_TRUE(follower.Scan(0, 1000, [&](const TFeatureColumns &c, int64_t base, size_t from, size_t end) {
        for (size_t i = from; i < end; ++i) {
            EXPECT_EQ(base + int64_t(i), int64_t(indices.size()));
            indices.push_back(c.TRIndices[i]);
        }
        return true;
    }));
    ASSERT_EQ(indices.size(), 1000u);
    EXPECT_EQ(indices[999], 1000);

    const TFeatureStats &stats = follower.Stats();
    EXPECT_EQ(stats.Invalid[0], 2);
    EXPECT_EQ(stats.Invalid[1], 2);
    EXPECT_EQ(stats.Valid[0], 998);
    EXPECT_EQ(stats.Max[0], TFeatureFileFollower::MaxFrequency);
    EXPECT_EQ(stats.Max[1], 200.0f);
    EXPECT_DOUBLE_EQ(stats.TimeMax, 999 * 0.1);

    // Cut short behind the follower's back: what cannot be read again is refused, not made up.
    fs::resize_file(Path, 512 + 82 * 500);
    EXPECT_FALSE(follower.Scan(0, 1000, [](const TFeatureColumns &, int64_t, size_t, size_t) { return true; }));
}

TEST_F(FeatureFollowerTest, TimesAfterTheFirstRecordStayExactAtAnyOffset)
{
    // A day into a 10 MHz clock, 1 ms apart; and the two ends of the clock in one file.
    const int64_t day = 864000000000LL;
    Write(featureFile({{1, day, 1, 1, 1}, {1, day + 10000, 2, 1, 1}, {1, INT64_MIN, 3, 1, 1}, {1, INT64_MAX, 4, 1, 1}}, 4, 1));
    TFeatureFileFollower follower(Path, 10000000.0);
    follower.Update();
    EXPECT_DOUBLE_EQ(follower.OriginSeconds(), 86400.0);
    EXPECT_EQ(follower.RelativeSeconds(0), 0.0);
    EXPECT_EQ(follower.RelativeSeconds(1), 0.001);
    EXPECT_LT(follower.RelativeSeconds(2), -9e11);
    EXPECT_GT(follower.RelativeSeconds(3), 9e11);
}

TEST_F(FeatureFollowerTest, TransientFileBesideAndItsClock)
{
    EXPECT_EQ(TransientFileBeside("/data/test.trf"), "/data/test.tra");
    EXPECT_EQ(TransientFileBeside("/data.d/test"), "/data.d/test.tra");
    EXPECT_EQ(NormalizedTimeBaseOf((Dir / "absent.tra").string()), 0.0);
}
