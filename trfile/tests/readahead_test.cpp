// The read-ahead of a transient reader: consecutive sets are served from blocks, and what the
// block holds never hides a change of the file once its header has been read again.
#include "trfile/trtoska.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "testing/pagecache.h"
#include "trfile/tests/fixtures.h"

namespace {

constexpr int32_t Samples = 8;
constexpr int32_t Page = 2 * Samples;

// Memory bytes whose reads are counted, to show that a walk really is served from blocks.
class TCountingIO : public TFileIO {
public:
    explicit TCountingIO(std::vector<uint8_t> bytes) : Memory(std::move(bytes)) {}
    int64_t ReadAt(void *buffer, size_t count, int64_t position, int &error) override
    {
        ++Reads;
        return Memory.ReadAt(buffer, count, position, error);
    }
    int64_t WriteAt(const void *buffer, size_t count, int64_t position, int &error) override
    {
        return Memory.WriteAt(buffer, count, position, error);
    }
    bool Resize(int64_t length, int &error) override { return Memory.Resize(length, error); }
    int64_t Length(int &error) override { return Memory.Length(error); }

    TMemoryFileIO Memory;
    std::atomic<int> Reads{0};
};

// Set n: TR index base + n, samples base + n + k.
void PutSet(TBytes &b, int32_t n, int32_t base)
{
    const size_t at = size_t(ToskaSetAt(n, Page, 0));
    b.I32(at + 16, base + n).I32(at + 20, 2);
    for (int32_t k = 0; k < Samples; ++k)
        b.U16(at + 128 + 2 * size_t(k), uint16_t(base + n + k));
}

TBytes File(int32_t sets, int32_t base)
{
    TBytes b = ToskaFile(sets, Samples, Page, 0);
    for (int32_t n = 1; n <= sets; ++n)
        PutSet(b, n, base);
    return b;
}

// Reads set n as an extraction does and checks what it finds.
void ExpectSet(TTRFileToska &reader, int32_t n, int32_t base)
{
    SCOPED_TRACE(n);
    ASSERT_TRUE(reader.ReadSetHeader(n));
    EXPECT_EQ(reader.TRIndex(), base + n);
    int16_t window[3] = {};
    ASSERT_TRUE(reader.ReadSamples(n, reader.PreTriggerSamples(), window, 3));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(window[k], base + n + 2 + k);
}

void Replace(TCountingIO &io, const TBytes &bytes)
{
    int error = 0;
    ASSERT_TRUE(io.Memory.Resize(0, error));
    ASSERT_EQ(io.Memory.WriteAt(bytes.Data.data(), bytes.Data.size(), 0, error), int64_t(bytes.Data.size()));
}

TEST(ReadAhead, WalkIsServedFromBlocksAndFollowsAGrowingFile)
{
    auto io = std::make_shared<TCountingIO>(File(20, 100).Data);
    TTRFileToska reader("grow.tra", io);
    reader.SetReadAhead(4096);
    ASSERT_TRUE(reader.OpenForRead());
    io->Reads = 0;
    for (int32_t n = 1; n <= 20; ++n)
        ExpectSet(reader, n, 100);
    EXPECT_EQ(io->Reads, 1); // 20 sets of 144 bytes: one block

    // The acquisition appends five sets and changes set 3 in place (as a restart would).
    TBytes grown = File(25, 100);
    PutSet(grown, 3, 500);
    Replace(*io, grown);
    EXPECT_FALSE(reader.ReadSetHeader(21)); // not counted yet
    ASSERT_TRUE(reader.ReadFileHeader());
    ASSERT_EQ(reader.SetCount(), 25);
    ExpectSet(reader, 3, 500);
    for (int32_t n = 18; n <= 25; ++n)
        ExpectSet(reader, n, 100);
}

TEST(ReadAhead, RestartedFileIsReadAfreshAfterItsHeader)
{
    auto io = std::make_shared<TCountingIO>(File(6, 100).Data);
    TTRFileToska reader("restart.tra", io);
    reader.SetReadAhead(4096);
    ASSERT_TRUE(reader.OpenForRead());
    for (int32_t n = 1; n <= 6; ++n)
        ExpectSet(reader, n, 100);

    // Emptied, then refilled with other sets: first nothing is counted, then four new sets.
    Replace(*io, File(0, 0));
    ASSERT_TRUE(reader.ReadFileHeader());
    EXPECT_EQ(reader.SetCount(), 0);
    EXPECT_FALSE(reader.ReadSetHeader(1));
    Replace(*io, File(4, 700));
    ASSERT_TRUE(reader.ReadFileHeader());
    for (int32_t n = 1; n <= 4; ++n)
        ExpectSet(reader, n, 700);
    EXPECT_FALSE(reader.ReadSetHeader(5));
}

// A file cut short inside set 4's samples fails at the same set, with the same code, whatever
// the block size (none, smaller than one set, larger than the file).
TEST(ReadAhead, TruncatedFileFailsAtTheSameSet)
{
    TBytes cut = File(5, 100);
    cut.Data.resize(size_t(ToskaSetAt(4, Page, 0)) + 128 + 6);
    for (size_t block : {size_t(0), size_t(100), size_t(4096)}) {
        SCOPED_TRACE(block);
        TTRFileToska reader("cut.tra", cut.Source());
        reader.SetReadAhead(block);
        ASSERT_TRUE(reader.OpenForRead());
        ASSERT_EQ(reader.SetCount(), 5);
        for (int32_t n = 1; n <= 3; ++n)
            ExpectSet(reader, n, 100);
        ASSERT_TRUE(reader.ReadSetHeader(4));
        EXPECT_EQ(reader.TRIndex(), 104);
        int16_t window[3] = {-1, -1, -1};
        EXPECT_TRUE(reader.ReadSamples(4, 0, window, 3));
        EXPECT_FALSE(reader.ReadSamples(4, 2, window, 3));
        EXPECT_EQ(reader.File().ErrorCode(), feReadError);
        EXPECT_EQ(window[0], 104 + 2); // the bytes that were there stay in the buffer
        EXPECT_FALSE(reader.ReadSetHeader(5));
        EXPECT_EQ(reader.File().ErrorCode(), feReadError);
    }
}

// A file cut short after its block was read: the walk's trim makes the lost set fail.
TEST(ReadAhead, TrimForgetsWhatTheFileLost)
{
    auto io = std::make_shared<TCountingIO>(File(5, 100).Data);
    TTRFileToska reader("shrink.tra", io);
    reader.SetReadAhead(4096);
    ASSERT_TRUE(reader.OpenForRead());
    ExpectSet(reader, 1, 100);
    int error = 0;
    ASSERT_TRUE(io->Memory.Resize(ToskaSetAt(3, Page, 0) + 100, error));
    reader.TrimReadAhead();
    ExpectSet(reader, 2, 100);
    EXPECT_FALSE(reader.ReadSetHeader(3));
    EXPECT_EQ(reader.File().ErrorCode(), feReadError);
}

// What the reader writes itself is read back, not what the block held before.
TEST(ReadAhead, WritesDropTheBlock)
{
    auto source = File(3, 100).Source();
    TTRFileToska reader("write.tra", source);
    reader.SetReadAhead(4096);
    ASSERT_TRUE(reader.OpenFile(fmReadWriteShareAll));
    ExpectSet(reader, 2, 100);
    reader.SetTRIndex(900);
    ASSERT_TRUE(reader.WriteSetHeader(2));
    ASSERT_TRUE(reader.ReadSetHeader(2));
    EXPECT_EQ(reader.TRIndex(), 900);
}

// A sibling reads the same sets with a file pointer and read-ahead of its own, and counts the
// sets of the header it was given, not of the file as it is now.
TEST(ReadAhead, ViewsPointIntoTheBlockWithoutAReadAndOnlyWhileItHoldsTheBytes)
{
    auto io = std::make_shared<TCountingIO>(File(20, 100).Data);
    TTRFileToska reader("view.tra", io);
    reader.SetReadAhead(1024); // sets of 144 bytes: one fill holds sets 1 to 7
    ASSERT_TRUE(reader.OpenForRead());
    io->Reads = 0;
    ASSERT_TRUE(reader.ReadSetHeader(1));
    EXPECT_EQ(io->Reads, 1);
    const uint64_t fills = reader.File().ReadAheadFills();
    EXPECT_TRUE(reader.SetResident(1));
    EXPECT_TRUE(reader.SetResident(7));
    EXPECT_FALSE(reader.SetResident(8));

    const struct {
        int32_t set, first, count;
        bool viewed;
    } cases[] = {
        {1, 2, 3, true},  // inside the block
        {7, 0, 8, true},  // the block's last whole page
        {7, 5, 4, false}, // beyond the page: refused as by ReadSamples
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.set * 100 + c.first);
        ASSERT_TRUE(reader.ReadSetHeader(c.set));
        const int16_t *view = reader.ViewSamplesOfLoadedSet(c.set, c.first, c.count);
        ASSERT_EQ(view != nullptr, c.viewed);
        for (int32_t k = 0; view && k < c.count; ++k)
            EXPECT_EQ(view[k], 100 + c.set + c.first + k);
    }
    EXPECT_EQ(io->Reads, 1);
    EXPECT_EQ(reader.File().ReadAheadFills(), fills);

