// kelpfeat-cli extract under GNU parallel, as docs/batch.md tells a workstation to run it: 500
// files, two jobs at a time, parallel killed half-way and the same command resumed. Every
// feature file must end complete and equal to what one run writes, and no file may run twice
// once it was done (the jobs logs of both tell).
#include "cli/tests/clitestfixture.h"
#include "testing/waits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KF_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {
using testprogram::ReadText;

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using clitest::Fields;
using clitest::Lines;

// A closed feature file of exactly its closed length.
bool ClosedAndWhole(const std::string &trf)
{
    if (trf.size() < 512 || trf[133] != 1)
        return false;
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = count << 8 | static_cast<std::uint8_t>(trf[154 + static_cast<std::size_t>(i)]);
    return trf.size() == 512u + 82u * (count + 1u);
}

// Whether a process other than this one has text in its command line: parallel may end before
// the jobs it killed have closed their files.
bool ProcessMentions(const std::string &text)
{
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid())
            continue;
        if (ReadText("/proc/" + name + "/cmdline").find(text) != std::string::npos) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string FindInPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

class ParallelRuns : public clitest::ProgramTest {
protected:
    ParallelRuns() : ProgramTest("kfparallel") {}

    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
#ifdef KF_UNDER_ADDRESS_SANITIZER
        // A thousand sanitized program starts outlast CTest's limit; batch_test runs the same
        // code of the command under the sanitizers.
        GTEST_SKIP() << "too slow under AddressSanitizer; batch_test covers the command";
#endif
        Parallel = FindInPath("parallel");
        if (Parallel.empty())
            GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
        // parallel keeps its own files below the home folder.
        ::setenv("HOME", Dir.c_str(), 1);
    }

    // Only the exit status: what the programs write is read from the folder where needed.
    int Wait(pid_t pid) const { return ProgramTest::Wait(pid).Status; }

    std::string Parallel;
};

TEST_F(ParallelRuns, KilledHalfWayAndResumedEveryFileOnceAndAsOneRunWritesIt)
{
    constexpr int Count = 500;
    std::filesystem::create_directory(File("data"));
    std::filesystem::create_directory(File("reference"));
    std::string list;
    for (int i = 0; i < Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.tra", i);
        const std::string tra = File("data/") + name;
        const pid_t pid = Spawn({Tragen, "--quiet", "--sets", "20", "--samples", "512", "--pretrigger", "100",
                                 "--seed", std::to_string(i + 1), tra});
        ASSERT_EQ(Wait(pid), 0) << ReadText(File("err.txt"));
        std::filesystem::copy_file(tra, File("reference/") + name);
        list += tra + '\n';
    }
    WriteText(File("list"), list);
    // The reference: the same files in one call, which writes what single calls write (the batch
    // test compares the two).
    std::string referenceList;
    for (const auto &entry : std::filesystem::directory_iterator(File("reference"))) {
        if (entry.path().extension() == ".tra")
            referenceList += entry.path().string() + '\n';
    }
    WriteText(File("reference.list"), referenceList);
    ASSERT_EQ(Wait(Spawn({Cli, "extract", "--files-from", File("reference.list"), "--window", "256"})), 0)
        << ReadText(File("err.txt"));

    const std::string ours = File("jobs.tsv"), theirs = File("parallel.log");
    const auto command = [&](bool resume) {
        std::vector<std::string> args = {Parallel, "--will-cite", "-j", "2", "--joblog", theirs};
        if (resume)
            args.push_back("--resume-failed");
        for (const std::string &a :
             {Cli, std::string("extract"), std::string("--skip-done"), std::string("--window"), std::string("256"),
              std::string("--jobs-log"), ours, std::string("{}"), std::string("::::"), File("list")})
            args.push_back(a);
        return args;
    };

    const pid_t first = Spawn(command(false));
    ASSERT_TRUE(testwait::PollUntil([&] { return Lines(ReadText(ours)).size() >= Count / 2; }));
    ::kill(first, SIGTERM);
    EXPECT_NE(Wait(first), 0);
    ASSERT_TRUE(testwait::PollUntil([&] { return !ProcessMentions(Dir + "/data/"); }));
    const std::size_t firstLines = Lines(ReadText(ours)).size();
    ASSERT_LT(firstLines, static_cast<std::size_t>(Count)) << "parallel ended before it was killed";
    // Whatever the moment, every feature file there is can be read.
    for (const auto &entry : std::filesystem::directory_iterator(File("data"))) {
        if (entry.path().extension() == ".trf") {
            EXPECT_TRUE(ClosedAndWhole(ReadText(entry.path().string()))) << entry.path();
        }
    }

    ASSERT_EQ(Wait(Spawn(command(true))), 0) << ReadText(File("err.txt"));

    // Every feature file complete and as one run writes it.
    for (int i = 0; i < Count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.trf", i);
        const std::string bytes = ReadText(File("data/") + name);
        EXPECT_TRUE(ClosedAndWhole(bytes)) << name;
        EXPECT_TRUE(bytes == ReadText(File("reference/") + name)) << name;
    }
    // Our log: each file done exactly once; none done before the kill ran again after it.
    const std::vector<std::string> lines = Lines(ReadText(ours));
    std::map<std::string, int> done;
    std::set<std::string> doneBefore;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::vector<std::string> f = Fields(lines[n]);
        ASSERT_EQ(f.size(), 5u) << lines[n];
        if (f[1] == "done") {
            ++done[f[0]];
            if (n < firstLines)
                doneBefore.insert(f[0]);
            else
                EXPECT_EQ(doneBefore.count(f[0]), 0u) << f[0] << " ran again after the resume";
        } else {
            EXPECT_TRUE(f[1] == "stopped" || f[1] == "skipped") << lines[n];
        }
    }
    // What the kill left for the resume, for the log of the test.
    std::map<std::string, int> statuses;
    for (const std::string &line : lines)
        ++statuses[Fields(line).at(1)];
    std::printf("jobs log: %zu lines before the kill; %d done, %d stopped, %d skipped in all\n", firstLines,
                statuses["done"], statuses["stopped"], statuses["skipped"]);
    EXPECT_EQ(done.size(), static_cast<std::size_t>(Count));
    for (const auto &[file, times] : done)
        EXPECT_EQ(times, 1) << file;
    // parallel's log: every job ended well once, and no job that ended well ran again.
    std::map<std::string, int> succeeded;
    for (const std::string &line : Lines(ReadText(theirs))) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() >= 9 && f[0] != "Seq" && f[6] == "0")
            ++succeeded[f[0]];
    }
    EXPECT_EQ(succeeded.size(), static_cast<std::size_t>(Count));
    for (const auto &[sequence, times] : succeeded)
        EXPECT_EQ(times, 1) << "job " << sequence;
}
} // namespace
