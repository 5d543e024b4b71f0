// The feature file writer and reader against byte layouts built here by hand.
#include "app/featurefile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "trfile/tfile.h"

namespace fs = std::filesystem;

namespace {
// Reads through a stream of its own, so a test sees just what the writer has already handed to the
// system. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stores the low size bytes of v, lowest first: 256 in two bytes becomes 00 01. The vector must
// already reach at + size, since nothing here grows it. Signed values are cast to unsigned by the
// callers and land as two's complement.
void putLE(std::vector<uint8_t> &b, size_t at, uint64_t v, int size)
{
    for (int i = 0; i < size; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Copies the bits instead of casting the pointer, which the aliasing rules would not allow.
uint32_t floatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The 512-byte header as the layout table describes it, for two features 90 and 91.
std::vector<uint8_t> expectedHeader(uint8_t closed, int32_t lastTRIndex, int32_t recordCount)
{
    std::vector<uint8_t> h(512, 0);
    const char signature[] = "Orvane Transient Recorder Feature File";
    // The text has 38 characters; its terminating zero is left out because the four bytes from 38
    // to 41 are set one by one below.
    std::memcpy(h.data(), signature, 38);
    h[38] = 0x0D;
    h[39] = 0x0A;
    h[40] = 0x1A;
    h[41] = 0x00;
    putLE(h, 128, 256, 2);
    // A record takes 18 fixed bytes and 4 for each feature, so two features give 18 + 4 * 2 = 26.
    putLE(h, 130, 26, 2);
    h[132] = 2;
    h[133] = closed;
    h[134] = 90;
    h[135] = 91;
    putLE(h, 150, uint32_t(lastTRIndex), 4);
    putLE(h, 154, uint32_t(recordCount), 4);
    return h;
}

// A record slot as laid out on disk: 26 bytes of record, then zeros up to 82.
std::vector<uint8_t> expectedSlot(uint8_t channel, int64_t time, int32_t trIndex, float median, float peak)
{
    // 82 is 18 + 4 * 16, room for sixteen features. Byte 1 and bytes 14 to 17 stay zero, as do the
    // unused feature fields from 26 on.
    std::vector<uint8_t> s(82, 0);
    s[0] = channel;
    putLE(s, 2, uint64_t(time), 8);
    putLE(s, 10, uint32_t(trIndex), 4);
    putLE(s, 18, floatBits(median), 4);
    putLE(s, 22, floatBits(peak), 4);
    return s;
}

TFeatureFileLayout twoFeatures()
{
    // The order of the codes decides which feature field holds which value: the median comes first
    // here, as in record() below.
    const uint8_t codes[] = {MedianFrequency, PeakFrequency};
    return MakeFeatureFileLayout(codes);
}

// Gives back the whole 82-byte slot, although only the first 26 bytes belong to a record of two
// features. The appends below pass it whole; the test of short records cuts it to size.
std::array<uint8_t, FeatureFileSlotSize> record(uint8_t channel, int64_t time, int32_t trIndex, float median, float peak)
{
    TFeatureRecord r;
    r.Channel = channel;
    r.Time = time;
    r.TRIndex = trIndex;
    r.FeatureCount = 2;
    r.Features[0] = median;
    r.Features[1] = peak;
    return EncodeFeatureRecord(r);
}

// Gives each test a new directory of its own, so that no file left by another test can decide
// whether one exists.
class FeatureFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kf-trf-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer, and pattern
        // holds the real directory name only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
        Name = Dir / "test.trf";
    }
    void TearDown() override
    {
        // With an error code remove_all reports a failure instead of throwing it, so the clean-up
        // cannot change the outcome of a test.
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }
    fs::path Dir;
    fs::path Name;
};

TEST_F(FeatureFileTest, LayoutForTheTwoFeatures)
{
    const TFeatureFileLayout layout = twoFeatures();
    EXPECT_EQ(layout.RecordSize, 26);
    EXPECT_EQ(layout.FeatureCount, 2);
    EXPECT_EQ(layout.FeatureCodes[0], 90);
    EXPECT_EQ(layout.FeatureCodes[1], 91);
    for (size_t i = 2; i < 16; ++i)
        EXPECT_EQ(layout.FeatureCodes[i], 0);
}

TEST_F(FeatureFileTest, RunWithoutRecordsLeavesHeaderAndOneEmptySlot)
{
    {
        TFeatureFile file(Name.string());
        EXPECT_EQ(file.GetFileName(), Name.string());
        EXPECT_FALSE(fs::exists(Name)); // no file access before CreateFile
        ASSERT_TRUE(file.CreateFile(twoFeatures()));
        EXPECT_TRUE(file.HeaderCurrent());
        // After creation the file is the bare 512-byte header with the closed mark still 0; slot 0
        // is not there yet.
        EXPECT_EQ(fileBytes(Name), expectedHeader(0, 0, 0));
    }
    // Leaving the block destroyed the file object, which set the closed mark and added one empty
    // slot: 512 + 82 = 594 bytes.
    std::vector<uint8_t> expected = expectedHeader(1, 0, 0);
    expected.resize(594, 0);
    EXPECT_EQ(fileBytes(Name), expected);
}

TEST_F(FeatureFileTest, RecordsFillTheirSlotsAndTheHeaderFollowsOnRequest)
{
    auto file = std::make_unique<TFeatureFile>(Name.string());
    ASSERT_TRUE(file->CreateFile(twoFeatures()));
    ASSERT_TRUE(file->AppendRecord(record(1, 1000, 4711, 125.5f, 250.25f)));
    // An append alone does not touch the header, so the header now counts fewer records than the
    // object does.
    EXPECT_FALSE(file->HeaderCurrent());
    ASSERT_TRUE(file->AppendRecord(record(2, -5, 4712, 0.0f, -1.0f)));
    EXPECT_EQ(file->RecordCount(), 2);

    // Until the header is rewritten, readers see the old count; records are already there.
    std::vector<uint8_t> bytes = fileBytes(Name);
    // Only the header is compared: the file is already 676 + 26 = 702 bytes long, with both
    // records in it.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), expectedHeader(0, 0, 0));
    ASSERT_TRUE(file->WriteHeader());
    EXPECT_TRUE(file->HeaderCurrent());
    bytes = fileBytes(Name);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), expectedHeader(0, 4712, 2));

    // Extreme values on purpose: the highest channel, the highest time and a negative index show a
    // field that is cut short or loses its sign. The header is not requested again, so closing has
    // to bring it up to date.
    ASSERT_TRUE(file->AppendRecord(record(255, INT64_MAX, -7, 1e-3f, 3e4f)));
    file.reset();

    std::vector<uint8_t> expected = expectedHeader(1, -7, 3);
    // Slot n begins at 512 + 82 * n. The first record therefore goes to 594, and the 82 bytes
    // before it stay zero.
    expected.resize(594, 0); // slot 0 is never written
    for (const auto &slot : {expectedSlot(1, 1000, 4711, 125.5f, 250.25f), expectedSlot(2, -5, 4712, 0.0f, -1.0f),
                             expectedSlot(255, INT64_MAX, -7, 1e-3f, 3e4f)})
        expected.insert(expected.end(), slot.begin(), slot.end());
    expected.resize(840, 0);
    EXPECT_EQ(fileBytes(Name), expected); // records at 594, 676 and 758; 840 bytes in all
}

