// kelpfeat-cli and the chosen feature set, run as programs on files made by tragen: a default
// run writes the bytes a run wrote before the set could be chosen (a file kept from then), a run
// of all fourteen features writes the layout built here by hand with the values of the run's own
// computation, and wrong choices are refused before the feature file is touched.
#include "app/featureset.h"
#include "app/trfextractor.h"
#include "trfile/trbasic.h"
#include "cli/tests/clitestfixture.h"
#include "testing/waits.h"
#include "trfile/tropen.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
std::vector<std::uint8_t> ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutU16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutF32(std::vector<std::uint8_t> &b, std::size_t at, float v)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    PutU32(b, at, bits);
}

using clitest::TResult;

class FeatureSetCommand : public clitest::ProgramTest {
protected:
    FeatureSetCommand() : ProgramTest("kffeatureset") {}

    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const char *source = std::getenv("KF_SOURCE_DIR");
        if (!source)
            GTEST_SKIP() << "KF_SOURCE_DIR names the fixtures under test";
        Source = source;
    }

    void Generate(const std::string &name, const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {Tragen, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(File(name));
        ASSERT_EQ(Run(args).Status, 0);
    }

    std::string Source;
};

TEST_F(FeatureSetCommand, DefaultRunWritesTheBytesOfARunBeforeTheChoice)
{
    // The options with which the kept file was made (see its commit).
    Generate("default_run.tra", {"--sets", "24", "--samples", "1024", "--seed", "24", "--channels", "2"});
    const std::vector<std::uint8_t> kept = ReadFileBytes(Source + "/cli/tests/data/default_run.trf");
    ASSERT_EQ(kept.size(), 512u + 82u * 25u);
    const TResult plain = Extract({File("default_run.tra")});
    ASSERT_EQ(plain.Status, 0) << plain.Err;
    EXPECT_EQ(ReadFileBytes(File("default_run.trf")), kept);
    // Choosing the default set by name writes the same.
    const TResult named = Extract({File("default_run.tra"), "--features", "peak,median", "--threads", "2"});
    ASSERT_EQ(named.Status, 0) << named.Err;
    EXPECT_EQ(ReadFileBytes(File("default_run.trf")), kept);
}

