// The flavour-independent services: sample reads and their bounds, time text, ASCII export and
// the search by TR index.
#include "trfile/trbasic.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "trfile/tests/fixtures.h"
#include "trfile/trmira.h"
#include "trfile/trtoska.h"

namespace {

// A small Toska file: no extra area, pages of 8 bytes (4 samples), samplesPerSet as given.
// Set n has TR index trIndex(n) and samples n*10 + k.
TBytes SmallToska(int32_t sets, int32_t samplesPerSet, int32_t (*trIndex)(int32_t) = nullptr, int32_t page = 8)
{
    TBytes b = ToskaFile(sets, samplesPerSet, page, 0);
    for (int32_t n = 1; n <= sets; ++n) {
        const size_t at = size_t(ToskaSetAt(n, page, 0));
        b.I32(at + 16, trIndex ? trIndex(n) : n).U16(at + 2, uint16_t(n));
        for (int32_t k = 0; k < page / 2; ++k)
            b.U16(at + 128 + size_t(2 * k), uint16_t(n * 10 + k));
        b.Grow(at + 128 + size_t(page));
    }
    return b;
}

TEST(TTRBasicFile, ReadSamplesBounds)
{
    // Samples per set 3, page 4 samples; a third set's bytes exist but the header counts 2 sets.
    TBytes b = SmallToska(3, 3);
    b.I32(332, 2);
    TTRFileToska reader("t.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    const struct {
        int32_t set, first, count;
        bool ok;
    } cases[] = {
        {1, 0, 4, true},   // ends beyond SamplesPerSet but inside the page
        {1, 1, 4, false},  // last sample beyond the page although the bytes exist
        {1, -1, 1, false}, {1, 0, -1, false}, {0, 0, 1, false}, {-1, 0, 1, false}, {3, 0, 1, false},
        {2, 0, 0, true},   // count 0 on a valid set
        {2, 3, 1, true},
    };
    for (const auto &c : cases) {
        int16_t buffer[8] = {};
        EXPECT_EQ(reader.ReadSamples(c.set, c.first, buffer, c.count), c.ok)
            << c.set << " " << c.first << " " << c.count;
        // The same bounds and samples when the header was loaded first and is not read again.
        int16_t loaded[8] = {};
        if (reader.ReadSetHeader(c.set))
            EXPECT_EQ(reader.ReadSamplesOfLoadedSet(c.set, c.first, loaded, c.count), c.ok)
                << c.set << " " << c.first << " " << c.count;
        else
            EXPECT_FALSE(reader.ReadSamplesOfLoadedSet(c.set, c.first, loaded, c.count));
        EXPECT_TRUE(std::equal(std::begin(buffer), std::end(buffer), std::begin(loaded)));
    }
    int16_t sample = 0;
    ASSERT_TRUE(reader.ReadSamples(1, 3, &sample, 1));
    EXPECT_EQ(sample, 13);
    ASSERT_TRUE(reader.ReadSamples(2, 0, &sample, 0));
    EXPECT_EQ(reader.TRIndex(), 2); // count 0 still loads the set header
    for (int32_t n : {0, -1, 3}) {
        TStringList lines;
        EXPECT_FALSE(reader.ReadSetHeader(n));
        EXPECT_FALSE(reader.SetInfoToStrings(n, lines));
        EXPECT_FALSE(reader.SetDataToStrings(n, lines));
        EXPECT_TRUE(lines.empty());
    }
}

class TToskaWithClock : public TTRFileToska {
public:
    TToskaWithClock(std::shared_ptr<TFileIO> source, int32_t clock) : TTRFileToska("t.tra", source), FClock(clock) {}
    int32_t TimeBase() const override { return FClock; }

private:
    int32_t FClock;
};

TEST(TTRBasicFile, TimeText)
{
    const struct {
        int32_t clock;
        int64_t stamp;
        const char *text;
    } cases[] = {
        {10000000, 36615000000, "  0  1:01:01 500.0000"},
        {10000000, 0, "  0  0:00:00   0.0000"},
        {5000000, 5000000LL * 86400 * 3 + 5000000LL * 59 + 1, "  3  0:00:59   0.0002"},
        {1, 86400LL * 1234 + 3600 * 23 + 60 * 59 + 59, "1234 23:59:59   0.0000"},
        {0, 12345, " XX XX:XX:XX XXX.XXXX"},
    };
    for (const auto &c : cases) {
        TBytes b = ToskaFile(1, 4, 8, 0);
        b.I64(1024 + 8, c.stamp).Grow(1024 + 136);
        TToskaWithClock reader(b.Source(), c.clock);
        ASSERT_TRUE(reader.OpenForRead());
        ASSERT_TRUE(reader.ReadSetHeader(1));
        EXPECT_EQ(reader.TimeText(), c.text) << c.stamp;
    }
}

TEST(TTRBasicFile, SampleValueFormat)
{
    const struct {
        float value;
        const char *text;
    } cases[] = {
        {1.5f, "+150000e-05"},         {-0.0244f, "-244000e-07"},      {0.0f, "+000000e+00"},
        {-0.0f, "+000000e+00"},        {0.00305f, "+305000e-08"},      {123456789.0f, "+123457e+03"},
        {-32768.0f, "-327680e-01"},    {1e-30f, "+100000e-35"},        {999999.5f, "+100000e+01"},
        {7.0f, "+700000e-05"},         {1234565.0f, "+123457e+01"},    {-1234565.0f, "-123457e+01"},
        {16777215.0f, "+167772e+02"},  {3.4028235e38f, "+340282e+33"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatSampleValue(c.value), c.text) << c.value;
}

TEST(TTRBasicFile, AsciiExportOfAMiraSet)
{
    // Two sets of three samples, gain index 0 (Scale 0.0122), offset 0.5.
    TBytes b = MiraFile(2, 6, 4);
    const size_t at = size_t(MiraSetAt(2, 6));
    b.U8(at, 3).U16(at + 2, 1).I64(at + 4, 5000000LL * 3661 + 2500000).I32(at + 12, 42);
    b.U16(at + 32, 0).U16(at + 34, uint16_t(-1)).U16(at + 36, 100);
    TTRFileMira reader("/data/test.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    TStringList fileInfo, setInfo, data;
    ASSERT_TRUE(reader.FileInfoToStrings(fileInfo));
    ASSERT_TRUE(reader.SetInfoToStrings(2, setInfo));
    ASSERT_TRUE(reader.SetDataToStrings(2, data));
    EXPECT_EQ(fileInfo, (TStringList{"[FILEINFO]", "File: /data/test.tra", "SampleRate[Hz]: 1250000", "SetsOnFile: 2",
                                     "Samples: 3"}));
    EXPECT_EQ(setInfo, (TStringList{"[SETINFO]", "Set: 2", "Index: 42", "Time:   0  1:01:01 500.0000", "Channel: 3",
                                    "PreTriggerSamples: 1", "DataUnit: [mV]"}));
    // (0 + 0.5) * 0.0122, (-1 + 0.5) * 0.0122, (100 + 0.5) * 0.0122 in single precision
    EXPECT_EQ(data, (TStringList{"[DATA]", "+610000e-08", "-610000e-08", "+122610e-05", "[ENDDATA]"}));
}

TEST(TTRBasicFile, AsciiExportEdges)
{
    // No samples: the data block is empty.
    TBytes empty = SmallToska(1, 0);
    TTRFileToska reader("t.tra", empty.Source());
    ASSERT_TRUE(reader.OpenForRead());
    TStringList data;
    EXPECT_TRUE(reader.SetDataToStrings(1, data));
    EXPECT_EQ(data, (TStringList{"[DATA]", "[ENDDATA]"}));

    // 300 samples per set but the file ends after 256 of them: the first block is kept.
    TBytes cut = SmallToska(1, 300, nullptr, 600);
    cut.Data.resize(size_t(ToskaSetAt(1, 600, 0)) + 128 + 2 * 256 + 10);
    TTRFileToska reader2("t.tra", cut.Source());
    ASSERT_TRUE(reader2.OpenForRead());
    EXPECT_FALSE(reader2.SetDataToStrings(1, data));
    ASSERT_EQ(data.size(), 1u + 256 + 1);
    EXPECT_EQ(data.front(), "[DATA]");
    EXPECT_EQ(data.back(), "[ENDDATA]");

    // A file header that cannot be read any more leaves the list empty.
    auto source = SmallToska(1, 4).Source();
    TTRFileToska reader3("t.tra", source);
    ASSERT_TRUE(reader3.OpenForRead());
    int error = 0;
    source->Resize(100, error);
    TStringList info{"old"};
    EXPECT_FALSE(reader3.FileInfoToStrings(info));
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(reader3.SetCount(), 0);
}

// Counts the reads that reach the bytes, to see the number of probes of the bisection.
class TCountingIO : public TMemoryFileIO {
public:
    using TMemoryFileIO::TMemoryFileIO;
    int64_t ReadAt(void *buffer, size_t count, int64_t position, int &error) override
    {
        ++Reads;
        return TMemoryFileIO::ReadAt(buffer, count, position, error);
    }
    int Reads = 0;
};

TEST(TTRBasicFile, FindSetByTRIndex)
{
    // 100 sets with TR indices 3n + (n > 50 ? 7 : 0): rising with gaps.
    auto index = [](int32_t n) { return 3 * n + (n > 50 ? 7 : 0); };
    TBytes b = SmallToska(100, 4, +[](int32_t n) { return 3 * n + (n > 50 ? 7 : 0); });
    auto source = std::make_shared<TCountingIO>(b.Data);
    TTRFileToska reader("t.tra", source);
    ASSERT_TRUE(reader.OpenForRead());
    for (int32_t n : {1, 2, 37, 50, 51, 52, 99, 100}) {
        int32_t found = -1;
        EXPECT_TRUE(reader.FindSetByTRIndex(index(n), found)) << n;
        EXPECT_EQ(found, n);
        EXPECT_EQ(reader.TRIndex(), index(n));
    }
    for (int32_t missing : {0, 4, 155, 1000}) {
        int32_t found = -1;
        source->Reads = 0;
        EXPECT_FALSE(reader.FindSetByTRIndex(missing, found)) << missing;
        EXPECT_EQ(found, 0);
        EXPECT_EQ(source->Reads, 8) << missing; // 8 probes for 100 sets
    }

    TBytes one = SmallToska(1, 4, +[](int32_t) { return 77; });
    TTRFileToska single("t.tra", one.Source());
    ASSERT_TRUE(single.OpenForRead());
    int32_t found = -1;
    EXPECT_TRUE(single.FindSetByTRIndex(77, found));
    EXPECT_EQ(found, 1);

    TBytes none = SmallToska(0, 4);
    TTRFileToska empty("t.tra", none.Source());
    ASSERT_TRUE(empty.OpenForRead());
    found = -1;
    EXPECT_FALSE(empty.FindSetByTRIndex(1, found));
    EXPECT_EQ(found, -1); // a failed read leaves it alone
}

} // namespace