TEST_F(FeatureFileTest, CreateFileAgainStartsTheFileOver)
{
    TFeatureFile file(Name.string());
    ASSERT_TRUE(file.CreateFile(twoFeatures()));
    ASSERT_TRUE(file.AppendRecord(record(1, 1, 1, 1, 1)));
    ASSERT_TRUE(file.AppendRecord(record(1, 2, 2, 2, 2)));
    ASSERT_TRUE(file.WriteHeader());
    // The same object creates its file a second time. Both the count and the old bytes have to go,
    // or the earlier records would remain behind the new header.
    ASSERT_TRUE(file.CreateFile(twoFeatures()));
    EXPECT_EQ(file.RecordCount(), 0);
    EXPECT_EQ(fileBytes(Name), expectedHeader(0, 0, 0));
    ASSERT_TRUE(file.AppendRecord(record(3, 30, 9, 3, 3)));
    std::vector<uint8_t> bytes = fileBytes(Name);
    // While the file is open it ends with the 26 bytes of the last record; the rest of that slot
    // is not on disk yet, so only 26 bytes of the expected slot are compared below.
    ASSERT_EQ(bytes.size(), 594u + 26u);
    const std::vector<uint8_t> slot = expectedSlot(3, 30, 9, 3, 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 594, bytes.end()), std::vector<uint8_t>(slot.begin(), slot.begin() + 26));
}