    // Set 8 lies beyond the block: its header fills it again, and views point into the new bytes.
    ASSERT_TRUE(reader.ReadSetHeader(8));
    EXPECT_EQ(reader.File().ReadAheadFills(), fills + 1);
    const int16_t *view = reader.ViewSamplesOfLoadedSet(8, 0, Samples);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[Samples - 1], 100 + 8 + Samples - 1);
    EXPECT_EQ(io->Reads, 2);

    // An odd offset is no place for a sample: no view, and the file pointer stays.
    TFile &file = reader.File();
    ASSERT_TRUE(file.Seek(0, ToskaSetAt(8, Page, 0) + 129));
    EXPECT_EQ(file.View(2, alignof(int16_t)), nullptr);
    EXPECT_EQ(file.Position(), ToskaSetAt(8, Page, 0) + 129);
    EXPECT_NE(file.View(2), nullptr);
    EXPECT_EQ(file.Position(), ToskaSetAt(8, Page, 0) + 131);

    // Without a read-ahead there is nothing to view; the samples are read as before.
    reader.SetReadAhead(0);
    EXPECT_EQ(reader.File().ReadAheadFills(), fills + 2); // the old block is gone
    ASSERT_TRUE(reader.ReadSetHeader(9));
    EXPECT_EQ(reader.ViewSamplesOfLoadedSet(9, 0, 2), nullptr);
    EXPECT_FALSE(reader.SetResident(9));
    int16_t samples[2] = {};
    ASSERT_TRUE(reader.ReadSamplesOfLoadedSet(9, 0, samples, 2));
    EXPECT_EQ(samples[1], 100 + 9 + 1);
}