TEST_F(FeatureSetCommand, FourteenFeaturesFillTheLayoutBuiltByHand)
{
    // TR index = set number (no gaps); bursts that end before the set does and some that do not.
    Generate("all.tra", {"--sets", "7", "--samples", "1024", "--gap-rate", "0", "--seed", "5"});
    const TResult r = Extract({File("all.tra"), "--features", "all", "--threads", "3"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<std::uint8_t> file = ReadFileBytes(File("all.trf"));

    // The values as the run's own computation gives them for each set (default settings:
    // offset 0, window 256, FFT 256, no cut-off, default bands and threshold).
    TFeatureSelection all;
    std::vector<std::uint8_t> codes;
    ASSERT_FALSE(ParseFeatureList("all", codes));
    ASSERT_FALSE(SetFeatureCodes(all, codes));
    TSetFeatureExtraction engine;
    ASSERT_TRUE(engine.Setup(0, 256, 256));
    engine.SetFeatureSelection(all);
    bool exists = false;
    std::unique_ptr<TTRBasicFile> reader = OpenTransientFile(File("all.tra"), exists);
    ASSERT_TRUE(reader);

    const std::size_t records = 7, recordSize = 18 + 4 * 14;
    std::vector<std::uint8_t> expected(512 + 82 * (records + 1), 0);
    const char signature[] = "Orvane Transient Recorder Feature File\r\n\x1A";
    std::memcpy(expected.data(), signature, 42); // with its terminating 0
    PutU16(expected, 128, 256);
    PutU16(expected, 130, static_cast<std::uint16_t>(recordSize));
    expected[132] = 14;
    expected[133] = 1; // closed
    for (std::uint8_t i = 0; i < 14; ++i)
        expected[134 + i] = static_cast<std::uint8_t>(90 + i);
    PutU32(expected, 150, 7); // last TR index
    PutU32(expected, 154, 7); // record count
    for (std::size_t n = 1; n <= records; ++n) {
        const int set = static_cast<int>(n);
        ASSERT_EQ(engine.ReadWindow(*reader, set), TSetFeatureExtraction::srOk);
        TTRFeatures values;
        ASSERT_EQ(engine.Compute(*reader, values), TSetFeatureExtraction::srOk);
        const std::size_t at = 512 + 82 * n;
        expected[at] = static_cast<std::uint8_t>(reader->Channel());
        const std::int64_t time = reader->NormalizedTime();
        for (int i = 0; i < 8; ++i)
            expected[at + 2 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(time) >> (8 * i));
        PutU32(expected, at + 10, static_cast<std::uint32_t>(reader->TRIndex()));
        ASSERT_EQ(reader->TRIndex(), set);
        for (std::size_t i = 0; i < 14; ++i)
            PutF32(expected, at + 18 + 4 * i, values.Features[i]);
    }
    ASSERT_EQ(file.size(), expected.size());
    for (std::size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(file[i], expected[i]) << "byte " << i << " (slot " << (i < 512 ? -1 : int((i - 512) / 82)) << ")";

    // A run on one thread, which computes set by set, writes the same.
    ASSERT_EQ(Extract({File("all.tra"), "--features", "all", "--threads", "1"}).Status, 0);
    EXPECT_EQ(ReadFileBytes(File("all.trf")), expected);

    // The features command names every column with its unit.
    const TResult csv = Run({Cli, "features", File("all.trf"), "--csv"});
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    EXPECT_EQ(csv.Out.substr(0, csv.Out.find('\n')),
              "Channel,Time [ticks],TRIndex,MedianFrequency [kHz],PeakFrequency [kHz],FrequencyCentroid [kHz],"
              "WeightedPeakFrequency [kHz],PartialPower1 [%],PartialPower2 [%],PartialPower3 [%],PartialPower4 [%],"
              "PeakAmplitude [dB],Energy [aJ],RiseTime [µs],Duration [µs],Counts,RMS [mV]");
    const TResult summary = Run({Cli, "features", File("all.trf")});
    ASSERT_EQ(summary.Status, 0) << summary.Err;
    EXPECT_NE(summary.Out.find("Features:       14 (90 MedianFrequency [kHz], 91 PeakFrequency [kHz], 92 "),
              std::string::npos) << summary.Out;
    // The values line up after the longest name; "µs" takes one column.
    for (const char *line : {"\nMedianFrequency [kHz]:       min ", "\nRiseTime [µs]:               min ",
                             "\nCounts:                      min "})
        EXPECT_NE(summary.Out.find(line), std::string::npos) << line << summary.Out;
}

TEST_F(FeatureSetCommand, AFollowedFileGetsTheTimeFeaturesOfAPlainRun)
{
    // The whole sets are read by readers of the computing threads' own, which must see the sets
    // the acquisition appends after they opened the file.
    Generate("live.tra", {"--sets", "50", "--samples", "1024", "--seed", "9"});
    const pid_t follower = Spawn({Cli, "extract", File("live.tra"), "--follow", "--features", "all", "--threads", "3"});
    Generate("live.tra", {"--samples", "1024", "--seed", "9", "--append", "250", "--rate", "2000"});
    const auto counted = [&] {
        const std::vector<std::uint8_t> b = ReadFileBytes(File("live.trf"));
        return b.size() >= 512 && (b[154] | b[155] << 8) == 300;
    };
    EXPECT_TRUE(testwait::PollUntil(counted));
    ::kill(follower, SIGINT);
    const TResult stopped = Wait(follower);
    EXPECT_EQ(stopped.Status, 0) << stopped.Err; // a followed run ends with Stop
    const std::vector<std::uint8_t> followed = ReadFileBytes(File("live.trf"));
    ASSERT_EQ(Extract({File("live.tra"), "--features", "all", "--threads", "1"}).Status, 0);
    EXPECT_EQ(followed, ReadFileBytes(File("live.trf")));
}

TEST_F(FeatureSetCommand, WrongChoicesAreRefusedBeforeTheFeatureFileIsTouched)
{
    Generate("keep.tra", {"--sets", "3", "--samples", "512"});
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--features", "90,sharpness"}, "--features: unknown feature 'sharpness'"},
        {{"--features", "90,105"}, "--features: unknown feature code 105"},
        {{"--features", "median,90"}, "--features: feature 90 (MedianFrequency) is chosen twice"},
        {{"--features", "all,all"}, "--features: 28 features chosen, but a record holds at most 16"},
        {{"--features", "all,peak"}, "--features: feature 91 (PeakFrequency) is chosen twice"},
        {{"--features", ""}, "--features: empty entry"},
        {{"--features"}, "--features needs a list"},
        {{"--features", "pp1", "--bands", "0-150,150-300"}, "--bands: '0-150,150-300' gives 2 bands"},
        {{"--bands", "0-150,150-300,300-450,1000-450"}, "--bands: band 4 (1000-450 kHz) is empty"},
        {{"--bands", "0-160,150-300,300-450,450-1000"}, "--bands: band 1 (0-160 kHz) and band 2 (150-300 kHz) overlap"},
        {{"--bands", "0-150,150-300,300-450,450:1000"}, "--bands: band 4 '450:1000' is not of the form LOWER-UPPER"},
        {{"--features", "duration", "--threshold", "0"}, "--threshold: 0 mV is not above 0"},
        {{"--features", "counts", "--threshold", "-0.5"}, "--threshold: -0.5 mV is not above 0"},
        {{"--threshold", "0,1"}, "--threshold: '0,1' is not a number of millivolts"},
    };
    const std::vector<std::uint8_t> keep{'k', 'e', 'e', 'p'};
    for (const auto &c : cases) {
        std::ofstream(File("keep.trf"), std::ios::binary).write("keep", 4);
        std::vector<std::string> args{File("keep.tra")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TResult r = Extract(args);
        EXPECT_EQ(r.Status, 2) << c.message;
        EXPECT_NE(r.Err.find(std::string("kelpfeat-cli extract: ") + c.message), std::string::npos) << r.Err;
        EXPECT_EQ(ReadFileBytes(File("keep.trf")), keep) << c.message;
    }
}
} // namespace