TEST_F(FeatureFileTest, UncreatableFileFailsAndDestructionCreatesNothing)
{
    // Three ways to fail: the folder does not exist, the folder is really a regular file, and the
    // name is empty.
    for (const fs::path &bad : {Dir / "missing-folder" / "x.trf", Dir / "test.trf" / "x.trf", fs::path("")}) {
        SCOPED_TRACE(bad.string());
        // The temporary stream closes at the end of this statement, so the regular file is in
        // place before the second path tries to use it as a folder.
        std::ofstream(Dir / "test.trf") << "a file used as a folder";
        {
            TFeatureFile file(bad.string());
            EXPECT_FALSE(file.CreateFile(twoFeatures()));
            EXPECT_NE(file.ErrorCode(), 0);
            EXPECT_FALSE(file.ErrorText().empty());
            // After a failed CreateFile there is nothing to write to; the later calls must return
            // false rather than open the file themselves.
            EXPECT_FALSE(file.AppendRecord(record(1, 1, 1, 1, 1)));
            EXPECT_FALSE(file.WriteHeader());
        }
        EXPECT_FALSE(fs::exists(bad));
    }
}

TEST_F(FeatureFileTest, InconsistentLayoutsAndShortRecordsAreRefused)
{
    TFeatureFileLayout tooLong = twoFeatures();
    // Two features need exactly 26 bytes, so a size of 27 contradicts the feature count.
    tooLong.RecordSize = 27;
    TFeatureFileLayout tooMany;
    tooMany.FeatureCount = 17;
    // This size does agree with its count, 18 + 68 = 86, so only the limit of sixteen features can
    // refuse the layout.
    tooMany.RecordSize = 18 + 4 * 17; // would overrun the 82-byte slot
    for (const auto &layout : {tooLong, tooMany}) {
        TFeatureFile file(Name.string());
        EXPECT_FALSE(file.CreateFile(layout));
        EXPECT_EQ(file.ErrorCode(), feInvalidFormat);
    }
    TFeatureFile file(Name.string());
    ASSERT_TRUE(file.CreateFile(twoFeatures()));
    const auto full = record(1, 1, 1, 1, 1);
    // One byte less than the record size of the layout is refused and not counted; the exact 26
    // bytes are accepted below, without the padding of the slot.
    EXPECT_FALSE(file.AppendRecord(std::span(full).first(25)));
    EXPECT_EQ(file.RecordCount(), 0);
    EXPECT_TRUE(file.AppendRecord(std::span(full).first(26)));
}