TEST(Sibling, ReadsTheSameSetsWithTheHeaderItWasGiven)
{
    auto io = std::make_shared<TCountingIO>(File(10, 100).Data);
    TTRFileToska reader("sibling.tra", io);
    reader.SetReadAhead(4096);
    ASSERT_TRUE(reader.OpenForRead());
    const std::unique_ptr<TTRBasicFile> sibling = reader.OpenSibling();
    ASSERT_NE(sibling, nullptr);
    auto &other = dynamic_cast<TTRFileToska &>(*sibling);
    other.SetReadAhead(4096);
    ASSERT_EQ(other.SetCount(), 10);
    for (int32_t n = 1; n <= 10; ++n) { // interleaved: neither disturbs the other's position
        ExpectSet(reader, 11 - n, 100);
        ExpectSet(other, n, 100);
    }

    Replace(*io, File(15, 100));
    ASSERT_TRUE(reader.ReadFileHeader());
    ASSERT_EQ(reader.SetCount(), 15);
    EXPECT_EQ(other.SetCount(), 10);
    EXPECT_FALSE(other.ReadSetHeader(11));
    ASSERT_TRUE(other.AdoptFileHeader(reader.FileHeaderBytes(), reader.File().ReadAheadLimit()));
    EXPECT_EQ(other.SetCount(), 15);
    io->Reads = 0;
    for (int32_t n = 11; n <= 15; ++n)
        ExpectSet(other, n, 100);
    EXPECT_EQ(io->Reads, 1); // the read-ahead reaches the new sets too

    const std::vector<uint8_t> shorter(100, 0);
    EXPECT_FALSE(other.AdoptFileHeader(shorter, 0));
    EXPECT_EQ(other.SetCount(), 15);
}

