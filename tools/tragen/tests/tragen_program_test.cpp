// The generator as a program: it names itself by the name it was started with, in its help, its
// version and its messages, so the installed kelpfeat-tragen never tells the user to type tragen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kelpfeat_version.h"
#include "tools/tragen/tests/tempdir.h"

namespace {

struct TRun {
    int Status = -1;
    std::string Out, Err;
};

// Runs program with args as argv[1...] and argv0 as argv[0]; output is collected in files.
TRun RunProgram(const std::string &program, const std::string &argv0, const std::vector<std::string> &args,
         const TGenTempDir &dir)
{
    const std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char *> argv{const_cast<char *>(argv0.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    TRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto text = [](const std::string &path) {
        const std::vector<char> bytes = ReadWholeFile(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.Out = text(out);
    run.Err = text(err);
    return run;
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
