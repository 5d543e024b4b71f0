// The feature file as other processes meet it: a writer killed mid-run, a file-size limit, a second
// writer, and a reader following a file while it grows.
#include "app/featurefile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trfile/tfile.h"

namespace fs = std::filesystem;

namespace {
// Record n of every test: all fields follow from n, so a reader can check each one alone.
std::array<uint8_t, FeatureFileSlotSize> recordFor(int32_t n)
{
    TFeatureRecord r;
    r.Channel = uint8_t(n % 7 + 1);
    r.Time = int64_t(n) * 1000003;
    r.TRIndex = n + 100;
    r.FeatureCount = 2;
    r.Features[0] = float(n) * 0.5f;
    r.Features[1] = float(n) * 2.0f;
    return EncodeFeatureRecord(r);
}

bool recordMatches(const TFeatureRecord &r, int32_t n)
{
    return r.Channel == n % 7 + 1 && r.Time == int64_t(n) * 1000003 && r.TRIndex == n + 100 && r.FeatureCount == 2 &&
           r.Features[0] == float(n) * 0.5f && r.Features[1] == float(n) * 2.0f;
}

TFeatureFileLayout twoFeatures()
{
    const uint8_t codes[] = {MedianFrequency, PeakFrequency};
    return MakeFeatureFileLayout(codes);
}

std::vector<uint8_t> fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every record the reader's header counts, checked; "" if all is well.
std::string checkCountedRecords(TFeatureFileReader &reader)
{
    std::vector<TFeatureRecord> records;
    if (!reader.ReadRecords(1, reader.RecordCount(), records))
        return reader.ErrorText();
    for (int32_t n = 1; n <= reader.RecordCount(); ++n)
        if (!recordMatches(records[size_t(n - 1)], n))
            return "record " + std::to_string(n) + " is wrong";
    if (reader.RecordCount() > 0 && reader.Header().LastTRIndex != reader.RecordCount() + 100)
        return "LastTRIndex " + std::to_string(reader.Header().LastTRIndex) + " for " + std::to_string(reader.RecordCount());
    return "";
}

int waitForExit(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

class FeatureFileProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kf-trfp-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        Name = (Dir / "run.trf").string();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }
    fs::path Dir;
    std::string Name;
};

TEST_F(FeatureFileProcessTest, KilledWriterLeavesAHeaderCountingOnlyCompleteRecords)
{
    for (int signalAfter : {1, 700, 3000}) {
        SCOPED_TRACE(signalAfter);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TFeatureFile file(Name);
            if (!file.CreateFile(twoFeatures()))
                ::_exit(2);
            for (int32_t n = 1; n <= 1000000; ++n) {
                if (!file.AppendRecord(recordFor(n)))
                    ::_exit(3);
                if (n % 173 == 0)
                    file.WriteHeader();
                if (n == signalAfter)
                    (void)!::write(ready[1], "x", 1);
            }
            ::_exit(4); // should have been killed long before
        }
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::kill(child, SIGKILL); // lands anywhere in the write loop
        ::close(ready[0]);
        ASSERT_EQ(waitForExit(child), 1000 + SIGKILL);

        TFeatureFileReader reader;
        ASSERT_TRUE(reader.Open(Name)) << reader.ErrorText();
        EXPECT_EQ(reader.Header().Closed, 0);
        EXPECT_LE(reader.RecordCount(), reader.RecordsPresent());
        EXPECT_EQ(checkCountedRecords(reader), "");
    }
}

