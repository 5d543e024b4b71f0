/*
 * Checks that generated files are reproducible, that both flavours read back with the settings
 * they were given, and that an appender carries on where a file ends. The tests fill a
 * TGeneratorOptions, write into a temporary folder of their own and open the result with the
 * project's reader; only the reproducibility test compares raw bytes. Values that belong to one
 * set, such as its index or time stamp, are asked for after ReadSamples or ReadSetHeader has been
 * called for that set.
 */
#include "tools/tragen/generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/tragen/tests/tempdir.h"
#include "trfile/tropen.h"

namespace {

// Returns null after a recorded failure. GoogleTest's ASSERT macros cannot be used in a function
// that returns a value, so callers must assert the pointer themselves before using it.
std::unique_ptr<TTRBasicFile> OpenOrFail(const std::string &path)
{
    bool exists = false;
    auto reader = OpenTransientFile(path, exists);
    EXPECT_TRUE(reader) << path;
    return reader;
}

TEST(Tragen, SameSeedSameBytesOtherSeedOtherBytes)
{
    TGenTempDir dir;
    TGeneratorOptions o;
    o.Sets = 40;
    o.SamplesPerSet = 256;
    o.ExtraAreaSize = 0;
    std::string error;
    ASSERT_TRUE(GenerateFile(dir.File("a.tra"), o, error)) << error;
    ASSERT_TRUE(GenerateFile(dir.File("b.tra"), o, error)) << error;
    // Nothing but the seed changes, so any difference between the files a and c comes from it.
    o.Seed = 2;
    ASSERT_TRUE(GenerateFile(dir.File("c.tra"), o, error)) << error;
    EXPECT_EQ(ReadWholeFile(dir.File("a.tra")), ReadWholeFile(dir.File("b.tra")));
    EXPECT_NE(ReadWholeFile(dir.File("a.tra")), ReadWholeFile(dir.File("c.tra")));
}

TEST(Tragen, ToskaSetsLookLikeAnAcquisition)
{
    TGenTempDir dir;
    TGeneratorOptions o;
    o.Sets = 60;
    o.SamplesPerSet = 1000;
    o.PageSize = 2048; // larger than the samples
    o.SampleRate = 2000000;
    o.TimeBase = 8000000;
    o.PreTrigger = 200;
    o.PreTriggerVary = 50;
    o.Channels = 3;
    o.FirstTRIndex = 1000;
    o.GapRate = 0.3;
    o.GainDB = 20;
    o.FFTLength = 500;
    o.Bin = 25;
    o.NoiseAmplitude = 10;
    std::string error;
    ASSERT_TRUE(GenerateFile(dir.File("t.tra"), o, error)) << error;
    auto reader = OpenOrFail(dir.File("t.tra"));
    ASSERT_TRUE(reader);
    // Flavour is not set above, so this also pins the default flavour to kind 2.
    EXPECT_EQ(reader->FileKind(), 2);
    EXPECT_EQ(reader->SetCount(), 60);
    EXPECT_EQ(reader->SamplesPerSet(), 1000);
    EXPECT_EQ(reader->PageSize(), 2048);
    EXPECT_EQ(reader->SampleRate(), 2000000);
    EXPECT_EQ(reader->TimeBase(), 8000000);

    std::vector<int16_t> samples(1000);
    int32_t lastIndex = 0;
    // Starting at -1 lets the first set have time stamp 0.
    int64_t lastTime = -1;
    bool sawGap = false;
    for (int32_t n = 1; n <= 60; ++n) {
        ASSERT_TRUE(reader->ReadSamples(n, 0, samples.data(), 1000)) << n;
        EXPECT_GE(reader->Channel(), 1);
        EXPECT_LE(reader->Channel(), 3);
        const int32_t pre = reader->PreTriggerSamples();
        // A pretrigger of 200 that varies by 50 either way gives 150 to 250.
        EXPECT_GE(pre, 150);
        EXPECT_LE(pre, 250);
        EXPECT_FLOAT_EQ(reader->Scale(), 0.0152587890625f);
        if (n == 1)
            EXPECT_EQ(reader->TRIndex(), 1000);
        else
            EXPECT_GT(reader->TRIndex(), lastIndex);
        // A step of more than one is a gap. This must run before lastIndex is updated below.
        sawGap = sawGap || (n > 1 && reader->TRIndex() > lastIndex + 1);
        EXPECT_GT(reader->TimeStamp(), lastTime);
        lastIndex = reader->TRIndex();
        lastTime = reader->TimeStamp();

        // The mixed signal takes the kinds in turn: burst, tones, noise, exact bin, zero, clipped.
        int peakBefore = 0, peakAfter = 0;
        // The conditional picks which of the two peaks to update, with the trigger sample counted
        // as after. Widening to int lets the clipped value -32768 become 32768, which int16_t
        // cannot hold.
        for (int32_t k = 0; k < 1000; ++k)
            (k < pre ? peakBefore : peakAfter) = std::max(k < pre ? peakBefore : peakAfter, std::abs(int(samples[size_t(k)])));
        // Set 1 is case 0, and 60 sets show each kind ten times. Case 2, the noise, has no check
        // of its own.
        switch ((n - 1) % 6) {
        case 0:
        case 1:
            EXPECT_LE(peakBefore, 80) << n; // noise only before the trigger
            EXPECT_GT(peakAfter, 1000) << n;
            break;
        case 3:
            // Bin 25 of 500 is one period in 20 samples, so sample 5 is the peak of 8000. The
            // phase counts from the first sample of the set, not from the trigger.
            for (int32_t k = 0; k < 1000; ++k)
                ASSERT_EQ(samples[size_t(k)], int16_t(std::nearbyint(8000 * std::sin(2 * std::numbers::pi * 25 * k / 500.0))))
                    << k;
            break;
        case 4:
            // Neither peak can be negative, so a sum of zero means that every sample is zero.
            EXPECT_EQ(peakBefore + peakAfter, 0);
            break;
        case 5:
            EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), 32767);
            EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), -32768);
            break;
        }
    }
    EXPECT_TRUE(sawGap);
}

