// kelpfeat-cli extract, run as a program on files made by tragen: exit status, error texts,
// saved settings, cut-off options, following a file until a stop signal, a full disk.
#include "settings/userregistry.h"
#include "cli/tests/clitestfixture.h"
#include "testing/waits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
using testprogram::ReadText;

std::vector<std::uint8_t> ReadFileBytes(const std::string &path)
{
    const std::string text = ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::uint32_t U32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    return static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24;
}

float F32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    const std::uint32_t bits = U32(b, at);
    float value = 0.0f;
    std::memcpy(&value, &bits, 4);
    return value;
}

using clitest::TResult;

class ExtractCommand : public clitest::ProgramTest {
protected:
    ExtractCommand() : ProgramTest("kfextract") {}

    void Generate(const std::string &name, const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {Tragen, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(File(name));
        const TResult r = Run(args);
        ASSERT_EQ(r.Status, 0) << r.Err;
    }

    // A file size limit stands for a full disk.
    pid_t Spawn(const std::vector<std::string> &args, std::optional<rlim_t> fileSizeLimit = std::nullopt) const
    {
        return ProgramTest::Spawn(args, "/dev/null", fileSizeLimit);
    }
    TResult Run(const std::vector<std::string> &args, std::optional<rlim_t> fileSizeLimit = std::nullopt) const
    {
        return Wait(Spawn(args, fileSizeLimit));
    }
};

TEST_F(ExtractCommand, EveryFileRunsToItsEndSilently)
{
    Generate("toska.tra", {"--sets", "40", "--samples", "512", "--pretrigger", "100"});
    Generate("mira.tra", {"--flavour", "mira", "--sets", "25", "--samples", "512", "--pretrigger", "100"});
    const TResult r = Extract({File("toska.tra"), File("mira.tra"), "--window", "256", "--offset", "-100"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    // Not a terminal: no progress line; two files end with the summary of a batch.
    const std::string summary = "Files: 2 done, 0 skipped, 0 failed; 65 sets in ";
    EXPECT_EQ(r.Err.substr(0, summary.size()), summary);
    EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << r.Err;
    const struct {
        const char *name;
        std::uint32_t records;
    } expected[] = {{"toska.trf", 40}, {"mira.trf", 25}};
    for (const auto &e : expected) {
        const std::vector<std::uint8_t> trf = ReadFileBytes(File(e.name));
        ASSERT_EQ(trf.size(), 512u + 82u * (e.records + 1)) << e.name;
        EXPECT_EQ(U32(trf, 154), e.records) << e.name;
        EXPECT_EQ(trf[133], 1) << e.name;
        EXPECT_EQ(trf[134], 90);
        EXPECT_EQ(trf[135], 91);
    }
    // Nothing was saved by the command line.
    EXPECT_FALSE(std::filesystem::exists(UserRegistryFileName()));
}

TEST_F(ExtractCommand, ErrorsAndExitStatus)
{
    Generate("good.tra", {"--sets", "5", "--samples", "512", "--pretrigger", "100"});
    const std::string good = File("good.tra"), missing = File("missing.tra");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err; // expected start of standard error
    } cases[] = {
        {{missing}, 1, missing + " not found.\n"},
        {{good, "--offset", "-200"},
         1,
         "File incompatibility detected in " + good + " at set 1. Pretrigger >= 200 expected but 100 detected. \n"},
        {{missing, good}, 1, missing + " not found.\n"}, // the good one still runs
        {{good, "--window", "7"}, 2, "kelpfeat-cli extract: --window needs a whole number from 8 to 4096\n"},
        {{good, "--fft", "x"}, 2, "kelpfeat-cli extract: --fft needs a whole number from 1 to 4096\n"},
        {{good, "--cutoff-uv", "-1"}, 2, "kelpfeat-cli extract: --cutoff-uv needs a number of microvolts, 0 or more\n"},
        {{good, "--no-cutoff", "--cutoff-percent", "3"},
         2,
         "kelpfeat-cli extract: --no-cutoff cannot be combined with --cutoff-uv or --cutoff-percent\n"},
        {{good, "--bogus"}, 2, "kelpfeat-cli extract: unknown option '--bogus'\n"},
        {{good, "--threads", "0"}, 2, "kelpfeat-cli extract: --threads needs a whole number from 1 to 256\n"},
        {{}, 2, "kelpfeat-cli extract: no transient data file given\n"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(File("good.trf"));
        const TResult r = Extract(c.args);
        EXPECT_EQ(r.Status, c.status) << c.err;
        EXPECT_EQ(r.Err.substr(0, c.err.size()), c.err);
        if (c.args.size() == 2 && c.args[0] == missing) {
            EXPECT_EQ(U32(ReadFileBytes(File("good.trf")), 154), 5u);
        }
    }
}

TEST_F(ExtractCommand, FeatureFileIsTheSameByteForByteOnOneThreadOrMany)
{
    // Both flavours; the Mira sets have an odd number of data bytes (sets 1,023 bytes apart plus
    // their headers) and pretriggers that vary, so the threads' readers place every set themselves.
    const std::vector<std::vector<std::string>> layouts = {
        {"--samples", "512", "--pretrigger", "100"},
        {"--flavour", "mira", "--samples", "511", "--data-bytes", "1023", "--pretrigger", "100", "--pretrigger-vary",
         "30"},
    };
    for (const std::vector<std::string> &layout : layouts) {
        SCOPED_TRACE(layout[1]);
        std::vector<std::string> options = {"--sets", "3000"};
        options.insert(options.end(), layout.begin(), layout.end());
        Generate("many.tra", options);
        std::vector<std::vector<std::uint8_t>> files;
        for (const char *threads : {"1", "2", "7"}) {
            const TResult r = Extract({File("many.tra"), "--window", "128", "--offset", "-20", "--cutoff-percent", "5",
                                       "--threads", threads});
            ASSERT_EQ(r.Status, 0) << r.Err;
            files.push_back(ReadFileBytes(File("many.trf")));
        }
        ASSERT_EQ(U32(files[0], 154), 3000u);
        // The header holds no time of creation: the whole files compare.
        EXPECT_TRUE(files[1] == files[0]);
        EXPECT_TRUE(files[2] == files[0]);
    }
}

TEST_F(ExtractCommand, SavedSettingsApplyUnlessGivenAndCutOffOptions)
{
    Generate("set.tra", {"--sets", "30", "--samples", "1024", "--pretrigger", "200", "--signal", "tones"});
    const std::string tra = File("set.tra"), trf = File("set.trf");
    const std::string section = "Orvane TR-Kelpfeat";
    WriteUserInteger(section, "TriggerOffset", -50);
    WriteUserInteger(section, "WindowSamples", 128);
    WriteUserInteger(section, "FFTSamples", 100); // normalised to 128
    WriteUserBool(section, "UseCutOffLimits", true);
    WriteUserFloat(section, "CutOffLimitmV", 1.0e9f); // cuts every bin
    WriteUserFloat(section, "CutOffLimitRatio", 0.0f);
    const std::string storeBefore = ReadText(UserRegistryFileName());

    ASSERT_EQ(Extract({tra}).Status, 0);
    const std::vector<std::uint8_t> saved = ReadFileBytes(trf);
    ASSERT_EQ(Extract({tra, "--offset", "-50", "--window", "128", "--fft", "128", "--cutoff-uv", "1e12"}).Status, 0);
    EXPECT_EQ(ReadFileBytes(trf), saved);
    ASSERT_EQ(Extract({tra, "--no-cutoff"}).Status, 0);
    const std::vector<std::uint8_t> uncut = ReadFileBytes(trf);
    EXPECT_EQ(ReadText(UserRegistryFileName()), storeBefore);

    // 10 MHz and FFT 128: bin spacing 78.125 kHz. With every bin cut the median lies in bin 0;
    // the peak is found before the cut-off.
    bool someMedianMoved = false;
    for (std::uint32_t n = 1; n <= 30; ++n) {
        const std::size_t at = 512 + 82 * n;
        EXPECT_EQ(F32(saved, at + 18), 39.0625f) << n;
        EXPECT_EQ(F32(saved, at + 22), F32(uncut, at + 22)) << n;
        someMedianMoved = someMedianMoved || F32(uncut, at + 18) != 39.0625f;
    }
    EXPECT_TRUE(someMedianMoved);
}

TEST_F(ExtractCommand, FollowRunsUntilAStopSignal)
{
    Generate("follow.tra", {"--sets", "20", "--samples", "512", "--pretrigger", "100"});
    for (const int signal : {SIGINT, SIGTERM}) {
        std::filesystem::remove(File("follow.trf"));
        const pid_t pid = Spawn({Cli, "extract", File("follow.tra"), "--follow", "--window", "256"});
        // The header on disk counts all 20 sets within a progress interval of the last one.
        const bool caughtUp = testwait::PollUntil([&] {
            const std::vector<std::uint8_t> trf = ReadFileBytes(File("follow.trf"));
            return trf.size() >= 512 && U32(trf, 154) == 20;
        });
        ASSERT_TRUE(caughtUp);
        // Still running: it waits for more sets.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
        ::kill(pid, signal);
        const TResult r = Wait(pid);
        EXPECT_EQ(r.Status, 0) << r.Err;
        const std::vector<std::uint8_t> trf = ReadFileBytes(File("follow.trf"));
        EXPECT_EQ(trf.size(), 512u + 82u * 21u);
        EXPECT_EQ(trf.at(133), 1); // closed normally
    }
}

TEST_F(ExtractCommand, ProgressLineOnATerminal)
{
    Generate("tty.tra", {"--sets", "300", "--samples", "512", "--pretrigger", "100"});
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int tty = ::open(slave.c_str(), O_RDWR);
        ::dup2(tty, 2);
        ::setenv("LC_ALL", "C", 1);
        ::execl(Cli.c_str(), Cli.c_str(), "extract", File("tty.tra").c_str(), "--window", "256", nullptr);
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the program has closed the terminal
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // The first report comes before set 1 is processed; the line is drawn in place with a bar.
    EXPECT_NE(shown.find("Sets processed: 1 of 300"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    EXPECT_NE(shown.find("%"), std::string::npos) << shown;
    EXPECT_EQ(shown.back(), '\n'); // the last line stays
}

TEST_F(ExtractCommand, FullDiskReportsTheSetAndKeepsTheRecords)
{
    Generate("full.tra", {"--sets", "60", "--samples", "512", "--pretrigger", "100"});
    // Record 42 would begin at 512 + 82 * 42 = 3956 bytes.
    const TResult r = Run({Cli, "extract", File("full.tra"), "--window", "256"}, rlim_t{3956});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Could not write set 42\n");
    const std::vector<std::uint8_t> trf = ReadFileBytes(File("full.trf"));
    ASSERT_EQ(trf.size(), 3956u);
    EXPECT_EQ(U32(trf, 154), 41u);
    EXPECT_EQ(trf.at(133), 1);
}

TEST_F(ExtractCommand, FullDiskWhileFollowingEndsTheRunWithTheSet)
{
    // Following writes the records at the progress ticks; a failure there must not be lost.
    Generate("fullfollow.tra", {"--sets", "30", "--samples", "512", "--pretrigger", "100"});
    // 512 + 82 * 19 bytes: records 1 ... 18 fit.
    const pid_t pid = Spawn({Cli, "extract", File("fullfollow.tra"), "--follow", "--window", "256"}, rlim_t{2070});
    const bool endedItself = testwait::PollUntil([&] {
        // Looks without reaping, so that Wait still collects the status.
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    });
    if (!endedItself)
        ::kill(pid, SIGINT);
    const TResult r = Wait(pid);
    EXPECT_TRUE(endedItself) << "still following after its records were lost";
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "Could not write set 19\n");
    const std::vector<std::uint8_t> trf = ReadFileBytes(File("fullfollow.trf"));
    ASSERT_EQ(trf.size(), 2070u);
    EXPECT_EQ(U32(trf, 154), 18u);
    EXPECT_EQ(trf.at(133), 1);
}
} // namespace
