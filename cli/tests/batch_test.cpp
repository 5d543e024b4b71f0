// kelpfeat-cli extract over many files: the summary and exit status of a batch with damaged
// files, --skip-done (what it skips, what it runs again), a stop signal in the middle and the
// resume after it, file lists and the jobs log.
#include "cli/tests/clitestfixture.h"
#include "testing/waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <clocale>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using testprogram::ReadText;

// Binary mode keeps the bytes exact, which the damaged feature files and NUL-separated lists
// depend on. The stream closes on return, so a program started afterwards sees the whole text.
void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool StartsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

// Reads four bytes, lowest first: 1E 00 00 00 gives 30. The step through uint8_t keeps bytes of
// 0x80 and above from being sign-extended into the higher ones, and at() throws if the text ends
// too early.
std::uint32_t U32(const std::string &b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.at(at))) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.at(at + 1))) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.at(at + 2))) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b.at(at + 3))) << 24;
}

// Modification time in nanoseconds; -1 if the file is missing.
long long ModifiedNs(const std::string &path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return -1;
    // Nanoseconds matter here: the test compares runs that may follow each other within one
    // second, where whole seconds could hide a rewrite.
    return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

// A closed feature file of exactly its closed length; its record count, or -1.
long long ClosedRecords(const std::string &trf)
{
    // The length test comes first, so the reads at 133 and 154 stay inside the text. Byte 133 must
    // be 1; a test below sets it to 0 to imitate a file left open.
    if (trf.size() < 512 || trf[133] != 1)
        return -1;
    const std::uint32_t count = U32(trf, 154);
    // The length must fit the count exactly: 512 bytes, then 82 for each record and 82 more. Five
    // records need 512 + 82 * 6 = 1004 bytes.
    return trf.size() == 512u + 82u * (count + 1u) ? count : -1;
}

struct TLogLine {
    std::string File, Status, Sets, Seconds, Message;
};

std::vector<TLogLine> ReadJobsLog(const std::string &path)
{
    std::vector<TLogLine> lines;
    for (const std::string &line : clitest::Lines(ReadText(path))) {
        std::vector<std::string> fields = clitest::Fields(line);
        EXPECT_EQ(fields.size(), 5u) << line;
        // Makes the five accesses below valid even when the expectation has just failed: a line of
        // three fields is reported, then padded with two empty ones.
        fields.resize(5);
        lines.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return lines;
}

// A status that never occurs gets no entry, so comparing the result with a complete map also
// proves that no other status was logged.
std::map<std::string, int> CountStatuses(const std::vector<TLogLine> &lines)
{
    std::map<std::string, int> counts;
    for (const TLogLine &l : lines)
        ++counts[l.Status];
    return counts;
}

using clitest::TResult;

class BatchCommand : public clitest::ProgramTest {
protected:
    BatchCommand() : ProgramTest("kfbatch") {}

    // Small Toska files; each seed gives other sets, so that a mix-up of files shows.
    std::string Generate(const std::string &name, int seed, int sets, int samples = 512)
    {
        const TResult r = Run({Tragen, "--quiet", "--sets", std::to_string(sets), "--samples", std::to_string(samples),
                               "--pretrigger", "100", "--seed", std::to_string(seed), File(name)});
        // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
        // functions. After a failure the path is still returned and the test goes on.
        EXPECT_EQ(r.Status, 0) << r.Err;
        return File(name);
    }
};

// Runs one list of 200 files three times with the same jobs log, which grows by 200 lines a run:
// 0-199 are the first run, 200-399 the unchanged repeat and 400-599 the run with another window.
// The final loop then checks the batch output of the first run against single calls, so its bytes
// have to be saved before the third run overwrites them.
TEST_F(BatchCommand, TwoHundredFilesWithTwoDamagedThenSkipDoneThenAChangedWindow)
{
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.tra", i);
        files.push_back(Generate(name, i + 1, 5));
    }
    // One with a nonsense header, one cut off inside its header.
    const std::string nonsense = files[70], cut = files[130];
    // Both files are overwritten in place, so they keep their names and positions in the list.
    // Indices 70 and 130 are past the first ten, which puts both damaged files in the part that
    // comes through standard input.
    WriteText(nonsense, std::string(4096, 'x'));
    WriteText(cut, ReadText(files[129]).substr(0, 100));

    // The first ten on the command line, the others NUL-separated on standard input.
    std::string list;
    // The NUL is added as a char on purpose: a "\0" literal would be taken as an empty C string
    // and append nothing, running all the names together.
    for (std::size_t i = 10; i < files.size(); ++i)
        list += files[i] + '\0';
    WriteText(File("list0"), list);
    const std::string log = File("jobs.tsv");
    std::vector<std::string> args(files.begin(), files.begin() + 10);
    for (const char *a : {"--files-from", "-", "-0", "--skip-done", "--window", "256", "--jobs-log"})
        args.push_back(a);
    args.push_back(log);

    const TResult first = Extract(args, File("list0"));
    EXPECT_EQ(first.Status, 1);
    const std::string failedNonsense =
        "Failed: " + nonsense + ": " + nonsense + " is not a valid transient data file.\n";
    const std::string failedCut = "Failed: " + cut + ": " + cut + " is not a valid transient data file.\n";
    // 198 good files of 5 sets make 990; the damaged ones add none. The match stops before the
    // elapsed time, which differs from run to run.
    EXPECT_NE(first.Err.find("Files: 198 done, 0 skipped, 2 failed; 990 sets in "), std::string::npos) << first.Err;
    // Searching for both messages joined together also checks that they are adjacent and in input
    // order, file 70 before file 130.
    EXPECT_NE(first.Err.find(failedNonsense + failedCut), std::string::npos) << first.Err;
    std::vector<TLogLine> lines = ReadJobsLog(log);
    // Has to be an ASSERT, since the loop indexes lines by file number. The log is expected in
    // input order, one line per file, whether it succeeded or failed.
    ASSERT_EQ(lines.size(), 200u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool damaged = files[i] == nonsense || files[i] == cut;
        EXPECT_EQ(lines[i].File, files[i]);
        EXPECT_EQ(lines[i].Status, damaged ? "failed" : "done") << files[i];
        EXPECT_EQ(lines[i].Sets, damaged ? "0" : "5") << files[i];
        EXPECT_EQ(lines[i].Message, damaged ? files[i] + " is not a valid transient data file." : "");
    }

    std::map<std::string, std::string> written;
    std::map<std::string, long long> modified;
    for (const std::string &f : files) {
        if (f == nonsense || f == cut) {
            EXPECT_FALSE(std::filesystem::exists(Trf(f)));
            continue;
        }
        // Keeps the window 256 bytes for the comparisons with the third run and the single calls.
        // The times cover the .json side file as well, since a skipped file must have neither of
        // the two rewritten.
        written[f] = ReadText(Trf(f));
        EXPECT_EQ(ClosedRecords(written[f]), 5) << f;
        modified[Trf(f)] = ModifiedNs(Trf(f));
        modified[Trf(f) + ".json"] = ModifiedNs(Trf(f) + ".json");
    }

    // The same command again touches nothing and fails again for the two damaged files only.
    const TResult again = Extract(args, File("list0"));
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Err.find("Files: 0 done, 198 skipped, 2 failed; 0 sets in "), std::string::npos) << again.Err;
    EXPECT_NE(again.Err.find(failedNonsense + failedCut), std::string::npos) << again.Err;
    // Compares times rather than contents, because a file processed again with the same settings
    // could end up with equal bytes and look untouched.
    for (const auto &[path, time] : modified)
        EXPECT_EQ(ModifiedNs(path), time) << path;
    lines = ReadJobsLog(log);
    ASSERT_EQ(lines.size(), 400u);
    const std::vector<TLogLine> second(lines.begin() + 200, lines.end());
    EXPECT_EQ(CountStatuses(second), (std::map<std::string, int>{{"failed", 2}, {"skipped", 198}}));
    EXPECT_EQ(second[5].Sets, "5"); // a skipped file counts the records it has

    // A changed window runs every file again.
    std::vector<std::string> changed = args;
    *std::find(changed.begin(), changed.end(), "256") = "128";
    const TResult redone = Extract(changed, File("list0"));
    EXPECT_EQ(redone.Status, 1);
    lines = ReadJobsLog(log);
    ASSERT_EQ(lines.size(), 600u);
    EXPECT_EQ(CountStatuses(std::vector<TLogLine>(lines.begin() + 400, lines.end())),
              (std::map<std::string, int>{{"done", 198}, {"failed", 2}}));
    int differing = 0;
    for (const auto &[f, bytes] : written)
        differing += ReadText(Trf(f)) != bytes ? 1 : 0;
    // Of the 198 saved files at least 151 must differ, so up to 47 may come out with the same
    // bytes under both windows without failing the test.
    EXPECT_GT(differing, 150);

    // What the batch wrote with window 256 is what a single call writes for each file.
    for (const auto &[f, bytes] : written) {
        // The feature files now hold the window 128 results, so this call has to write them anew.
        // It runs without --skip-done.
        const TResult single = Extract({f, "--window", "256"});
        ASSERT_EQ(single.Status, 0) << single.Err;
        EXPECT_EQ(single.Err, ""); // one file named alone: no summary
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps binary file contents out of the
        // failure message.
        EXPECT_TRUE(ReadText(Trf(f)) == bytes) << f;
    }
}