TEST(Tragen, MiraWithOddDataBytes)
{
    TGenTempDir dir;
    TGeneratorOptions o;
    o.Flavour = 1;
    o.Sets = 7;
    o.SamplesPerSet = 100;
    // 100 samples need 200 bytes; the extra one makes the sets start at odd offsets in turn.
    o.DataBytes = 201;
    o.RateDivisor = 4;
    o.GainIndex = 2;
    o.Signal = TSignalKind::ExactBin;
    o.FFTLength = 100;
    o.Bin = 25; // a quarter of the rate: 0, +A, 0, -A, ...
    std::string error;
    ASSERT_TRUE(GenerateFile(dir.File("m.tra"), o, error)) << error;
    auto reader = OpenOrFail(dir.File("m.tra"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->FileKind(), 1);
    EXPECT_EQ(reader->SetCount(), 7);
    // 201 data bytes and 32 more for each set.
    EXPECT_EQ(reader->SetDistance(), 233);
    EXPECT_EQ(reader->SampleRate(), 1250000);
    std::vector<int16_t> samples(100);
    // Reads the last set because an error in the distance adds up: one byte too few per set would
    // be six bytes by here.
    ASSERT_TRUE(reader->ReadSamples(7, 0, samples.data(), 100));
    EXPECT_EQ(samples[1], 8000);
    EXPECT_EQ(samples[3], -8000);
    EXPECT_EQ(samples[98], 0);
    EXPECT_NEAR(reader->Scale(), 0.0061f, 1e-7);
    EXPECT_EQ(std::filesystem::file_size(dir.File("m.tra")), 256u + 7 * 233);
}

TEST(Tragen, AppenderContinuesAFile)
{
    TGenTempDir dir;
    const std::string path = dir.File("grow.tra");
    TGeneratorOptions o;
    o.SamplesPerSet = 64;
    o.ExtraAreaSize = 0;
    o.GapRate = 0;
    std::string error;
    {
        // The inner block ends this appender's life, which frees the file for the reopening below.
        TToskaAppender appender;
        ASSERT_TRUE(appender.Create(path, o, error)) << error;
        ASSERT_TRUE(appender.AppendSets(3, error)) << error;
        ASSERT_TRUE(appender.AppendSet(error)) << error;
        EXPECT_EQ(appender.SetCount(), 4);
        // A second appender is refused while the first holds the file.
        TToskaAppender second;
        EXPECT_FALSE(second.Open(path, o, error));
        EXPECT_NE(error.find("Share Error."), std::string::npos) << error;
    }
    TToskaAppender again;
    ASSERT_TRUE(again.Open(path, o, error)) << error;
    ASSERT_TRUE(again.AppendSets(2, error)) << error;
    again.Close();

    auto reader = OpenOrFail(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->SetCount(), 6);
    for (int32_t n = 1; n <= 6; ++n) {
        ASSERT_TRUE(reader->ReadSetHeader(n));
        EXPECT_EQ(reader->TRIndex(), n); // no gaps: the indices go on across the reopening
    }
    // 64 samples take 128 bytes and the rest of a set another 128, so the file has 1024 + 6 * 256
    // = 2560 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 1024u + 6 * (128 + 128));

    TToskaAppender notToska;
    std::string mira = dir.File("m.tra");
    TGeneratorOptions m;
    m.Flavour = 1;
    m.Sets = 1;
    ASSERT_TRUE(GenerateFile(mira, m, error));
    // The options are those that opened the other file, so the refusal comes from the file's own
    // content.
    EXPECT_FALSE(notToska.Open(mira, o, error));
    EXPECT_EQ(error, mira + " is not a valid transient data file.");
}

} // namespace
