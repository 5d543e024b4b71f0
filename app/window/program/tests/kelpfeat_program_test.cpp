// kelpfeat without a display: the judgement of the environment, and the program itself, which must
// say so in one line with status 1 instead of letting Qt abort, while --help and --version still
// answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/window/startup.h"
#include "kelpfeat_version.h"
#include "testing/runprogram.h"

TEST(DisplayAvailable, Table)
{
    struct TCase {
        std::vector<std::string> Args;
        TDisplayEnvironment Environment; // DISPLAY, WAYLAND_DISPLAY, WAYLAND_SOCKET, QT_QPA_PLATFORM
        bool Available;
    };
    const TCase cases[] = {
        {{}, {}, false},
        {{"run.tra"}, {":0", "", "", ""}, true},
        {{}, {"", "wayland-0", "", ""}, true},
        {{}, {"", "", "3", ""}, true},
        // A platform that needs no display, from the environment or from Qt's option.
        {{}, {"", "", "", "offscreen"}, true},
        {{}, {"", "", "", "vnc:size=800x600"}, true},
        {{"-platform", "offscreen"}, {}, true},
        {{"--platform", "minimal", "run.tra"}, {}, true},
        // The chosen platform needs its own display variable.
        {{}, {"", "wayland-0", "", "xcb"}, false},
        {{}, {":0", "", "", "wayland"}, false},
        {{"-platform", "xcb"}, {"", "", "", "offscreen"}, false}, // the option wins
        {{"-platform", "xcb", "-display", ":1"}, {}, true},
        // Fall-backs: any usable one will do.
        {{}, {"", "", "", "wayland;xcb"}, false},
        {{}, {":0", "", "", "wayland;xcb"}, true},
        {{}, {"", "", "", "xcb;offscreen"}, true},
        // A plugin we do not know is Qt's to judge; after "--" there are only file names.
        {{}, {"", "", "", "someplugin"}, true},
        {{"--", "-platform", "offscreen"}, {}, false},
        {{"-platform"}, {}, false}, // no name follows: nothing chosen
    };
    for (const TCase &c : cases) {
        std::string line;
        for (const auto &a : c.Args)
            line += "[" + a + "]";
        const TDisplayEnvironment &e = c.Environment;
        line += " DISPLAY=" + e.Display + " WAYLAND_DISPLAY=" + e.WaylandDisplay + " WAYLAND_SOCKET=" +
                e.WaylandSocket + " QT_QPA_PLATFORM=" + e.Platform;
        EXPECT_EQ(DisplayAvailable(c.Args, c.Environment), c.Available) << line;
    }
}

namespace {

using testprogram::TRun;

class KelpfeatProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *program = std::getenv("KF_KELPFEAT");
        if (program == nullptr)
            GTEST_SKIP() << "KF_KELPFEAT names the GUI program under test";
        Program = program;
        char pattern[] = "/tmp/kfprogram-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }

    // Runs the program in an environment of its own: only the variables given, private XDG
    // folders, and the sanitizers' options passed through.
    TRun RunKelpfeat(const std::vector<std::string> &args, const std::vector<std::string> &variables)
    {
        std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Dir,
                                                "XDG_CONFIG_HOME=" + Dir + "/config",
                                                "XDG_CACHE_HOME=" + Dir + "/cache",
                                                "XDG_RUNTIME_DIR=" + Dir};
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
            if (const char *value = std::getenv(name))
                environment.push_back(std::string(name) + "=" + value);
        environment.insert(environment.end(), variables.begin(), variables.end());
        return testprogram::Run(Program, Program, args, Dir, environment);
    }

    std::string Program, Dir;
};

} // namespace

TEST_F(KelpfeatProgram, WithoutADisplaySaysSoInOneLine)
{
    struct TCase {
        std::vector<std::string> Args, Variables;
    };
    // No display at all, with or without a file; and a display that nothing answers (an X
    // server that is not running), where Qt's own platform plugin fails.
    const TCase cases[] = {
        {{}, {}},
        {{"/data/run.tra"}, {}},
        {{"--features", "/data/run.trf"}, {"QT_QPA_PLATFORM=xcb"}},
        {{}, {"DISPLAY=:4711", "QT_QPA_PLATFORM=xcb"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args) + " " + testing::PrintToString(c.Variables));
        const TRun run = RunKelpfeat(c.Args, c.Variables);
        EXPECT_EQ(run.Status, 1) << run.Err;
        EXPECT_EQ(run.Out, "");
        // One line that names the way out.
        ASSERT_FALSE(run.Err.empty());
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
        EXPECT_EQ(run.Err.rfind("kelpfeat: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find("display"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("kelpfeat-cli"), std::string::npos) << run.Err;
    }
}

TEST_F(KelpfeatProgram, AnswersWithoutADisplay)
{
    const TRun version = RunKelpfeat({"--version"}, {});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "kelpfeat " KELPFEAT_VERSION "\n");

    const TRun help = RunKelpfeat({"--help"}, {});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind("Usage: kelpfeat ", 0), 0u) << help.Out;

    // A platform that needs no display gets as far as Qt: the wrong option is then reported.
    const TRun offscreen = RunKelpfeat({"-platform", "offscreen", "--frobnicate"}, {});
    EXPECT_EQ(offscreen.Status, 2) << offscreen.Err;
    EXPECT_NE(offscreen.Err.find("unknown option '--frobnicate'"), std::string::npos) << offscreen.Err;
}
