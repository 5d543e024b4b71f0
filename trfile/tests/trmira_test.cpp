/*
 * Checks the Mira flavour of a transient file against bytes laid out by hand, in memory. The
 * reading tests hand a byte image to a reader and compare positions, decoded fields and scaled
 * values with fixed numbers; the last test inspects the bytes a writer leaves behind. Per-set
 * values such as TRIndex or Scale belong to the set that ReadSetHeader or ReadSamples loaded last.
 */
#include "trfile/trmira.h"

#include <gtest/gtest.h>

#include "trfile/tests/fixtures.h"

namespace {

// Ten sets of D = 4096; set n carries TR index 100 + n and its first sample is n.
TBytes TenSets(int32_t dataBytes = 4096)
{
    TBytes b = MiraFile(10, dataBytes);
    for (int32_t n = 1; n <= 10; ++n) {
        const size_t at = size_t(MiraSetAt(n, dataBytes));
        // The values derive from n, so a read from the wrong set shows at once: set 3 holds
        // channel 3, pre-trigger 203, time stamp 3000 and TR index 103.
        b.U8(at + 0, uint8_t(n)).U16(at + 2, uint16_t(200 + n)).I64(at + 4, 1000 * n).I32(at + 12, 100 + n);
        b.U16(at + 32, uint16_t(n));
        // Just one sample is written per set; without this the last set would end inside its page.
        b.Grow(at + 32 + size_t(dataBytes));
    }
    return b;
}

TEST(TTRFileMira, LayoutOfSetsAndSamples)
{
    TBytes b = TenSets();
    // 256 bytes of file header plus two sets of 32 + 4096 bytes: 256 + 2 * 4128 = 8512.
    EXPECT_EQ(MiraSetAt(3, 4096), 8512);
    TTRFileMira reader("m.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    EXPECT_TRUE(reader.HeaderValid());
    EXPECT_EQ(reader.SetCount(), 10);
    EXPECT_EQ(reader.MaxSetCount(), 10);
    EXPECT_EQ(reader.SamplesPerSet(), 2048);
    EXPECT_EQ(reader.PageSize(), 4096);
    EXPECT_EQ(reader.SetRecordSize(), 4128);
    EXPECT_EQ(reader.FileKind(), 1);
    EXPECT_EQ(reader.DataUnit(), "mV");
    ASSERT_TRUE(reader.SeekSet(3));
    EXPECT_EQ(reader.File().Position(), 8512);
    ASSERT_TRUE(reader.SeekSample(3, 0));
    EXPECT_EQ(reader.File().Position(), 8544);

    ASSERT_TRUE(reader.ReadSetHeader(3));
    EXPECT_EQ(reader.Channel(), 3);
    EXPECT_EQ(reader.PreTriggerSamples(), 203);
    EXPECT_EQ(reader.TimeStamp(), 3000);
    EXPECT_EQ(reader.NormalizedTime(), 3000);
    EXPECT_EQ(reader.TRIndex(), 103);
    int16_t sample = 0;
    ASSERT_TRUE(reader.ReadSamples(10, 0, &sample, 1));
    EXPECT_EQ(sample, 10);
    EXPECT_EQ(reader.TRIndex(), 110); // ReadSamples made set 10 current
}

// 4097 bytes hold 2048 whole 16-bit samples, so PageSize reports 4096, yet the sets lie 32 + 4097
// = 4129 bytes apart. Stepping by the rounded size would miss set 7 by six bytes.
TEST(TTRFileMira, OddDataBytesKeepTheSetDistance)
{
    TBytes b = TenSets(4097);
    TTRFileMira reader("m.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    EXPECT_EQ(reader.SamplesPerSet(), 2048);
    EXPECT_EQ(reader.PageSize(), 4096);
    EXPECT_EQ(reader.SetDistance(), 4129);
    ASSERT_TRUE(reader.ReadSetHeader(2));
    EXPECT_EQ(reader.TRIndex(), 102); // found at 256 + 4129
    int16_t sample = 0;
    ASSERT_TRUE(reader.ReadSamples(7, 0, &sample, 1));
    EXPECT_EQ(sample, 7);
}

TEST(TTRFileMira, RatesScaleAndLimits)
{
    // The rate is 5000000 over the divisor, cut to an integer: divisor 3 gives 1666666. Divisor 0
    // must give 0, not a division by zero.
    struct Case {
        uint8_t divisor;
        int32_t rate;
        int32_t ticks;
    } cases[] = {{4, 1250000, 4}, {5, 1000000, 5}, {1, 5000000, 1}, {3, 1666666, 3}, {0, 0, 0}};
    for (const auto &c : cases) {
        TBytes b = MiraFile(0, 64, c.divisor);
        TTRFileMira reader("m.tra", b.Source());
        ASSERT_TRUE(reader.OpenForRead());
        EXPECT_EQ(reader.SampleRate(), c.rate) << int(c.divisor);
        EXPECT_EQ(reader.TimeBase(), 5000000);
        EXPECT_EQ(reader.TicksPerSample(), c.ticks) << int(c.divisor);
    }

    TBytes b = MiraFile(1, 8);
    b.U8(256 + 31, 0x2F).U8(256 + 20, 127).U8(256 + 19, 0x80).U16(256 + 32, 0);
    TTRFileMira reader("m.tra", b.Source());
    ASSERT_TRUE(reader.OpenForRead());
    ASSERT_TRUE(reader.ReadSetHeader(1));
    EXPECT_EQ(reader.Scale(), float(0.0122 * 0.5f)); // gain index 2; low nibble ignored
    EXPECT_NEAR(reader.Scale(), 0.0061f, 1e-9);
    EXPECT_EQ(reader.SampleOffset(), 0.5f);
    EXPECT_NEAR(reader.Scale() * (0 + reader.SampleOffset()), 0.00305f, 1e-8);
    // (127 + 0.5) steps of 0.0061, about 0.778. The half step makes the range symmetric.
    EXPECT_EQ(reader.UpperLimit(), float(127.5 * double(reader.Scale())));
    EXPECT_EQ(reader.LowerLimit(), -reader.UpperLimit());
    EXPECT_TRUE(reader.LimitFlag());

    // Gain indices beyond the table go on in 3 dB steps and stay finite.
    EXPECT_EQ(TTRFileMira::GainFactor(5), 0.17677f);
    EXPECT_LT(TTRFileMira::GainFactor(6), TTRFileMira::GainFactor(5));
    // 15 is the largest index that the four-bit gain field can hold.
    EXPECT_GT(TTRFileMira::GainFactor(15), 0.0f);
}

TEST(TTRFileMira, WriterProducesTheLayout)
{
    auto source = std::make_shared<TMemoryFileIO>();
    TTRFileMira writer("w.tra", source);
    writer.InitFileHeader();
    writer.SetHeaderSizes(256, 32);
    writer.SetDataBytes(8);
    writer.SetRateDivisor(4);
    ASSERT_TRUE(writer.CreateNew());
    EXPECT_FALSE(writer.File().IsOpen()); // the Mira writer closes after creating
    ASSERT_TRUE(writer.Open(fmReadWriteShareAll));
    writer.SetSetCount(2);
    ASSERT_TRUE(writer.WriteFileHeader());
    writer.SetChannel(9);
    writer.SetTRIndex(77);
    writer.SetGainIndex(1);
    // Set 1 is never written, so the size check below also proves that set 2 lands at 256 + 40 =
    // 296.
    ASSERT_TRUE(writer.WriteSetHeader(2));
    const int16_t samples[4] = {1, -2, 3, -4};
    ASSERT_TRUE(writer.WriteSamples(2, 0, samples, 4));
    // Samples 1 to 4 would need a fifth place in a page of four; the refused write must not
    // lengthen the file either.
    EXPECT_FALSE(writer.WriteSamples(2, 1, samples, 4)); // beyond the page

    const auto bytes = source->Bytes();
    ASSERT_EQ(bytes.size(), 256u + 40 + 40);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 1);  // H = 256
    EXPECT_EQ(bytes[8], 32); // S = 32
    EXPECT_EQ(bytes[20], 4);
    EXPECT_EQ(bytes[296 + 0], 9);
    EXPECT_EQ(bytes[296 + 12], 77);
    EXPECT_EQ(bytes[296 + 31], 0x10);
    EXPECT_EQ(bytes[296 + 32 + 2], 0xFE); // -2 little-endian
    EXPECT_EQ(bytes[296 + 32 + 3], 0xFF);
}

} // namespace
