// kelpfeat-cli info and dump, run as programs on files that tragen makes.
#include "cli/tests/clitestfixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the info, dump and extract commands as separate programs and checks their exit status,
// standard output and standard error. Each case first has Tragen make its input through Make, or
// writes a plain text file, then calls Cli; both go through Run, which hands the results back as a
// TRun. The expected text follows from the options given to Tragen, so a change to those options
// has to be matched in the expected lines.
struct TRun {
    int status = -1;
    std::string out, err;
};

using clitest::Lines;

class InfoDump : public clitest::ProgramTest {
protected:
    InfoDump() : ProgramTest("kf-cli") {}

    // The cases give their arguments as a shell reads them.
    TRun Run(const std::string &program, const std::string &arguments) const
    {
        // The program path is quoted here, but the arguments reach the shell as they are, so it
        // splits them into words. Cases therefore put paths in single quotes, and no path may
        // itself hold a single quote. The qualified name is needed because this Run hides the one
        // of the base class.
        const clitest::TResult r = ProgramTest::Run({"/bin/sh", "-c", "'" + program + "' " + arguments});
        return {r.Status, r.Out, r.Err};
    }
    TRun Cli(const std::string &arguments) const { return Run(ProgramTest::Cli, arguments); }
    // ASSERT_EQ needs a function that returns void and leaves only Make: after a failure the
    // calling case still goes on, with the failure recorded.
    void Make(const std::string &arguments) const
    {
        const TRun run = Run(Tragen, "--quiet " + arguments);
        ASSERT_EQ(run.status, 0) << run.err;
    }
};

