// Following a feature file while it grows, against files built byte by byte from the layout table.
#include "app/featurefollower.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

TEST_F(FeatureFollowerTest, TransientFileBesideAndItsClock)
{
    EXPECT_EQ(TransientFileBeside("/data/test.trf"), "/data/test.tra");
    EXPECT_EQ(TransientFileBeside("/data.d/test"), "/data.d/test.tra");
    EXPECT_EQ(NormalizedTimeBaseOf((Dir / "absent.tra").string()), 0.0);
}