// On the file system a sibling has a descriptor of its own: closing the reader it came from
// leaves it reading. A closed reader has no sibling.
TEST(Sibling, KeepsReadingAfterItsReaderIsClosed)
{
    TTempDir dir;
    const std::string name = dir.File("sibling.tra");
    WriteWholeFile(name, File(4, 300).Data);
    TTRFileToska reader(name);
    ASSERT_TRUE(reader.OpenForRead());
    const std::unique_ptr<TTRBasicFile> sibling = reader.OpenSibling();
    ASSERT_NE(sibling, nullptr);
    reader.Close();
    EXPECT_EQ(reader.OpenSibling(), nullptr);
    for (int32_t n = 1; n <= 4; ++n)
        ExpectSet(dynamic_cast<TTRFileToska &>(*sibling), n, 300);
}

// Spans: a few bytes of each record read in one batch. What a span holds is served from it, any
// other read goes to the file and fails exactly as it would there; a file cut short after the
// batch is seen once the walk trims. The same through the page cache and past it (direct: each
// span read in whole sectors around it, from a file the cache does not hold and never gets).
class ReadAheadSpans : public ::testing::TestWithParam<bool> {};

TEST_P(ReadAheadSpans, ServeWhatTheyHoldAndLeaveEverythingElseToTheFile)
{
    const bool direct = GetParam();
    TTempDir dir;
    const std::string path = dir.File("spans.bin");
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + i / 251);
    WriteWholeFile(path, bytes);
    TFile file(path);
    ASSERT_TRUE(file.Open(fmReadShareAll));
    if (direct) {
        ASSERT_TRUE(EvictFromPageCache(path));
        if (!file.Cold(0, 10000))
            GTEST_SKIP() << "the page cache keeps this file (or the system cannot tell)";
    }
    // Room for ten spans of 300 bytes either way.
    file.SetReadAhead(size_t(10 * TFile::SpanSlotBytes(300, direct)));
    file.SetReadAheadLimit(9150); // the last span keeps 150 bytes
    EXPECT_FALSE(file.ReadAheadSpans(0, 1000, 14, 300, 0, direct)) << "14 spans do not fit the block";
    if (!file.ReadAheadSpans(0, 1000, 10, 300, 0, direct))
        GTEST_SKIP() << "this system offers no batched reads (io_uring); walks read consecutive blocks";
    if (direct && !file.Cold(0, 10000))
        GTEST_SKIP() << "this file system reads only through the page cache";
    const uint64_t fills = file.ReadAheadFills();
    uint8_t back[300];
    const auto expectRead = [&](int64_t at, size_t count, bool served) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(file.Seek(0, at));
        EXPECT_EQ(file.Resident(at, int64_t(count)), served);
        ASSERT_TRUE(file.Read(back, count));
        EXPECT_EQ(std::memcmp(back, bytes.data() + at, count), 0);
    };
    expectRead(0, 300, true);
    expectRead(4250, 50, true);
    expectRead(9000, 150, true);
    expectRead(4290, 20, false); // crosses the span's end
    expectRead(9100, 100, false); // beyond the limit
    expectRead(500, 10, false);
    // Reads from the file keep the spans: a view still points into them, aligned for samples.
    ASSERT_TRUE(file.Seek(0, 7002));
    const uint8_t *view = file.View(200, alignof(int16_t));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, bytes.data() + 7002, 200), 0);
    EXPECT_EQ(file.ReadAheadFills(), fills);

    // Cut short inside span 3 after the batch: the trim forgets what the file lost.
    ASSERT_EQ(::truncate(path.c_str(), 3150), 0);
    file.TrimReadAhead();
    expectRead(3000, 150, true);
    ASSERT_TRUE(file.Seek(0, 3100));
    EXPECT_FALSE(file.Read(back, 100));
    EXPECT_EQ(file.ErrorCode(), feReadError);
    // A batch on the shorter file: the spans hold what the file has; beyond, reads fail as ever.
    ASSERT_TRUE(file.ReadAheadSpans(0, 1000, 10, 300, 0, direct));
    expectRead(3000, 150, true);
    for (const int64_t at : {3100, 6000}) {
        ASSERT_TRUE(file.Seek(0, at));
        EXPECT_FALSE(file.Read(back, 100)) << at;
        EXPECT_EQ(file.ErrorCode(), feReadError);
    }
    file.DropReadAhead();
    EXPECT_FALSE(file.Resident(0, 10));
}