TEST_F(FeatureFileProcessTest, FileSizeLimitStopsTheRunWithRecordsKept)
{
    struct TCase {
        rlim_t limit;
        uintmax_t closedLength;
    };
    // Record 11 would lie at 1414 … 1439. A limit inside it leaves part of it (trimmed away at
    // the end); a limit before its slot stops the write at once, and the last slot cannot be
    // padded, so the file ends right after record 10.
    for (const TCase c : {TCase{1424, 1414}, TCase{1400, 1358}}) {
        SCOPED_TRACE(c.limit);
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(channel[0]);
            // Without this the limit would kill the process instead of failing the write.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.limit, c.limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(2);
            std::string message = "no failure";
            {
                TFeatureFile file(Name);
                if (!file.CreateFile(twoFeatures()))
                    ::_exit(3);
                for (int32_t n = 1; n <= 100; ++n) {
                    if (!file.AppendRecord(recordFor(n))) {
                        // What the run shows when a record cannot be written.
                        message = "Could not write set " + std::to_string(file.RecordCount() + 1);
                        break;
                    }
                    if (n % 4 == 0)
                        file.WriteHeader();
                }
            }
            (void)!::write(channel[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        char buffer[64] = {};
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer - 1);
        ::close(channel[0]);
        ASSERT_EQ(waitForExit(child), 0);
        EXPECT_EQ(std::string(buffer, size_t(std::max<ssize_t>(got, 0))), "Could not write set 11");

        EXPECT_EQ(fs::file_size(Name), c.closedLength);
        TFeatureFileReader reader;
        ASSERT_TRUE(reader.Open(Name)) << reader.ErrorText();
        EXPECT_EQ(reader.Header().Closed, 1);
        EXPECT_EQ(reader.RecordCount(), 10);
        EXPECT_EQ(checkCountedRecords(reader), "");
    }
}

TEST_F(FeatureFileProcessTest, SecondWriterIsRefusedAndTheFirstFileIsUntouched)
{
    TFeatureFile first(Name);
    ASSERT_TRUE(first.CreateFile(twoFeatures()));
    for (int32_t n = 1; n <= 3; ++n)
        ASSERT_TRUE(first.AppendRecord(recordFor(n)));
    ASSERT_TRUE(first.WriteHeader());
    const std::vector<uint8_t> before = fileBytes(Name);

    // Another process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool ok;
        {
            TFeatureFile second(Name);
            ok = !second.CreateFile(twoFeatures()) && second.ErrorCode() == feShareError &&
                 second.ErrorText() == "File " + Name + " : Share Error.";
        }
        ::_exit(ok ? 0 : 1);
    }
    EXPECT_EQ(waitForExit(child), 0);
    EXPECT_EQ(fileBytes(Name), before);

    // Another writer in this process is kept out just the same.
    {
        TFeatureFile second(Name);
        EXPECT_FALSE(second.CreateFile(twoFeatures()));
        EXPECT_EQ(second.ErrorCode(), feShareError);
    }
    EXPECT_EQ(fileBytes(Name), before);

    // The first writer goes on as if nothing had happened.
    ASSERT_TRUE(first.AppendRecord(recordFor(4)));
}

TEST_F(FeatureFileProcessTest, ReaderFollowingTheFileNeverSeesAnIncompleteCountedRecord)
{
    constexpr int32_t Total = 20000;
    auto writer = std::make_unique<TFeatureFile>(Name);
    ASSERT_TRUE(writer->CreateFile(twoFeatures()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int32_t lastCount = 0;
        while (true) {
            TFeatureFileReader reader;
            if (!reader.Open(Name))
                ::_exit(10);
            const int32_t count = reader.RecordCount();
            if (count < lastCount)
                ::_exit(11);
            // The newest records are where an incomplete one would show.
            const int32_t from = std::max(1, count - 63);
            std::vector<TFeatureRecord> records;
            if (!reader.ReadRecords(from, count - from + 1 > 0 ? count - from + 1 : 0, records))
                ::_exit(12);
            for (int32_t n = from; n <= count; ++n)
                if (!recordMatches(records[size_t(n - from)], n))
                    ::_exit(13);
            if (reader.Header().Closed)
                ::_exit(count == Total ? 0 : 14);
            lastCount = count;
        }
    }
    // No ASSERT here: the file must reach its closed mark, or the reader would wait for ever.
    bool written = true;
    for (int32_t n = 1; n <= Total && written; ++n) {
        written = writer->AppendRecord(recordFor(n));
        if (n % 400 == 0)
            written = writer->WriteHeader() && written;
    }
    EXPECT_TRUE(written);
    writer.reset();
    EXPECT_EQ(waitForExit(child), 0);
}
} // namespace
