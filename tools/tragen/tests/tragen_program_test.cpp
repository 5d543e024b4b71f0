// The generator as a program: it names itself by the name it was started with, in its help, its
// version and its messages, so the installed kelpfeat-tragen never tells the user to type tragen.
// Its location mode's options, refusals and truth file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "kelpfeat_version.h"
#include "testing/runprogram.h"
#include "tools/tragen/tests/tempdir.h"

namespace {

using testprogram::TRun;

TRun RunProgram(const std::string &program, const std::string &argv0, const std::vector<std::string> &args,
                const TGenTempDir &dir)
{
    // File(".") yields the temporary folder itself, so the run is given that folder and not a file
    // in it.
    return testprogram::Run(program, argv0, args, dir.File("."));
}

// GoogleTest builds a new fixture object for each test, so files left in Dir by one test are never
// seen by another.
class TragenProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *program = std::getenv("KF_TRAGEN");
        // The skip returns from SetUp, so Program is never assigned from a null pointer, and
        // GoogleTest then leaves out the test body. A plain run without the variable is therefore
        // reported as skipped, not failed.
        if (program == nullptr)
            GTEST_SKIP() << "KF_TRAGEN names the generator program under test";
        Program = program;
    }
    std::string Program;
    TGenTempDir Dir;
};

// "tragen" standing alone as a word: the old name, where the new one belongs.
bool SaysBareTragen(const std::string &text)
{
    // The character before the word may be neither a word character nor a hyphen. So "tragen: "
    // and "/tragen" match, while "kelpfeat-tragen" and the temporary folder's "kf-tragen-" prefix
    // do not. The pattern is static because compiling a regex is slow.
    static const std::regex bare(R"((^|[^-\w])tragen\b)");
    return std::regex_search(text, bare);
}

} // namespace

// Starts one executable under several values of argv[0]. The name expected back is the last
// component of that path, whatever the file in Program is called.
TEST_F(TragenProgram, NamesItselfAsStarted)
{
    struct TCase {
        std::string Argv0, Name;
    };
    // A path, a bare name and the build tree's own name.
    const TCase cases[] = {
        {"/usr/bin/kelpfeat-tragen", "kelpfeat-tragen"},
        {"kelpfeat-tragen", "kelpfeat-tragen"},
        {"./tools/tragen/tragen", "tragen"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Argv0);
        const TRun help = RunProgram(Program, c.Argv0, {"--help"}, Dir);
        EXPECT_EQ(help.Status, 0);
        // rfind with position 0 can match only at the very start, so this is a test for a prefix:
        // 0 means that the help opens with the usage line, and text before it would give npos.
        EXPECT_EQ(help.Out.rfind("Usage: " + c.Name + " [OPTIONS] FILE.tra\n", 0), 0u) << help.Out;

        const TRun version = RunProgram(Program, c.Argv0, {"--version"}, Dir);
        // The literals around KELPFEAT_VERSION are joined before the + applies, so the macro must
        // be a string literal. The comparison is exact: the version output may hold nothing else.
        EXPECT_EQ(version.Out, c.Name + " " KELPFEAT_VERSION "\n");

        // Each kind of message: wrong usage, a bad value, a failed write, and the summary.
        const std::vector<std::vector<std::string>> runs = {
            {},
            {"--sets", "many", Dir.File("a.tra")},
            {"--sets", "1", Dir.File("missing/a.tra")},
            {"--sets", "2", "--samples", "64", Dir.File("ok.tra")},
            {"--append", "1", "--samples", "64", Dir.File("live.tra")},
        };
        for (const auto &args : runs) {
            // The lists run in order in the same folder. The summary of a run that writes its file
            // is expected in Err too, just like the error messages, so one check of the prefix
            // serves them all.
            const TRun run = RunProgram(Program, c.Argv0, args, Dir);
            ASSERT_FALSE(run.Err.empty());
            EXPECT_EQ(run.Err.rfind(c.Name + ": ", 0), 0u) << run.Err;
        }
    }
}

TEST_F(TragenProgram, InstalledNameNeverSaysTheBuildName)
{
    const std::string argv0 = "/usr/bin/kelpfeat-tragen";
    // Covers the help, an unknown option, an option without its value and one file too many. Both
    // streams are searched, so it does not matter which one a message goes to.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--frobnicate"}, {"--sets"}, {"a.tra", "b.tra"}}) {
        const TRun run = RunProgram(Program, argv0, args, Dir);
        EXPECT_FALSE(SaysBareTragen(run.Out + run.Err)) << run.Out << run.Err;
    }
}