TEST_F(InfoDump, InfoOfToskaAndMira)
{
    const std::string toska = File("t.tra"), mira = File("m.tra");
    Make("--sets 5 --samples 300 --extra-area 0 --first-index 10 --gap-rate 0 --set-rate 2 '" + toska + "'");
    Make("--flavour mira --sets 3 --samples 64 --divisor 4 '" + mira + "'");

    TRun run = Cli("info '" + toska + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // Stops the case before the indexing below could read past the end of the vector.
    ASSERT_EQ(lines.size(), 9u) << run.out;
    EXPECT_EQ(lines[0], "File: " + toska);
    EXPECT_EQ(lines[1], "Flavour: Toska");
    EXPECT_EQ(lines[2], "Sets: 5");
    EXPECT_EQ(lines[3], "Samples per set: 300");
    // 300 samples of 2 bytes each, with no extra area added.
    EXPECT_EQ(lines[4], "Page size: 600 bytes");
    EXPECT_EQ(lines[5], "Sample rate: 10000000 Hz");
    EXPECT_EQ(lines[6], "Time base: 10000000 Hz");
    // Five sets counted from --first-index 10 end at index 14, as the next check expects.
    EXPECT_EQ(lines[7], "First set: TR index 10, time   0  0:00:00   0.0000");
    // The text stops before the last digit of the seconds, so any time below ten seconds passes.
    EXPECT_TRUE(lines[8].starts_with("Last set: TR index 14, time   0  0:00:0")) << lines[8];

    run = Cli("info '" + mira + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    lines = Lines(run.out);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Flavour: Mira");
    // The time base of 5000000 Hz divided by the divisor 4.
    EXPECT_EQ(lines[5], "Sample rate: 1250000 Hz");
    EXPECT_EQ(lines[6], "Time base: 5000000 Hz");
}

TEST_F(InfoDump, FileWithoutSampleRateIsShownButNotExtracted)
{
    // A Mira clock divisor of 0 gives no sample rate: info and dump show the file as it is, and
    // extract refuses it rather than write 0 kHz for every set.
    const std::string mira = File("norate.tra");
    Make("--flavour mira --sets 3 --samples 64 --divisor 0 '" + mira + "'");
    TRun run = Cli("info '" + mira + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[5], "Sample rate: 0 Hz");
    run = Cli("dump '" + mira + "' --set 1");
    EXPECT_EQ(run.status, 0) << run.err;
    // The line break in the searched text makes sure the rate is exactly 0 and not a longer number
    // that starts with 0.
    EXPECT_NE(run.out.find("SampleRate[Hz]: 0\n"), std::string::npos) << run.out;

    // A private settings store and acquisition folder for the extraction.
    ::setenv("XDG_CONFIG_HOME", File("config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
    run = Cli("extract '" + mira + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "The header of " + mira +
                           " gives a sample rate of 0 Hz. Without a sample rate no frequency can be computed; the "
                           "file is not processed.\n");
    // The refusal must come before any feature file is left beside the input.
    EXPECT_FALSE(std::filesystem::exists(File("norate.trf")));
}

TEST_F(InfoDump, DumpWritesTheSetText)
{
    // A quarter-rate sine of 1000 steps at 0 dB: samples 0, 1000, 0, -1000, ...
    const std::string path = File("s.tra");
    Make("--sets 3 --samples 300 --extra-area 0 --signal exact-bin --fft 4 --bin 1 --amplitude 1000 --noise 0 "
         "--gain-db 0 --gap-rate 0 --channels 1 --pretrigger 17 '" + path + "'");
    const TRun run = Cli("dump '" + path + "' --set 2");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Five lines of file information, seven of set information, [DATA], one line for each of the
    // 300 samples and [ENDDATA]: 314 in all.
    ASSERT_EQ(lines.size(), 5u + 7u + 1u + 300u + 1u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 12);
    // Entry 8 is compared with itself, which always holds; its fixed beginning is checked
    // separately below.
    const std::vector<std::string> expected = {
        "[FILEINFO]", "File: " + path, "SampleRate[Hz]: 10000000", "SetsOnFile: 3", "Samples: 300",
        "[SETINFO]", "Set: 2", "Index: 2", head[8] /* time depends on the generator */, "Channel: 1",
        "PreTriggerSamples: 17", "DataUnit: [mV]"};
    EXPECT_EQ(head, expected);
    EXPECT_TRUE(head[8].starts_with("Time:   0  0:00:00 ")) << head[8];
    EXPECT_EQ(lines[12], "[DATA]");
    EXPECT_EQ(lines[13], "+000000e+00");
    // Six digits and an exponent: 152588e-03 is 152.588, the 152.587890625 mV rounded.
    EXPECT_EQ(lines[14], "+152588e-03"); // 1000 * 0.152587890625 mV
    EXPECT_EQ(lines[16], "-152588e-03");
    EXPECT_EQ(lines.back(), "[ENDDATA]");
    EXPECT_TRUE(run.err.empty());
}

TEST_F(InfoDump, ErrorsAndUsage)
{
    const std::string good = File("g.tra"), bad = File("bad.tra"), missing = File("missing.tra");
    Make("--sets 2 --samples 16 '" + good + "'");
    // The unnamed stream closes at the end of this statement, so the text is in the file before a
    // program reads it.
    std::ofstream(bad) << "not a transient data file";
    // Status 1 stands for a file or set that cannot be used, status 2 for arguments that cannot be
    // understood. Sets count from 1, so with two sets both 0 and 3 are refused as outside the
    // file, while x is a wrong argument.
    const struct {
        std::string arguments;
        int status;
        std::string err; // the whole of standard error, or empty to skip
    } cases[] = {
        {"info '" + missing + "'", 1, missing + " not found.\n"},
        {"info '" + bad + "'", 1, bad + " is not a valid transient data file.\n"},
        {"dump '" + missing + "' --set 1", 1, missing + " not found.\n"},
        {"dump '" + good + "' --set 3", 1, "Set 3 is not in " + good + ", which holds sets 1 to 2.\n"},
        {"dump '" + good + "' --set 0", 1, "Set 0 is not in " + good + ", which holds sets 1 to 2.\n"},
        {"dump '" + good + "' --set x", 2, ""},
        {"dump '" + good + "'", 2, ""},
        {"info", 2, ""},
        {"info a b", 2, ""},
    };
    for (const auto &c : cases) {
        const TRun run = Cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_TRUE(run.out.empty()) << c.arguments;
        // Where the wording is left open, the command must still say something on standard error.
        if (!c.err.empty())
            EXPECT_EQ(run.err, c.err) << c.arguments;
        else
            EXPECT_FALSE(run.err.empty()) << c.arguments;
    }
    // Help that was asked for is a success and goes to standard output, unlike the usage errors
    // above.
    for (const char *command : {"info", "dump"}) {
        const TRun run = Cli(std::string(command) + " --help");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(std::string("Usage: kelpfeat-cli ") + command)) << run.out;
    }
}

} // namespace
