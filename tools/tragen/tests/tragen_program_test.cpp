// The generator as a program: it names itself by the name it was started with, in its help, its
// version and its messages, so the installed kelpfeat-tragen never tells the user to type tragen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
    return testprogram::Run(program, argv0, args, dir.File("."));
}

class TragenProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *program = std::getenv("KF_TRAGEN");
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
    static const std::regex bare(R"((^|[^-\w])tragen\b)");
    return std::regex_search(text, bare);
}

} // namespace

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
        EXPECT_EQ(help.Out.rfind("Usage: " + c.Name + " [OPTIONS] FILE.tra\n", 0), 0u) << help.Out;

        const TRun version = RunProgram(Program, c.Argv0, {"--version"}, Dir);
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
            const TRun run = RunProgram(Program, c.Argv0, args, Dir);
            ASSERT_FALSE(run.Err.empty());
            EXPECT_EQ(run.Err.rfind(c.Name + ": ", 0), 0u) << run.Err;
        }
    }
}

TEST_F(TragenProgram, InstalledNameNeverSaysTheBuildName)
{
    const std::string argv0 = "/usr/bin/kelpfeat-tragen";
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--frobnicate"}, {"--sets"}, {"a.tra", "b.tra"}}) {
        const TRun run = RunProgram(Program, argv0, args, Dir);
        EXPECT_FALSE(SaysBareTragen(run.Out + run.Err)) << run.Out << run.Err;
    }
}