namespace {

// The sensors stand at the corners of a rectangle from 50 to 450 in x and 50 to 250 in y. The
// checks on the truth file's x column depend on these limits.
const char *const kPlateLayout = R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [
    {"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
    {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]})";

void WriteText(const std::string &path, const std::string &text)
{
    // The stream is closed when the function returns, so the text is flushed before a program is
    // started to read it.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Keeps empty parts, so n separators always give n + 1 parts: "a,b," becomes "a", "b" and "", and
// an empty text gives one empty part. The line count of the truth file relies on this.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

} // namespace

TEST_F(TragenProgram, LocationWritesTheHitsAndTheTruth)
{
    const std::string layout = Dir.File("plate.json"), truth = Dir.File("truth.csv"), out = Dir.File("hits.tra");
    WriteText(layout, kPlateLayout);
    const TRun run = RunProgram(Program, "tragen",
                                {"--layout", layout, "--sources", "25", "--truth", truth, "--samples", "512", out}, Dir);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_NE(run.Err.find("from 25 sources"), std::string::npos) << run.Err;
    // 512 samples of two bytes are 1024 bytes, so one set for each of 25 sources at four sensors
    // takes 102400 bytes before any headers.
    EXPECT_GT(std::filesystem::file_size(out), 25u * 4 * 1024);

    const std::vector<std::string> lines = Split(testprogram::ReadText(truth), '\n');
    ASSERT_EQ(lines.size(), 27u); // header, 25 sources, and the empty rest after the last newline
    EXPECT_EQ(lines[0], "source,time_s,x_mm,y_mm,sensors");
    EXPECT_EQ(lines[26], "");
    double lastTime = 0;
    for (size_t i = 1; i <= 25; ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> fields = Split(lines[i], ',');
        // A planar layout has no z column, which leaves number, time, x, y and the count of
        // sensors.
        ASSERT_EQ(fields.size(), 5u);
        EXPECT_EQ(fields[0], std::to_string(i));
        const double time = std::stod(fields[1]);
        // Strictly rising times; as lastTime starts at 0, the first source must also come after
        // time zero.
        EXPECT_GT(time, lastTime);
        lastTime = time;
        EXPECT_GE(std::stod(fields[2]), 50);
        EXPECT_LE(std::stod(fields[2]), 450);
        // A weak source may reach no sensor at all and is still listed, so 0 is valid; 4 is the
        // number of sensors in the layout.
        EXPECT_GE(std::stoi(fields[4]), 0);
        EXPECT_LE(std::stoi(fields[4]), 4);
    }
}

TEST_F(TragenProgram, LocationRefusesWhatItCannotUse)
{
    const std::string good = Dir.File("plate.json"), bad = Dir.File("bad.json"), out = Dir.File("hits.tra");
    WriteText(good, kPlateLayout);
    // The y value is a string that ends in the letter O, not a number. The message must point to
    // the exact field, counting sensors from zero.
    WriteText(bad, R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 50, "y": "5O"}]})");
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Says;
    };
    // A layout that cannot be used ends with status 2 and the layout's own message; wrong usage with 1.
    const TCase cases[] = {
        {{"--layout", bad, "--sources", "5", out}, 2, bad + ": sensors[0].y"},
        {{"--layout", Dir.File("missing.json"), "--sources", "5", out}, 2, Dir.File("missing.json") + ": "},
        {{"--layout", good, out}, 1, "--layout needs --sources"},
        {{"--sources", "5", out}, 1, "--sources needs --layout"},
        {{"--truth", Dir.File("t.csv"), out}, 1, "--truth needs --layout"},
        {{"--layout", good, "--sources", "5", "--sets", "9", out}, 1, "--sets does not go with --layout"},
        {{"--layout", good, "--sources", "5", "--append", "9", out}, 1, "--append does not go with --layout"},
        {{"--layout", good, "--sources", "5", "--trigger-threshold", "0", out}, 1, "invalid value '0'"},
        {{"--layout", good, "--sources", "-1", out}, 1, "invalid value '-1'"},
    };
    for (const TCase &c : cases) {
        // The trace names a case by its first two arguments, so each case needs at least two.
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        const TRun run = RunProgram(Program, "tragen", c.Args, Dir);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_EQ(run.Err.rfind("tragen: ", 0), 0u) << run.Err;
        // Only a part of the message is compared, so its wording around that part may change
        // freely.
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
        // The cases share one output path, so a file left by one of them would make the later ones
        // fail as well; look at the first failure.
        EXPECT_FALSE(std::filesystem::exists(out)); // nothing written before the arguments are good
    }

    const TRun help = RunProgram(Program, "tragen", {"--help"}, Dir);
    // A new option of the location mode belongs in this list too, or its absence from the help
    // goes unnoticed.
    for (const char *option : {"--layout", "--sources", "--truth", "--trigger-threshold", "--stray-rate"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
}
