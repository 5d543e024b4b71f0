#pragma once
// The fixture of the command-line tests: the programs under test (kelpfeat-cli and the file
// generator), a private folder for their files, settings store and acquisition folder, and
// programs run with their output collected in that folder.
#include "testing/runprogram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace clitest {

using TResult = testprogram::TRun;

// The lines of a program's output or of a log, without their line ends.
inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The tab-separated fields of a jobs log line.
inline std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

class ProgramTest : public ::testing::Test {
protected:
    // folderPrefix names the test's folder below /tmp, so that a folder left behind tells its test.
    explicit ProgramTest(std::string folderPrefix) : FolderPrefix(std::move(folderPrefix)) {}

    // A fixture that adds to this calls it first and returns when IsSkipped() or HasFatalFailure().
    void SetUp() override
    {
        const char *cli = std::getenv("KF_CLI");
        const char *tragen = std::getenv("KF_TRAGEN");
        const char *binary = std::getenv("KF_BINARY_DIR");
        // The generator may be built after a test is declared; then look for it in the tree.
        const std::string built = binary ? std::string(binary) + "/tools/tragen/tragen" : std::string();
        if (!tragen && !built.empty() && ::access(built.c_str(), X_OK) == 0)
            tragen = built.c_str();
        if (!cli || !tragen)
            GTEST_SKIP() << "KF_CLI and KF_TRAGEN (or a built tools/tragen/tragen) name the programs under test";
        Cli = cli;
        Tragen = tragen;
        std::string pattern = "/tmp/" + FolderPrefix + "-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        // A private settings store and acquisition folder for the programs and for the test.
        ::setenv("XDG_CONFIG_HOME", (Dir + "/config").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", Dir.c_str(), 1);
    }
    void TearDown() override
    {
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }

    std::string File(const std::string &name) const { return Dir + "/" + name; }
    static std::string Trf(const std::string &tra) { return tra.substr(0, tra.size() - 4) + ".trf"; }

    // Starts a program (args[0]) with its output in out.txt and err.txt of the folder and standard
    // input from input; fileSizeLimit caps the files it may write.
    pid_t Spawn(const std::vector<std::string> &args, const std::string &input = "/dev/null",
                std::optional<rlim_t> fileSizeLimit = std::nullopt) const
    {
        testprogram::TStart how;
        how.Input = input;
        how.FileSizeLimit = fileSizeLimit;
        return testprogram::Start(args.at(0), args.at(0), std::vector<std::string>(args.begin() + 1, args.end()), Dir,
                                  how);
    }
    TResult Wait(pid_t pid) const { return testprogram::Finish(pid, Dir); }
    TResult Run(const std::vector<std::string> &args, const std::string &input = "/dev/null") const
    {
        return Wait(Spawn(args, input));
    }
    TResult Extract(const std::vector<std::string> &args, const std::string &input = "/dev/null") const
    {
        std::vector<std::string> all = {Cli, "extract"};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all, input);
    }

    std::string Cli, Tragen, Dir;

private:
    std::string FolderPrefix;
};

} // namespace clitest