// Each case is two runs with --skip-done on the same recording, with an optional change in
// between, and names the status the second run must log. "skipped" is expected where the records
// would be the same, as with another thread count, and "done" where a setting that affects them,
// the recording or one of the two output files has changed.
TEST_F(BatchCommand, SkipDoneRunsAgainWhatNoLongerMatches)
{
    const std::string tra = Generate("one.tra", 7, 12);
    const std::string trf = Trf(tra), side = trf + ".json";
    const std::vector<std::string> plain = {"--window", "256"};
    const std::vector<std::string> cutOff = {"--window", "256", "--cutoff-percent", "2.7", "--cutoff-uv", "0.3"};
    const struct {
        const char *name;
        std::vector<std::string> first;
        // Called between the two runs. The lambdas capture by reference and work on the paths tra,
        // trf and side declared above, so those must outlive the table.
        std::function<void()> change;
        std::vector<std::string> second;
        const char *status; // of the second run
    } cases[] = {
        {"nothing changed", plain, [] {}, plain, "skipped"},
        {"the same cut-off limits", cutOff, [] {}, cutOff, "skipped"},
        {"other threads (same records)", plain, [] {}, {"--window", "256", "--threads", "1"}, "skipped"},
        {"another cut-off limit", cutOff, [] {}, {"--window", "256", "--cutoff-percent", "2.8", "--cutoff-uv", "0.3"},
         "done"},
        {"cut-off turned off", cutOff, [] {}, {"--window", "256", "--no-cutoff"}, "done"},
        {"another offset", plain, [] {}, {"--window", "256", "--offset", "-20"}, "done"},
        {"another FFT length", plain, [] {}, {"--window", "256", "--fft", "512"}, "done"},
        {"other features", plain, [] {}, {"--window", "256", "--features", "median,peak,centroid"}, "done"},
        {"other bands without a partial power (same records)", plain, [] {},
         {"--window", "256", "--bands", "0-100,100-300,300-450,450-1000"}, "skipped"},
        {"other bands with a partial power", {"--window", "256", "--features", "pp1-4"}, [] {},
         {"--window", "256", "--features", "pp1-4", "--bands", "0-100,100-300,300-450,450-1000"}, "done"},
        {"another threshold with counts", {"--window", "256", "--features", "counts"}, [] {},
         {"--window", "256", "--features", "counts", "--threshold", "0.2"}, "done"},
        {"feature file rewritten by a run without --skip-done", plain,
         [&] { ASSERT_EQ(Extract({tra, "--window", "128"}).Status, 0); }, plain, "done"},
        {"feature file left open by a killed run", plain,
         [&] {
             // Only the closed flag changes; length, count and records stay as they were. The case
             // therefore shows that a complete-looking file is still run again if it was not
             // closed.
             std::string bytes = ReadText(trf);
             bytes[133] = 0;
             WriteText(trf, bytes);
         },
         plain, "done"},
        {"feature file missing", plain, [&] { std::filesystem::remove(trf); }, plain, "done"},
        {"side file missing", plain, [&] { std::filesystem::remove(side); }, plain, "done"},
        {"side file damaged", plain, [&] { WriteText(side, "{\"settings\":"); }, plain, "done"},
        {"recording grew", plain,
         [&] {
             // Adds 3 sets to the 12 already there, so this is the one case that ends with 15
             // records.
             const TResult r = Run({Tragen, "--quiet", "--append", "3", "--samples", "512", "--pretrigger", "100", tra});
             ASSERT_EQ(r.Status, 0) << r.Err;
         },
         plain, "done"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Generate("one.tra", 7, 12); // fresh for every case
        std::filesystem::remove(trf);
        std::filesystem::remove(side);
        // The log is appended to, so without this the lines of earlier cases would pile up and the
        // check for exactly two lines would fail.
        std::filesystem::remove(File("jobs.tsv"));
        std::vector<std::string> first = {tra, "--skip-done", "--jobs-log", File("jobs.tsv")};
        first.insert(first.end(), c.first.begin(), c.first.end());
        const TResult r1 = Extract(first);
        ASSERT_EQ(r1.Status, 0) << r1.Err;
        EXPECT_EQ(r1.Err, ""); // one file: as quiet as ever
        // Some of the changes remove or damage the side file, and such a case means something only
        // if the first run really wrote one.
        ASSERT_TRUE(std::filesystem::exists(side));
        c.change();
        std::vector<std::string> second = {tra, "--skip-done", "--jobs-log", File("jobs.tsv")};
        second.insert(second.end(), c.second.begin(), c.second.end());
        const TResult r2 = Extract(second);
        EXPECT_EQ(r2.Status, 0) << r2.Err;
        const std::vector<TLogLine> lines = ReadJobsLog(File("jobs.tsv"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].Status, "done");
        EXPECT_EQ(lines[1].Status, c.status);
        // Whatever happened, afterwards the feature file is complete and recorded.
        const std::string bytes = ReadText(trf);
        const long long records = ClosedRecords(bytes);
        EXPECT_TRUE(records == 12 || records == 15) << records;
        // The logged count must agree with the one in the feature file for a skipped recording
        // too, where no set was processed in this run.
        EXPECT_EQ(lines[1].Sets, std::to_string(records));
        EXPECT_TRUE(std::filesystem::exists(side));
    }
}

// Three recordings are given with --follow, and the signal is sent once the first has all its 30
// records. The interrupted file then counts as done, not stopped, and the other two must leave no
// feature file and no log line.
TEST_F(BatchCommand, StopSignalWhileFollowingStartsNoFurtherFile)
{
    // Following makes the moment certain: the batch waits in its first file until the signal.
    const std::vector<std::string> files = {Generate("w1.tra", 1, 30), Generate("w2.tra", 2, 30),
                                            Generate("w3.tra", 3, 30)};
    // Spawn takes the whole command line, program first, whereas Extract is given only what
    // follows the command name.
    std::vector<std::string> args = {Cli, "extract"};
    args.insert(args.end(), files.begin(), files.end());
    for (const char *a : {"--follow", "--skip-done", "--window", "256", "--jobs-log"})
        args.push_back(a);
    args.push_back(File("jobs.tsv"));
    const pid_t pid = Spawn(args);
    ASSERT_TRUE(testwait::PollUntil([&] {
        // The feature file may be missing or still short while it is polled; the size test keeps
        // U32 from throwing before the count at 154 can be read.
        const std::string trf = ReadText(Trf(files[0]));
        return trf.size() >= 512 && U32(trf, 154) == 30;
    }));
    ::kill(pid, SIGINT);
    const TResult r = Wait(pid);
    // 130 is the shell convention for an end by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(r.Status, 130);
    EXPECT_TRUE(StartsWith(r.Err, "Files: 1 done, 0 skipped, 0 failed, 2 not started; 30 sets in ")) << r.Err;
    EXPECT_EQ(ClosedRecords(ReadText(Trf(files[0]))), 30);
    EXPECT_FALSE(std::filesystem::exists(Trf(files[1])));
    EXPECT_FALSE(std::filesystem::exists(Trf(files[2])));
    const std::vector<TLogLine> lines = ReadJobsLog(File("jobs.tsv"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Status, "done");
}

// The place where the signal lands is not fixed, so the test works it out afterwards from the
// feature files that exist and derives its expectations from that index. It then repeats the same
// command and checks that finished files are skipped while the interrupted one and the rest are
// run.
TEST_F(BatchCommand, StopSignalInTheMiddleLeavesEveryFeatureFileValidAndTheSameCommandResumes)
{
    // Forty names of one large file: each has a feature file of its own, and the batch lasts
    // long enough for the signal to land inside it.
    const std::string data = Generate("data.tra", 5, 20000, 1024);
    std::vector<std::string> files;
    std::string list;
    for (int i = 10; i < 50; ++i) {
        files.push_back(File("s" + std::to_string(i) + ".tra"));
        // The links avoid generating forty large recordings. As they all lead to the same data,
        // every finished feature file must have the same bytes, which the last loop relies on.
        std::filesystem::create_symlink(data, files.back());
        list += files.back() + '\n';
    }
    WriteText(File("list"), list);
    const std::vector<std::string> args = {Cli,        "extract",  "--files-from", File("list"), "--skip-done",
                                           "--threads", "1",       "--window",     "1024",       "--offset",
                                           "-100",     "--jobs-log", File("jobs.tsv")};
    const pid_t pid = Spawn(args);
    // The third feature file appears only once the batch has reached the third name, so at least
    // two files are finished before the signal is sent.
    ASSERT_TRUE(testwait::PollUntil([&] { return std::filesystem::exists(Trf(files[2])); }));
    ::kill(pid, SIGINT);
    const TResult stopped = Wait(pid);
    if (stopped.Status == 0)
        GTEST_SKIP() << "the batch ended before the signal came; the following case covers the stop";
    EXPECT_EQ(stopped.Status, 130) << stopped.Err;

    // The files before the current one are finished, the current one closed with the records it
    // has, no later one started.
    std::size_t current = 0;
    // Finds the last file of the unbroken run of existing feature files, which is the one the
    // signal interrupted. If those of files 0, 1 and 2 exist, current is 2. The bound keeps the
    // index inside the list when all forty were started.
    while (current + 1 < files.size() && std::filesystem::exists(Trf(files[current + 1])))
        ++current;
    ASSERT_GE(current, 2u);
    for (std::size_t i = 0; i < current; ++i) {
        EXPECT_EQ(ClosedRecords(ReadText(Trf(files[i]))), 20000) << files[i];
        EXPECT_TRUE(std::filesystem::exists(Trf(files[i]) + ".json")) << files[i];
    }
    const long long records = ClosedRecords(ReadText(Trf(files[current])));
    EXPECT_GE(records, 0);
    // The side file must exist exactly when all 20000 records were written. A partly processed
    // file is closed but has none, and so the repeated command runs it again instead of skipping
    // it.
    EXPECT_EQ(std::filesystem::exists(Trf(files[current]) + ".json"), records == 20000);
    std::vector<TLogLine> lines = ReadJobsLog(File("jobs.tsv"));
    // One line for every file started, the interrupted one included. Files not started get no
    // line; with current at 2 the log has 3 lines and the summary says 40 - 2 - 1 = 37 not
    // started.
    ASSERT_EQ(lines.size(), current + 1);
    EXPECT_EQ(lines.back().Status, records == 20000 ? "done" : "stopped");
    EXPECT_EQ(lines.back().Sets, std::to_string(records));
    const std::string notStarted = std::to_string(files.size() - current - 1) + " not started";
    EXPECT_NE(stopped.Err.find(notStarted), std::string::npos) << stopped.Err;

    // The same command again finishes the rest and runs no finished file twice.
    const TResult resumed = Run(args);
    EXPECT_EQ(resumed.Status, 0) << resumed.Err;
    lines = ReadJobsLog(File("jobs.tsv"));
    // The repeat logs all forty files, skipped ones included, after the lines of the stopped run:
    // 3 + 40 = 43 when current is 2. File i of the repeat is thus at current + 1 + i.
    ASSERT_EQ(lines.size(), current + 1 + files.size());
    const std::string firstBytes = ReadText(Trf(files[0]));
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TLogLine &l = lines[current + 1 + i];
        EXPECT_EQ(l.File, files[i]);
        // The interrupted file is skipped only if the signal came after its last record; otherwise
        // it must be run again like those never started.
        EXPECT_EQ(l.Status, i < current || (i == current && records == 20000) ? "skipped" : "done") << files[i];
        // File 0 was finished before the signal, so its bytes serve as the reference. A resumed
        // file that kept its partial records or repeated some of them would differ.
        EXPECT_TRUE(ReadText(Trf(files[i])) == firstBytes) << files[i];
    }
}

TEST_F(BatchCommand, FileListsJobsLogAndUsageErrors)
{
    // The second name contains a real tab, the character that separates the fields of the jobs
    // log.
    const std::string a = Generate("a.tra", 1, 4), b = Generate("tab\there.tra", 2, 3);
    // Windows line ends, blank lines and no line break at the end.
    WriteText(File("crlf"), a + "\r\n\r\n\n" + b);
    WriteText(File("empty"), "");
    const std::string log = File("jobs.tsv");
    const TResult listed = Extract({"--files-from", File("crlf"), "--jobs-log", log});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    // Two files with 4 + 3 = 7 sets: the blank lines must not count as files, and the last name
    // must be taken although no line break follows it.
    EXPECT_TRUE(StartsWith(listed.Err, "Files: 2 done, 0 skipped, 0 failed; 7 sets in ")) << listed.Err;
    // A tab in a name cannot split the line.
    const std::string text = ReadText(log);
    EXPECT_TRUE(StartsWith(text, a + "\tdone\t4\t")) << text;
    // The doubled backslash stands for the two characters \t, which the log writes in place of the
    // tab. The leading line break ties the match to the start of a line.
    EXPECT_NE(text.find("\n" + File("tab\\there.tra") + "\tdone\t3\t"), std::string::npos) << text;

    // A list with nothing in it (a scheduler's slice past the end) is an empty batch.
    const TResult none = Extract({"--files-from", File("empty")});
    // An empty list succeeds, unlike a list that cannot be read, which the table below expects to
    // end with status 2.
    EXPECT_EQ(none.Status, 0);
    EXPECT_TRUE(StartsWith(none.Err, "Files: 0 done, 0 skipped, 0 failed; 0 sets in ")) << none.Err;

    const struct {
        std::vector<std::string> args;
        std::string err; // start of standard error
    } usage[] = {
        {{"--files-from", File("missing")},
         "kelpfeat-cli extract: cannot read the file list " + File("missing") + ": No such file or directory\n"},
        {{a, "--files-from"}, "kelpfeat-cli extract: --files-from needs a file name, or - for standard input\n"},
        {{a, "-0"}, "kelpfeat-cli extract: -0 needs --files-from\n"},
        {{a, "--jobs-log", File("no/such/folder.tsv")},
         "kelpfeat-cli extract: cannot open the jobs log " + File("no/such/folder.tsv") +
             ": No such file or directory\n"},
        {{a, "--jobs-log"}, "kelpfeat-cli extract: --jobs-log needs a file name\n"},
    };
    // Only the start of standard error is compared, so further text may follow the message. The
    // valid recording in most rows ensures that the option, not a missing input, is what gets
    // rejected.
    for (const auto &c : usage) {
        const TResult r = Extract(c.args);
        EXPECT_EQ(r.Status, 2) << c.err;
        EXPECT_TRUE(StartsWith(r.Err, c.err)) << r.Err;
    }
}
// The same two files are processed under three locales, and the summary must follow each one's
// thousands separator and decimal sign. The program runs as a process of its own and takes the
// locale from LC_ALL.
TEST_F(BatchCommand, SummaryInTheUsersLocale)
{
    // 600 sets each, because the total of 1200 is the first figure long enough to need a thousands
    // separator; neither file reaches that alone.
    const std::string a = Generate("a.tra", 1, 600), b = Generate("b.tra", 2, 600);
    const struct {
        const char *locale;
        const char *summary; // as a regular expression
    } cases[] = {
        {"C", R"(Files: 2 done, 0 skipped, 0 failed; 1200 sets in [0-9]+\.[0-9] s\.\n)"},
        {"en_US.UTF-8", R"(Files: 2 done, 0 skipped, 0 failed; 1,200 sets in [0-9]+\.[0-9] s\.\n)"},
        {"de_DE.UTF-8", R"(Files: 2 done, 0 skipped, 0 failed; 1\.200 sets in [0-9]+,[0-9] s\.\n)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        const bool installed = std::setlocale(LC_ALL, c.locale) != nullptr;
        // The call before only finds out whether the locale is installed. Going back to "C" at
        // once keeps it from affecting the test program's own formatting and parsing.
        std::setlocale(LC_ALL, "C");
        if (!installed) {
            // A missing locale normally just drops its case. With KF_REQUIRE_LOCALES set it is a
            // failure, so that a machine meant to have them all cannot pass without testing them.
            if (std::getenv("KF_REQUIRE_LOCALES"))
                ADD_FAILURE() << c.locale << " is not installed; run scripts/deps.sh";
            continue;
        }
        ::setenv("LC_ALL", c.locale, 1);
        const TResult r = Extract({a, b, "--window", "256"});
        ::unsetenv("LC_ALL");
        EXPECT_EQ(r.Status, 0);
        // regex_match has to cover the whole of standard error, so any extra line, such as a
        // warning about the locale, fails the case.
        EXPECT_TRUE(std::regex_match(r.Err, std::regex(c.summary))) << r.Err;
    }
}
} // namespace
