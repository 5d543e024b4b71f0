/*
 * Checks the Toska flavour: where sets and samples lie, how gain and clock turn into scale and
 * normalized time, which headers are accepted, and what a writer produces. Most tests patch single
 * fields of a byte image and read it back through a memory source; the last one uses a real file
 * to get past 4 GB. The small images have no extra area, so set 1 starts right after the 1024-byte
 * header and its samples 128 bytes later.
 */
#include "trfile/trtoska.h"

#include <gtest/gtest.h>

#include <cmath>

#include "trfile/tests/fixtures.h"

namespace {

TEST(TTRFileToska, DefaultLayoutAndFields)
{
    TBytes b = ToskaFile(2);
    // Set 1 follows the header and the extra area: 1024 + 36864 = 37888. Set 2 comes one record of
    // 128 + 4096 bytes later, at 42112.
    EXPECT_EQ(ToskaSetAt(1), 37888);
    EXPECT_EQ(ToskaSetAt(2), 42112);
    const size_t at = size_t(ToskaSetAt(2));
    // The values need the full width of their fields: 513 does not fit in one byte, nor 2^40 in 32
    // bits.
    b.U16(at + 2, 513).U8(at + 5, 0x80).I64(at + 8, int64_t(1) << 40).I32(at + 16, 4711).I32(at + 20, 300);
    b.U16(at + 26, 32767).F32(at + 32, 0.0f);
    b.U16(at + 128, 0x1234).U16(at + 128 + 2 * 5, uint16_t(-5));
    b.Grow(size_t(ToskaSetAt(3)));
    b.I32(368, 9);

    TTRFileToska reader("t.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    EXPECT_TRUE(reader.HeaderValid());
    EXPECT_EQ(reader.SetCount(), 2);
    EXPECT_EQ(reader.MaxSetCount(), 9);
    // 2044 samples take 4088 bytes of the 4096-byte page, so the distance between sets must come
    // from the page size, not from the sample count.
    EXPECT_EQ(reader.SamplesPerSet(), 2044);
    EXPECT_EQ(reader.PageSize(), 4096);
    EXPECT_EQ(reader.SetRecordSize(), 4224);
    EXPECT_EQ(reader.SampleRate(), 10000000);
    EXPECT_EQ(reader.TimeBase(), 10000000);
    EXPECT_EQ(reader.TicksPerSample(), 1);
    EXPECT_EQ(reader.FileKind(), 2);
    ASSERT_TRUE(reader.SeekSample(1, 3));
    EXPECT_EQ(reader.File().Position(), 38016 + 6);

    int16_t samples[6] = {};
    // No ReadSetHeader comes before this: ReadSamples has to load the header of set 2 itself for
    // the field checks below to hold.
    ASSERT_TRUE(reader.ReadSamples(2, 0, samples, 6));
    EXPECT_EQ(samples[0], 0x1234);
    EXPECT_EQ(samples[5], -5);
    EXPECT_EQ(reader.Channel(), 513);
    EXPECT_TRUE(reader.LimitFlag());
    EXPECT_EQ(reader.TimeStamp(), int64_t(1) << 40);
    EXPECT_EQ(reader.TRIndex(), 4711);
    EXPECT_EQ(reader.PreTriggerSamples(), 300);
    // At 0 dB the step is 10000 / 65536, which a float holds exactly. The limits are therefore
    // -5000 and just under 5000, not symmetric.
    EXPECT_EQ(reader.Scale(), 0.152587890625f);
    EXPECT_EQ(reader.SampleOffset(), 0.0f);
    EXPECT_EQ(reader.UpperLimit(), float(32767 * 0.152587890625));
    EXPECT_EQ(reader.LowerLimit(), float(-32768 * 0.152587890625));
}

// The scale is 0.152587890625 / 10^(gain / 20), so 20 dB divides by 10. Where no finite, usable
// float results, it falls back to 1. At -800 dB the power is 1e-40 and the quotient about 1.5e39,
// above the float maximum of about 3.4e38.
TEST(TTRFileToska, ScaleFromGain)
{
    const struct {
        float gain;
        float scale;
    } cases[] = {
        {0.0f, 0.152587890625f},
        {20.0f, float(0.152587890625 / 10.0)},
        {-6.0f, float(0.152587890625 / std::pow(10.0, -0.3))},
        {1e30f, 1.0f},          // the power overflows
        {-1e30f, 1.0f},         // the power vanishes
        {std::nanf(""), 1.0f},  // no value at all
        {-800.0f, 1.0f},        // finite power, quotient beyond single precision
    };
    for (const auto &c : cases) {
        TBytes b = ToskaFile(1, 4, 8, 0);
        b.F32(1024 + 32, c.gain).Grow(1024 + 136);
        TTRFileToska reader("t.tra", b.Source());
        ASSERT_TRUE(reader.OpenForRead());
        ASSERT_TRUE(reader.ReadSetHeader(1));
        EXPECT_EQ(reader.Scale(), c.scale) << c.gain;
    }

    // One reader walking sets of these gains forth and back: each set gets its own scale, also
    // when the set before had another gain or the same.
    const int32_t count = int32_t(std::size(cases));
    TBytes walk = ToskaFile(2 * count, 4, 8, 0);
    for (int32_t n = 1; n <= 2 * count; ++n) {
        // With seven cases, sets 1 to 7 take cases 0 to 6 and sets 8 to 14 take them back from 6
        // to 0. Sets 7 and 8 thus share a gain, and the other neighbours differ.
        const auto &c = cases[n <= count ? n - 1 : 2 * count - n];
        walk.F32(size_t(ToskaSetAt(n, 8, 0)) + 32, c.gain);
    }
    walk.Grow(size_t(ToskaSetAt(2 * count, 8, 0)) + 136);
    TTRFileToska reader("walk.tra", walk.Source());
    ASSERT_TRUE(reader.OpenForRead());
    for (int32_t n = 1; n <= 2 * count; ++n) {
        const auto &c = cases[n <= count ? n - 1 : 2 * count - n];
        // The sets must be read in order with this one reader, or a scale wrongly kept from the
        // previous set would go unnoticed.
        ASSERT_TRUE(reader.ReadSetHeader(n));
        EXPECT_EQ(reader.Scale(), c.scale) << "set " << n << ", gain " << c.gain;
    }
}

TEST(TTRFileToska, TimeBaseAndNormalizedTime)
{
    // The stamp is converted to ticks of 10 MHz, with ties rounded to even: at 8 MHz, 8 becomes 8
    // * 1.25 = 10. A clock of 0 counts as 10 MHz. For 2^60 the result fits, but multiplying by ten
    // million first would overflow 64 bits.
    const struct {
        int32_t clock;
        int64_t stamp;
        int32_t timeBase;
        int64_t normalized;
    } cases[] = {
        {0, 12345, 10000000, 12345},     {10000000, 8, 10000000, 8}, {8000000, 8, 8000000, 10},
        {8000000, 2, 8000000, 2},        // 2.5 to even
        {8000000, 6, 8000000, 8},        // 7.5 to even
        {8000000, 3, 8000000, 4},        // 3.75
        {8000000, 1, 8000000, 1},        // 1.25
        {8000000, -2, 8000000, -2},      // -2.5 to even
        {8000000, -6, 8000000, -8},      // -7.5 to even
        {8000000, int64_t(1) << 60, 8000000, (int64_t(1) << 60) + (int64_t(1) << 58)},
        {8000000, INT64_MAX, 8000000, INT64_MAX}, // would not fit: left as it is
        {8000000, INT64_MIN, 8000000, INT64_MIN},
    };
    for (const auto &c : cases) {
        TBytes b = ToskaFile(1, 4, 8, 0);
        b.I32(360, c.clock).I64(1024 + 8, c.stamp).Grow(1024 + 136);
        TTRFileToska reader("t.tra", b.Source());
        ASSERT_TRUE(reader.OpenForRead());
        ASSERT_TRUE(reader.ReadSetHeader(1));
        EXPECT_EQ(reader.TimeBase(), c.timeBase);
        EXPECT_EQ(reader.NormalizedTime(), c.normalized) << c.stamp;
    }
}

// OpenForRead and HeaderValid answer different questions, and neither implies the other: version
// 255 is valid but does not open, while 64 at offset 330 opens but is not valid.
TEST(TTRFileToska, HeaderChecks)
{
    // Version 255 is a valid header but not a readable one; 257 is neither.
    TBytes old = ToskaFile(0);
    old.U16(320, 255);
    TTRFileToska reader("t.tra", old.Source());
    EXPECT_FALSE(reader.OpenForRead());
    EXPECT_TRUE(reader.HeaderValid());
    EXPECT_EQ(reader.SetCount(), 0);

    TBytes newer = ToskaFile(3);
    newer.U16(320, 257);
    TTRFileToska reader2("t.tra", newer.Source());
    EXPECT_FALSE(reader2.OpenForRead());
    EXPECT_FALSE(reader2.HeaderValid());
    EXPECT_EQ(reader2.SetCount(), 3); // the bytes read stay in the copy

    TBytes wrongSetHeader = ToskaFile(0);
    wrongSetHeader.U16(330, 64);
    TTRFileToska reader3("t.tra", wrongSetHeader.Source());
    EXPECT_TRUE(reader3.OpenForRead());
    EXPECT_FALSE(reader3.HeaderValid());

    TBytes unterminated = ToskaFile(0);
    // Byte 33 is the zero that ends the 34-byte signature; the text before it is unchanged.
    unterminated.U8(33, 'x');
    TTRFileToska reader4("t.tra", unterminated.Source());
    EXPECT_FALSE(reader4.OpenForRead());
}

TEST(TTRFileToska, ZeroSampleWidthFieldStillAdvancesSamples)
{
    TBytes b = ToskaFile(1, 4, 8, 0);
    b.U8(340, 0).U16(1024 + 128, 11).U16(1024 + 130, 22).Grow(1024 + 136);
    TTRFileToska reader("t.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    int16_t samples[2] = {};
    // Sample 1 lies two bytes after sample 0 although the width field says 0. A step of zero bytes
    // would return 11.
    ASSERT_TRUE(reader.ReadSamples(1, 1, samples, 1));
    EXPECT_EQ(samples[0], 22);
}

TEST(TTRFileToska, WriterAndGrowth)
{
    // Writer and reader share these bytes, as two programs would share a file.
    auto source = std::make_shared<TMemoryFileIO>();
    TTRFileToska writer("w.tra", source);
    writer.InitFileHeader();
    writer.SetExtraAreaSize(0);
    writer.SetSamplesPerSet(4);
    writer.SetPageSize(8);
    ASSERT_TRUE(writer.CreateNew());
    // Unlike the Mira writer, this one stays open after creating, so the writes below need no
    // Open.
    EXPECT_TRUE(writer.File().IsOpen());
    EXPECT_EQ(source->Bytes(), ToskaFile(0, 4, 8, 0).Data); // the header as the table lays it out

    TTRFileToska reader("w.tra", source);
    ASSERT_TRUE(reader.OpenForRead());
    EXPECT_EQ(reader.SetCount(), 0);

    writer.SetSetCount(1);
    writer.SetTRIndex(5);
    writer.SetChannel(2);
    ASSERT_TRUE(writer.WriteSetHeader(1));
    const int16_t samples[4] = {1, 2, 3, 4};
    ASSERT_TRUE(writer.WriteSamples(1, 0, samples, 4));
    // Written last, so that the count in the file goes up only once the set it covers is complete.
    ASSERT_TRUE(writer.WriteFileHeader());

    // The reader sees the new set only after it re-reads the header.
    EXPECT_EQ(reader.SetCount(), 0);
    // The bytes of set 1 are there already, but the reader goes by the count in its own copy of
    // the header.
    EXPECT_FALSE(reader.ReadSetHeader(1));
    ASSERT_TRUE(reader.ReadFileHeader());
    EXPECT_EQ(reader.SetCount(), 1);
    ASSERT_TRUE(reader.ReadSetHeader(1));
    EXPECT_EQ(reader.TRIndex(), 5);
    EXPECT_EQ(reader.Channel(), 2);
}

TEST(TTRFileToska, SetBeyondFourGigabytesOnSparseFile)
{
    TTempDir dir;
    const std::string path = dir.File("big.tra");
    TTRFileToska writer(path);
    writer.InitFileHeader();
    // 2^20 bytes per page put set 5000 about 5.24e9 bytes into the file, where an offset cut to 32
    // bits would land elsewhere. 2^19 samples fill the page exactly.
    writer.SetPageSize(1 << 20);
    writer.SetSamplesPerSet(1 << 19);
    writer.SetSetCount(5000);
    ASSERT_TRUE(writer.CreateNew());
    writer.SetTRIndex(123456);
    const int16_t last[2] = {-7, 7};
    // Just the header and the last two samples of the last set are written; the gap before them
    // takes no space where the file system supports holes. A failed write is put down to the disk
    // and skips the test.
    if (!writer.WriteSetHeader(5000) || !writer.WriteSamples(5000, (1 << 19) - 2, last, 2))
        GTEST_SKIP() << "the temporary folder holds no file this large";

    TTRFileToska reader(path);
    ASSERT_TRUE(reader.OpenForRead());
    int16_t back[2] = {};
    ASSERT_TRUE(reader.ReadSamples(5000, (1 << 19) - 2, back, 2));
    EXPECT_GT(reader.File().Position(), int64_t(1) << 32);
    EXPECT_EQ(reader.TRIndex(), 123456);
    EXPECT_EQ(back[0], -7);
    EXPECT_EQ(back[1], 7);
}

} // namespace