// A write that fails keeps what was written, is not counted, and the file still closes cleanly.
TEST_F(FeatureFileTest, FailedWriteKeepsEarlierRecordsAndClosesNormally)
{
    struct TCase {
        int64_t maxLength; // where the "disk" is full
        // With a limit of 768, ten bytes of record 3 fit behind 758 and are cut off again. With
        // 740 the file cannot be padded up to 758 and ends with record 2, at 676 + 26 = 702.
        size_t closedLength;
    };
    // Full in the middle of the third record: its partial bytes are trimmed away. Full between two
    // slots: the last slot cannot be padded, the file ends after the second record.
    for (const TCase c : {TCase{758 + 10, 758}, TCase{740, 676 + 26}}) {
        SCOPED_TRACE(c.maxLength);
        // The test keeps its own reference, so the bytes can still be examined after the file
        // object has closed and gone.
        auto memory = std::make_shared<TMemoryFileIO>();
        memory->SetMaxLength(c.maxLength);
        {
            TFeatureFile file("mem.trf", memory);
            ASSERT_TRUE(file.CreateFile(twoFeatures()));
            ASSERT_TRUE(file.AppendRecord(record(1, 10, 1, 1, 1)));
            ASSERT_TRUE(file.AppendRecord(record(1, 20, 2, 2, 2)));
            EXPECT_FALSE(file.AppendRecord(record(1, 30, 3, 3, 3)));
            EXPECT_EQ(file.ErrorCode(), feWriteError);
            EXPECT_EQ(file.ErrorText(), "Write error on file mem.trf");
            EXPECT_EQ(file.RecordCount(), 2); // the caller reports "Could not write set 3"
            // The failed record did not advance the count, so this attempt aims at the same slot
            // and meets the same limit.
            EXPECT_FALSE(file.AppendRecord(record(1, 30, 3, 3, 3))); // the same slot again
            EXPECT_EQ(file.RecordCount(), 2);
        }
        const std::vector<uint8_t> bytes = memory->Bytes();
        ASSERT_EQ(bytes.size(), c.closedLength);
        // Closing still rewrites the header, which lies far below the limit. Its last index and
        // its count name record 2, not the one that failed.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), expectedHeader(1, 2, 2));
        TFeatureFileReader reader;
        // The reader has to accept the 702-byte file as well: record 2 is complete although its
        // slot is not.
        ASSERT_TRUE(reader.OpenMemory(bytes)) << reader.ErrorText();
        TFeatureRecord last;
        ASSERT_TRUE(reader.ReadRecord(2, last));
        EXPECT_EQ(last.Time, 20);
    }
}

// In blocks, records reach the file only with their block, and no header counts one before.
TEST_F(FeatureFileTest, BlockedRecordsReachTheFileWithTheirBlockOrAHeader)
{
    auto memory = std::make_shared<TMemoryFileIO>();
    {
        TFeatureFile file("mem.trf", memory);
        file.SetBlockRecords(3);
        ASSERT_TRUE(file.CreateFile(twoFeatures()));
        for (int32_t n = 1; n <= 3; ++n)
            ASSERT_TRUE(file.AppendRecord(record(1, n, n, 1, 1)));
        // A full block is not written by the append that fills it but by the next one.
        EXPECT_EQ(memory->Bytes(), expectedHeader(0, 0, 0)); // all three still in the block
        ASSERT_TRUE(file.AppendRecord(record(1, 4, 4, 1, 1)));
        // Record 3 starts at 512 + 82 * 3 = 758, and the file ends after its 26 bytes.
        EXPECT_EQ(memory->Bytes().size(), 758u + 26u); // the full block went out, the fourth waits
        ASSERT_TRUE(file.AppendRecord(record(1, 5, 5, 1, 1)));
        // The header write first sends out the waiting records 4 and 5. In the other order a
        // reader could find a count of 5 with only three records on disk.
        ASSERT_TRUE(file.WriteHeader());
        EXPECT_TRUE(file.HeaderCurrent());
        std::vector<uint8_t> bytes = memory->Bytes();
        // Record 5 starts at 512 + 82 * 5 = 922.
        ASSERT_EQ(bytes.size(), 922u + 26u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), expectedHeader(0, 5, 5));
        ASSERT_TRUE(file.AppendRecord(record(1, 6, 6, 1, 1)));
        // The count includes a record that still waits in its block, so it can be ahead of the
        // file.
        EXPECT_EQ(file.RecordCount(), 6);
    }
    // Closing writes the last block; the slots between records are the zeros a slot has.
    std::vector<uint8_t> expected = expectedHeader(1, 6, 6);
    expected.resize(594, 0);
    for (int n = 1; n <= 6; ++n) {
        const std::vector<uint8_t> slot = expectedSlot(1, n, n, 1, 1);
        expected.insert(expected.end(), slot.begin(), slot.end());
    }
    EXPECT_EQ(memory->Bytes(), expected);
}

