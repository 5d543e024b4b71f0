// kelpfeat-cli features, run as a program on feature files built here byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
struct TRun {
    // Stays -1 when the program could not be started or did not exit normally, so neither case can
    // pass for an exit status of 0 to 255.
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps line ends as written; a file that cannot be opened gives an empty string
// instead of an error.
std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the lowest size bytes of v, least significant first: 256 in two bytes becomes 00 01. The
// vector must already reach at + size, because the index is unchecked and nothing grows here.
void putLE(std::vector<uint8_t> &b, size_t at, uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void putFloat(std::vector<uint8_t> &b, size_t at, float f)
{
    uint32_t bits;
    // Copying the bits gives the float's stored pattern without converting its value and without
    // an aliasing violation.
    std::memcpy(&bits, &f, 4);
    putLE(b, at, bits, 4);
}

// The values of one record before encoding; featureFile places them at bytes 0, 2, 10, 18 and 22
// of a slot and leaves the other bytes zero.
struct TRecord {
    uint8_t channel;
    int64_t time;
    int32_t trIndex;
    float median;
    float peak;
};

// A feature file as the layout table has it: header, empty slot 0, then one full slot per record
// (so a closed file ends with the zeros of its last slot); a growing one right after its last record.
std::vector<uint8_t> featureFile(const std::vector<TRecord> &records, int32_t counted, bool closed)
{
    std::vector<uint8_t> b(512, 0);
    // 38 characters of text, then CR, LF and 1A make 41 bytes; the 42nd is the literal's
    // terminating zero.
    std::memcpy(b.data(), "Orvane Transient Recorder Feature File\r\n\x1A", 42);
    putLE(b, 128, 256, 2);
    // A record takes 26 bytes: 18 before the features and 4 for each of the two floats.
    putLE(b, 130, 26, 2);
    b[132] = 2;
    b[133] = closed ? 1 : 0;
    b[134] = 90;
    b[135] = 91;
    // The index comes from the last counted record, not the last one stored: with ThreeRecords and
    // counted 2 it is 4712. A count of 0 must not reach the subscript, which would then be -1;
    // counted may not exceed records.size().
    putLE(b, 150, counted ? uint32_t(records[size_t(counted - 1)].trIndex) : 0, 4);
    putLE(b, 154, uint32_t(counted), 4);
    // 594 = 512 + 82, the header and the empty slot 0, so record n begins at 512 + 82 * n.
    b.resize(594, 0);
    for (const auto &r : records) {
        std::vector<uint8_t> slot(82, 0);
        slot[0] = r.channel;
        // The cast keeps the two's complement bits, so a negative time such as -20 is stored as a
        // signed 64-bit value.
        putLE(slot, 2, uint64_t(r.time), 8);
        putLE(slot, 10, uint32_t(r.trIndex), 4);
        putFloat(slot, 18, r.median);
        putFloat(slot, 22, r.peak);
        b.insert(b.end(), slot.begin(), slot.end());
    }
    // Drops the 56 unused bytes of the last slot (82 - 26). Three records thus give 784 bytes
    // while growing and 840 when closed.
    if (!closed && !records.empty())
        b.resize(b.size() - 56);
    return b;
}

// The last time is negative and below the first, so first, last, min and max can be told apart in
// the summary. 0.1 and 3e-5 have no exact float form, which shows whether the CSV prints short
// numbers.
const std::vector<TRecord> ThreeRecords = {
    {1, 10000000, 4711, 125.5f, 250.25f},
    {2, 15000000, 4712, 0.1f, 1000.0f},
    {1, -20, 4713, 3e-5f, 99.875f},
};

class FeaturesCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *cli = std::getenv("KF_CLI");
        if (!cli)
            GTEST_SKIP() << "KF_CLI is not set; run through ctest";
        Cli = cli;
        // Not const, because mkdtemp replaces the six X in place with the name it created.
        std::string pattern = (fs::temp_directory_path() / "kf-features-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        // TearDown also runs after a skipped SetUp, when Dir is still empty. The error code
        // overload keeps a failed removal from throwing.
        if (!Dir.empty())
            fs::remove_all(Dir, ignored);
    }

    fs::path write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const fs::path path = Dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a program reads it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }

    // Runs the features command with args and blocks until it ends. Output goes to two files in
    // Dir that each run truncates, so runs must follow one another; the texts are copied into the
    // result before the next run overwrites them.
    TRun run(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {Cli, "features"};
        all.insert(all.end(), args.begin(), args.end());
        // The pointers refer to the strings in all, which must not be changed or resized until the
        // spawn has returned; the list has to end with a null pointer.
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outName = (Dir / "stdout").string(), errName = (Dir / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        TRun result;
        if (posix_spawn(&pid, Cli.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            // A program ended by a signal has no exit status, so status keeps its -1.
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
                result.status = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        result.out = readText(outName);
        result.err = readText(errName);
        return result;
    }

    std::string Cli;
    fs::path Dir;
};

TEST_F(FeaturesCliTest, CsvHasOneRowPerRecordWithOptionalSeconds)
{
    const fs::path file = write("closed.trf", featureFile(ThreeRecords, 3, true));
    TRun plain = run({file.string(), "--csv"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, "Channel,Time [ticks],TRIndex,MedianFrequency [kHz],PeakFrequency [kHz]\n"
                         "1,10000000,4711,125.5,250.25\n"
                         "2,15000000,4712,0.1,1000\n"
                         "1,-20,4713,3e-05,99.875\n");

    // The options now stand before the file, so both orders are covered. At 1e7 ticks per second,
    // 15000000 ticks are 1.5 s and -20 ticks are -2e-06 s.
    TRun seconds = run({"--csv", "--time-base", "1e7", file.string()});
    EXPECT_EQ(seconds.status, 0) << seconds.err;
    EXPECT_EQ(seconds.out, "Channel,Time [ticks],Time [s],TRIndex,MedianFrequency [kHz],PeakFrequency [kHz]\n"
                           "1,10000000,1,4711,125.5,250.25\n"
                           "2,15000000,1.5,4712,0.1,1000\n"
                           "1,-20,-2e-06,4713,3e-05,99.875\n");
}

TEST_F(FeaturesCliTest, FileBeingWrittenShowsOnlyCountedRecords)
{
    // Three records on disk, the header counts two of them so far.
    const fs::path file = write("growing.trf", featureFile(ThreeRecords, 2, false));
    TRun csv = run({file.string(), "--csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "Channel,Time [ticks],TRIndex,MedianFrequency [kHz],PeakFrequency [kHz]\n"
                       "1,10000000,4711,125.5,250.25\n"
                       "2,15000000,4712,0.1,1000\n");

    TRun summary = run({file.string()});
    EXPECT_EQ(summary.status, 0) << summary.err;
    // The statistics leave out the uncounted third record: the median's mean is (125.5 + 0.1) / 2
    // = 62.8, and channel 1 has one record instead of two.
    for (const char *line : {"State:          being written", "Records:        2\n", "1 more written, not yet counted",
                             "Last TR index:  4712\n", "Features:       2 (90 MedianFrequency [kHz], 91 PeakFrequency [kHz])\n",
                             "Channels:       1 (1 record), 2 (1 record)\n", "MedianFrequency [kHz]: min 0.1, mean 62.8, max 125.5\n"})
        EXPECT_NE(summary.out.find(line), std::string::npos) << line << "\n" << summary.out;
}

TEST_F(FeaturesCliTest, SummaryOfAClosedFile)
{
    const fs::path file = write("closed.trf", featureFile(ThreeRecords, 3, true));
    TRun summary = run({file.string(), "--time-base=10000000"});
    EXPECT_EQ(summary.status, 0) << summary.err;
    // The length is 512 + 4 * 82 = 840 bytes, slot 0 included. The peak's mean is 1350.125 / 3 =
    // 450.04166.
    for (const char *line : {"State:          closed\n", "Records:        3\n", "File length:    840 bytes\n",
                             "Time [ticks]:   first 10000000, last -20, min -20, max 15000000\n",
                             "Time [s]:       first 1, last -2e-06\n", "PeakFrequency [kHz]:   min 99.875, mean 450.04166, max 1000\n"})
        EXPECT_NE(summary.out.find(line), std::string::npos) << line << "\n" << summary.out;
    // The zeros that fill the last slot of a closed file must not be taken for a further record.
    EXPECT_EQ(summary.out.find("more written"), std::string::npos);
}

TEST_F(FeaturesCliTest, ValuesThatAreNotFiniteAreCountedNotAveraged)
{
    const float inf = std::numeric_limits<float>::infinity();
    // One median is NaN, leaving 100, 300 and 200 with a mean of 200. No peak is finite, which
    // covers a column with nothing to average.
    const std::vector<TRecord> records = {{1, 0, 1, 100.0f, inf}, {1, 10, 2, 300.0f, -inf},
                                          {1, 20, 3, std::nanf(""), inf}, {1, 30, 4, 200.0f, std::nanf("")}};
    const fs::path file = write("odd.trf", featureFile(records, 4, true));
    TRun summary = run({file.string()});
    EXPECT_EQ(summary.status, 0) << summary.err;
    for (const char *line : {"MedianFrequency [kHz]: min 100, mean 200, max 300; 1 value not finite, left out\n",
                             "PeakFrequency [kHz]:   no values; 4 values not finite, left out\n"})
        EXPECT_NE(summary.out.find(line), std::string::npos) << line << "\n" << summary.out;
    EXPECT_EQ(summary.out.find("nan"), std::string::npos);
    EXPECT_EQ(summary.out.find("inf"), std::string::npos);
}

TEST_F(FeaturesCliTest, ErrorsGoToStandardErrorWithANonZeroExit)
{
    std::vector<uint8_t> unsigned_ = featureFile(ThreeRecords, 3, true);
    unsigned_[0] = 'X';
    std::vector<uint8_t> overcounted = featureFile(ThreeRecords, 3, false);
    // Changes the low byte of the record count from 3 to 4, while the file still holds three
    // records.
    overcounted[154] = 4;
    const std::string missing = (Dir / "missing.trf").string();
    struct TCase {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 1 stands for a file that cannot be used, 2 for wrong arguments. The argument cases
    // name a missing file and still expect 2, so the arguments must be judged before the file is
    // opened. Building this table also writes the two damaged files.
    const TCase cases[] = {
        {{missing}, 1, "kelpfeat-cli features: File " + missing + " : File not found!\n"},
        {{write("bad.trf", unsigned_).string()}, 1, "no feature file signature"},
        {{write("over.trf", overcounted).string(), "--csv"}, 1, "counts 4 records, but the file holds only 3"},
        {{missing, "--time-base", "0"}, 2, "invalid clock rate '0'"},
        {{missing, "--time-base", "fast"}, 2, "invalid clock rate 'fast'"},
        {{missing, "--time-base"}, 2, "--time-base needs a clock rate"},
        {{missing, "--verbose"}, 2, "unknown option '--verbose'"},
        {{missing, missing}, 2, "only one feature file"},
        {{}, 2, "Usage: kelpfeat-cli features"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        TRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        // Holds for the overcounted file with --csv too: the count has to be checked before even
        // the heading row is printed.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}
} // namespace