INSTANTIATE_TEST_SUITE_P(Cache, ReadAheadSpans, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return param.param ? "PastThePageCache" : "ThroughThePageCache";
                         });

// Cold tells a file the page cache lets go of from one it holds, and says nothing of a file
// with pages still to be written.
TEST(PageCache, ColdFilesAreThoseTheCacheDoesNotHold)
{
    TTempDir dir;
    const std::string path = dir.File("cold.bin");
    WriteWholeFile(path, std::vector<uint8_t>(64 * 4096, 5));
    TFile file(path);
    ASSERT_TRUE(file.Open(fmReadWriteShareAll));
    ASSERT_TRUE(EvictFromPageCache(path));
    if (!file.Cold(0, 64 * 4096))
        GTEST_SKIP() << "the page cache keeps this file (or the system cannot tell)";
    // Only the pages asked for, not the kernel's read-ahead beyond them.
    ASSERT_EQ(::posix_fadvise(file.Handle(), 0, 0, POSIX_FADV_RANDOM), 0);
    std::vector<uint8_t> back(8 * 4096);
    ASSERT_TRUE(file.Seek(0, 0));
    ASSERT_TRUE(file.Read(back.data(), back.size()));
    EXPECT_FALSE(file.Cold(0, 8 * 4096)) << "read just now";
    EXPECT_TRUE(file.Cold(32 * 4096, 32 * 4096)) << "not read";
    ASSERT_TRUE(file.Seek(0, 40 * 4096));
    ASSERT_TRUE(file.Write(back.data(), 1));
    EXPECT_FALSE(file.Cold(32 * 4096, 32 * 4096)) << "a page waits to be written";
    EXPECT_FALSE(file.Cold(-1, 10));
    EXPECT_FALSE(file.Cold(0, 0));
}

// A source that is not a file in the file system has no batch: the walk reads as before.
TEST(ReadAheadSpans, MemorySourceHasNoBatch)
{
    auto io = std::make_shared<TMemoryFileIO>(std::vector<uint8_t>(4000, 1));
    TFile file("memory", io);
    ASSERT_TRUE(file.Open(fmReadShareAll));
    file.SetReadAhead(4096);
    file.SetReadAheadLimit(4000);
    EXPECT_FALSE(file.ReadAheadSpans(0, 1000, 4, 100));
}

} // namespace