// A block that the disk cannot take keeps its complete records, counts only them, and makes the
// caller name the first lost record; nothing is appended after it.
TEST_F(FeatureFileTest, BlockThatCannotBeWrittenKeepsItsCompleteRecords)
{
    struct TCase {
        int64_t maxLength;
        // Since a full block leaves with the next append, the seventh append writes records 4 to 6
        // and the fourth writes records 1 to 3. Five appends leave records 4 and 5 waiting for the
        // header.
        int32_t appends;    // the last of them fills the second block, unless the header finds it
        bool failsAtHeader; // found by the header write rather than by a full block
        int32_t kept;
        // The file is cut back to the start of the first incomplete record: a limit of 932 cuts
        // record 5 at 922, one of 850 cuts record 4 at 840, and one of 600 cuts record 1 at 594.
        size_t closedLength;
    };
    // Record 5 lies at 922 ... 947, record 4 at 840 ... 865; blocks of three records.
    for (const TCase c : {TCase{932, 7, false, 4, 922}, TCase{930, 5, true, 4, 922}, TCase{850, 7, false, 3, 840},
                          TCase{600, 4, false, 0, 594}}) {
        SCOPED_TRACE(c.maxLength);
        auto memory = std::make_shared<TMemoryFileIO>();
        memory->SetMaxLength(c.maxLength);
        {
            TFeatureFile file("mem.trf", memory);
            file.SetBlockRecords(3);
            ASSERT_TRUE(file.CreateFile(twoFeatures()));
            bool failed = false;
            for (int32_t n = 1; n <= c.appends && !failed; ++n)
                failed = !file.AppendRecord(record(1, n * 10, n, 1, 1));
            if (c.failsAtHeader) {
                EXPECT_FALSE(failed);
                EXPECT_FALSE(file.WriteHeader());
            } else {
                EXPECT_TRUE(failed);
            }
            EXPECT_EQ(file.ErrorCode(), feWriteError);
            // The count falls here: with the limit of 932 six records had been accepted, but only
            // four of them are complete in the file.
            EXPECT_EQ(file.RecordCount(), c.kept); // "Could not write set kept + 1"
            // A further record would take the place of a lost one and hide the gap, so the file
            // refuses it and the count stays.
            EXPECT_FALSE(file.AppendRecord(record(1, 99, 99, 1, 1)));
            EXPECT_EQ(file.RecordCount(), c.kept);
        }
        const std::vector<uint8_t> bytes = memory->Bytes();
        EXPECT_EQ(bytes.size(), c.closedLength);
        // Record n carries the index n, so the number kept is also the last index. With nothing
        // kept both fields are 0.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), expectedHeader(1, c.kept, c.kept));
        TFeatureFileReader reader;
        ASSERT_TRUE(reader.OpenMemory(bytes)) << reader.ErrorText();
        for (int32_t n = 1; n <= c.kept; ++n) {
            TFeatureRecord r;
            ASSERT_TRUE(reader.ReadRecord(n, r));
            EXPECT_EQ(r.Time, n * 10);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reader

std::vector<uint8_t> builtFile(int32_t counted, int present, uint8_t closed)
{
    // The count in the header is set apart from the records present, so that a file can hold more
    // records than it admits to.
    std::vector<uint8_t> bytes = expectedHeader(closed, present ? present * 10 : 0, counted);
    bytes.resize(594, 0);
    for (int n = 1; n <= present; ++n) {
        // Halves and doubles of small integers are exact as floats, which lets the tests compare
        // with ==; record 2 holds 1.0 and 4.0.
        auto slot = expectedSlot(uint8_t(n), n * 1000LL, n * 10, float(n) / 2, float(n) * 2);
        bytes.insert(bytes.end(), slot.begin(), slot.end());
    }
    // 56 is 82 - 26, the padding of the last slot: three records end at 784 instead of 840.
    if (closed == 0 && present > 0)
        bytes.resize(bytes.size() - 56); // a growing file ends after its last record
    return bytes;
}

TEST(FeatureFileReaderTest, ReadsWhatTheHeaderCountsOfAFileByteByByte)
{
    TFeatureFileReader reader;
    // Being written: three records present, the header counts two of them.
    const std::vector<uint8_t> growing = builtFile(2, 3, 0);
    ASSERT_TRUE(reader.OpenMemory(growing)) << reader.ErrorText();
    EXPECT_EQ(reader.Header().Version, 256);
    EXPECT_EQ(reader.Header().RecordSize, 26);
    EXPECT_EQ(reader.Header().FeatureCount, 2);
    EXPECT_EQ(reader.Header().FeatureCodes[0], 90);
    EXPECT_EQ(reader.Header().FeatureCodes[1], 91);
    EXPECT_EQ(reader.Header().Closed, 0);
    // RecordCount is what the header says, RecordsPresent what the length of the file allows.
    // Reading is bound to the first, because the writer may not have finished what lies beyond it.
    EXPECT_EQ(reader.RecordCount(), 2);
    EXPECT_EQ(reader.RecordsPresent(), 3);
    std::vector<TFeatureRecord> records;
    // Records are numbered from 1, since slot 0 holds none; records[1] is therefore record 2.
    ASSERT_TRUE(reader.ReadRecords(1, 2, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Channel, 2);
    EXPECT_EQ(records[1].Time, 2000);
    EXPECT_EQ(records[1].TRIndex, 20);
    EXPECT_EQ(records[1].FeatureCount, 2);
    EXPECT_EQ(records[1].Features[0], 1.0f);
    EXPECT_EQ(records[1].Features[1], 4.0f);
    TFeatureRecord r;
    EXPECT_FALSE(reader.ReadRecord(3, r)); // present, but not counted yet
    EXPECT_FALSE(reader.ReadRecord(0, r));
    EXPECT_FALSE(reader.ErrorText().empty());

    // Closed: exactly one empty slot after the last record.
    const std::vector<uint8_t> closed = builtFile(3, 3, 1);
    // The same reader is opened again, so nothing of the growing file may remain in it.
    ASSERT_TRUE(reader.OpenMemory(closed));
    EXPECT_EQ(reader.DataSize(), 840u);
    // The length a closed file with this count must have: 512 + 82 * (3 + 1) = 840. Comparing it
    // with DataSize tells whether the file was closed in full.
    EXPECT_EQ(reader.ClosedSize(), 840u);
    ASSERT_TRUE(reader.ReadRecord(3, r));
    EXPECT_EQ(r.TRIndex, 30);
}

TEST(FeatureFileReaderTest, DamagedHeadersAreRejectedWithAReason)
{
    struct TCase {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *reason;
    };
    // The bytes damaged are parts of larger fields. Byte 129 is the high byte of the version, and
    // 2 * 256 = 512. Byte 157 is the top byte of the count, so 0x80 there with the count of 2
    // gives -2147483648 + 2. A feature count of 17 also contradicts the record size, yet the count
    // has to be the reason given. Record 2 ends at 702, so 701 bytes hold only one.
    const TCase cases[] = {
        {"empty", [](auto &b) { b.clear(); }, "shorter than its 512-byte header"},
        {"header cut", [](auto &b) { b.resize(511); }, "shorter than its 512-byte header"},
        {"signature", [](auto &b) { b[40] = 0; }, "no feature file signature"},
        {"version", [](auto &b) { b[129] = 2; }, "unsupported feature file version 512"},
        {"feature count", [](auto &b) { b[132] = 17; }, "invalid feature count 17"},
        {"record size", [](auto &b) { b[130] = 30; }, "record size 30 does not match 2 features"},
        {"closed mark", [](auto &b) { b[133] = 2; }, "invalid closed mark 2"},
        {"negative count", [](auto &b) { b[157] = 0x80; }, "invalid record count -2147483646"},
        {"count beyond data", [](auto &b) { b[154] = 4; }, "counts 4 records, but the file holds only 3"},
        {"counted record cut", [](auto &b) { b.resize(676 + 25); }, "counts 2 records, but the file holds only 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh valid file, so the one change is the only cause of the
        // refusal.
        std::vector<uint8_t> bytes = builtFile(2, 3, 0);
        c.damage(bytes);
        TFeatureFileReader reader;
        EXPECT_FALSE(reader.OpenMemory(bytes));
        EXPECT_NE(reader.ErrorText().find(c.reason), std::string::npos) << reader.ErrorText();
    }
}

TEST(FeatureFileReaderTest, MissingFileGivesTheFileLayerMessage)
{
    TFeatureFileReader reader;
    EXPECT_FALSE(reader.Open("/nonexistent/x.trf"));
    EXPECT_EQ(reader.ErrorText(), "File /nonexistent/x.trf : File not found!");
}
} // namespace
