// The pure rules of an extraction run: feature computation, progress texts, counts, output
// names and the normalisation of the settings.
#include "app/extractionpipeline.h"
#include "app/kelpfeatjob.h"
#include "app/tests/toskafixture.h"
#include "app/trfextractor.h"
#include "app/trthread.h"
#include "trfile/trtoska.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
struct TFeatureCase {
    const char *name;
    std::vector<float> spectrum;
    TCutOff cutOff;
    int sampleRate;
    float median;
    float peak;
};

TEST(ComputeFeatures, MedianAndPeakFollowTheBinRules)
{
    // 10 MHz and H = 128: bin spacing 39.0625 kHz; 5 MHz and H = 512: 4.8828125 kHz.
    std::vector<float> peakAt0(128, 0.0f);
    peakAt0[0] = 5.0f;
    std::vector<float> peakAt3(128, 0.0f);
    peakAt3[3] = 5.0f;
    std::vector<float> medianAt1(512, 0.0f);
    medianAt1[0] = 1.0f;
    medianAt1[1] = 1.0f;
    medianAt1[2] = 0.5f;
    std::vector<float> tie(128, 0.0f);
    tie[7] = 2.0f;
    tie[9] = 2.0f;
    // Maximum 2 mV, ratio 0.1 over the absolute 0.05 mV: threshold 0.2 mV, and bins of exactly
    // 0.2 are cut. Uncut, those small bins move the median from bin 0 to bin 1.
    std::vector<float> threshold(128, 0.0f);
    threshold[0] = 2.0f;
    threshold[1] = 0.21f;
    for (int k = 2; k < 12; ++k)
        threshold[k] = 0.2f;

    const std::vector<TFeatureCase> cases = {
        {"peak in bin 0", peakAt0, {}, 10000000, 19.53125f, 19.53125f},
        {"peak in bin 3", peakAt3, {}, 10000000, 136.71875f, 136.71875f},
        {"median in bin 1 at 5 MHz", medianAt1, {}, 5000000, 7.32421875f, 2.44140625f},
        {"equal maxima: the lower bin", tie, {}, 10000000, 7.5f * 39.0625f, 7.5f * 39.0625f},
        {"all zero: bin 0", std::vector<float>(128, 0.0f), {}, 10000000, 19.53125f, 19.53125f},
        {"cut-off on with both limits 0 cuts nothing", medianAt1, {true, 0.0f, 0.0f}, 5000000, 7.32421875f,
         2.44140625f},
        {"absolute limit above every bin: median in bin 0", peakAt3, {true, 10.0f, 0.0f}, 10000000, 19.53125f,
         136.71875f},
        {"ratio beats the absolute limit; equal bins are cut", threshold, {true, 0.05f, 0.1f}, 10000000, 19.53125f,
         19.53125f},
        {"absolute limit alone keeps the 0.2 bins", threshold, {true, 0.05f, 0.0f}, 10000000, 58.59375f, 19.53125f},
        {"without the cut-off", threshold, {}, 10000000, 58.59375f, 19.53125f},
    };
    for (const TFeatureCase &c : cases) {
        std::vector<float> p = c.spectrum;
        float median = -1.0f, peak = -1.0f;
        ComputeFeatures(p.data(), static_cast<int>(p.size()), c.cutOff, c.sampleRate, median, peak);
        EXPECT_EQ(median, c.median) << c.name;
        EXPECT_EQ(peak, c.peak) << c.name;
    }
}

TEST(ComputeFeatures, SumsAreSinglePrecisionInIndexOrder)
{
    // Two bins of 1 and 62 bins of 2^-24: in single precision each tiny bin rounds away, the half
    // sum is exactly 1 and the median is reached in bin 0. Summed in double, the half sum would
    // exceed the first bin and the median would move to bin 1.
    std::vector<float> p(64, 5.9604645e-08f); // 2^-24
    p[0] = 1.0f;
    p[1] = 1.0f;
    float median = 0.0f, peak = 0.0f;
    ComputeFeatures(p.data(), 64, {}, 10000000, median, peak);
    const float df = 10000000.0f / 2000.0f / 64.0f;
    EXPECT_EQ(median, 0.5f * df);
    EXPECT_EQ(peak, 0.5f * df);
}

TEST(ComputeFeatures, NaNBinNeverReachesTheHalfSum)
{
    // A sum that never drops to zero leaves the median one past the last bin (H + 1).
    std::vector<float> p = {1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f};
    float median = 0.0f, peak = 0.0f;
    ComputeFeatures(p.data(), 4, {}, 8000, median, peak); // bin spacing 1 kHz
    EXPECT_EQ(median, 4.5f);
    EXPECT_EQ(peak, 0.5f);
}

TEST(ComputeFeatures, FourAndSixteenLanesGiveEachSpectrumsOwnResultBitForBit)
{
    // Lanes that end their median search at different bins (first bin, never, exactly at the
    // half sum, anywhere), ties and an infinite bin, with and without each cut-off, a different
    // rate per lane, and lengths with and without a tail beyond whole rows of eight bins.
    const TCutOff cutOffs[] = {{}, {true, 0.4f, 0.0f}, {true, 0.0f, 0.25f}, {true, 0.3f, 0.1f}};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (const int H : {4, 12, 16, 128, 512}) {
        const auto h = static_cast<std::size_t>(H);
        for (const TCutOff &cutOff : cutOffs) {
            std::vector<std::vector<float>> lanes(16, std::vector<float>(h));
            for (auto &lane : lanes)
                for (float &v : lane)
                    v = value(random) * value(random);
            lanes[1].assign(h, 0.0f);
            lanes[1][0] = 3.0f;                                    // median and peak in bin 0
            lanes[2][3] = std::numeric_limits<float>::quiet_NaN(); // the half sum is never reached
            lanes[3][h - 1] = 40.0f;                               // median near the end
            lanes[4][2] = std::numeric_limits<float>::infinity();
            lanes[5].assign(h, 0.5f);                              // every bin a tie; the half sum hit exactly
            lanes[6].assign(h, 0.0f);                              // nothing at all
            lanes[9][0] = std::numeric_limits<float>::quiet_NaN(); // in the second group of eight
            lanes[14].assign(h, 0.25f);
            std::int32_t rates[16];
            for (int l = 0; l < 16; ++l)
                rates[l] = 400000 + 731313 * l;

            std::vector<std::vector<float>> single = lanes;
            std::uint32_t expected[16][3];
            for (int l = 0; l < 16; ++l) {
                float median = 0.0f, peak = 0.0f, maximum = 0.0f;
                ComputeFeatures(single[l].data(), H, cutOff, rates[l], median, peak, &maximum);
                expected[l][0] = FloatBits(median);
                expected[l][1] = FloatBits(peak);
                expected[l][2] = FloatBits(maximum);
            }
            for (const int width : {4, 16}) {
                std::vector<std::vector<float>> spectra = lanes;
                float *p[16];
                for (int l = 0; l < 16; ++l)
                    p[l] = spectra[l].data();
                float median[16], peak[16], maximum[16];
                std::vector<float> scratch(16 * h);
                if (width == 4) {
                    for (int l = 0; l < 16; l += 4)
                        ComputeFeatures4(p + l, H, cutOff, rates + l, median + l, peak + l, maximum + l);
                } else {
                    ComputeFeatures16(p, H, cutOff, rates, median, peak, maximum, scratch.data());
                }
                for (int l = 0; l < 16; ++l) {
                    SCOPED_TRACE("width " + std::to_string(width) + ", H " + std::to_string(H) + ", lane " +
                                 std::to_string(l) + ", cut-off " + std::to_string(cutOff.LimitmV) + "/" +
                                 std::to_string(cutOff.Ratio));
                    EXPECT_EQ(FloatBits(median[l]), expected[l][0]);
                    EXPECT_EQ(FloatBits(peak[l]), expected[l][1]);
                    EXPECT_EQ(FloatBits(maximum[l]), expected[l][2]);
                    // The bins the cut-off removed are the same.
                    for (std::size_t k = 0; k < h; ++k)
                        ASSERT_EQ(FloatBits(spectra[l][k]), FloatBits(single[l][k])) << "bin " << k;
                }
            }
        }
    }
}

TEST(SetFeatureExtraction, WindowsComputedTogetherEqualWindowsComputedAlone)
{
    // Thirty-nine windows: two groups of sixteen (where the processor takes eight at once), a
    // group of four and three left over; cut-off on, different scales. The windows lie in memory
    // in reverse order and one sample off any wider alignment, as windows in a read-ahead may.
    TSetFeatureExtraction together, alone;
    ASSERT_TRUE(together.Setup(-10, 200, 256));
    ASSERT_TRUE(alone.Setup(-10, 200, 256));
    together.SetCutOff({true, 0.001f, 0.05f});
    alone.SetCutOff({true, 0.001f, 0.05f});
    const int count = 39;
    std::mt19937 random(11);
    std::uniform_int_distribution<int> noise(-2000, 2000);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count) * 200 + 1);
    for (std::int16_t &s : samples)
        s = static_cast<std::int16_t>(noise(random));
    std::vector<TSetSampleScale> scales(count);
    for (int i = 0; i < count; ++i)
        scales[static_cast<std::size_t>(i)] = {0.0030517578f * static_cast<float>(i + 1), 0.5f * static_cast<float>(i),
                                               1000000 * (i + 1)};
    std::vector<const std::int16_t *> windows(count);
    for (int i = 0; i < count; ++i)
        windows[static_cast<std::size_t>(i)] = samples.data() + 1 + static_cast<std::size_t>(count - 1 - i) * 200;
    std::vector<TTRFeatures> records(count);
    together.ComputeWindows(windows.data(), count, scales.data(), records.data());
    for (int i = 0; i < count; ++i) {
        TTRFeatures record;
        alone.ComputeWindow(windows[static_cast<std::size_t>(i)], scales[static_cast<std::size_t>(i)], record);
        EXPECT_EQ(FloatBits(records[static_cast<std::size_t>(i)].Features[0]), FloatBits(record.Features[0])) << i;
        EXPECT_EQ(FloatBits(records[static_cast<std::size_t>(i)].Features[1]), FloatBits(record.Features[1])) << i;
    }
}

// A reader that takes every set for resident in its read-ahead, so that the pipeline meets
// refills it did not see coming.
class TOverconfidentReader : public TTRFileToska {
public:
    using TTRFileToska::TTRFileToska;
    bool SetResident(std::int32_t) const override { return true; }
};

TEST(ExtractionPipeline, WindowsReadInPlaceGiveTheRecordsOfWindowsReadOneByOne)
{
    // Sets of 8,320 bytes: a block of 163 sets does not fit the 1 MiB read-ahead of one thread,
    // so it is read in two fills and computed in two parts. Noise, so every set has its own
    // features.
    TTempDir dir;
    const std::string path = dir.File("inplace.tra");
    TFixtureFile fixture = PlainFile(400, 4096, 1024);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    for (TFixtureSet &set : fixture.Sets)
        for (std::int16_t &s : set.Samples)
            s = static_cast<std::int16_t>(noise(random));
    WriteBytes(path, ToskaBytes(fixture));

    TSetFeatureExtraction settings;
    ASSERT_TRUE(settings.Setup(-100, 200, 256));
    settings.SetCutOff({true, 0.001f, 0.02f});
    TTRFileToska single(path);
    ASSERT_TRUE(single.OpenForRead());
    std::vector<TTRFeatures> expected(fixture.Sets.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(settings.ReadWindow(single, static_cast<int>(k) + 1), TSetFeatureExtraction::srOk);
        ASSERT_EQ(settings.Compute(single, expected[k]), TSetFeatureExtraction::srOk);
    }

    for (const bool overconfident : {false, true}) {
        SCOPED_TRACE(overconfident ? "reader that takes every set for resident" : "reader");
        std::unique_ptr<TTRBasicFile> reader = overconfident ? std::make_unique<TOverconfidentReader>(path)
                                                             : std::make_unique<TTRFileToska>(path);
        ASSERT_TRUE(reader->OpenForRead());
        TExtractionPipeline pipeline(*reader, settings, 1,
                                     [](TSetFeatureExtraction &engine, const std::int16_t *const *windows, int count,
                                        const TSetSampleScale *scales, TTRFeatures *records) {
                                         engine.ComputeWindows(windows, count, scales, records);
                                     });
        std::vector<TTRFeatures> records;
        const auto handBack = [&records](const TTRFeatures &record, TSetFeatureExtraction::TResult result) {
            EXPECT_EQ(result, TSetFeatureExtraction::srOk) << "set " << record.SetNo;
            records.push_back(record);
            return true;
        };
        const auto never = [] { return false; };
        for (int n = 1; n <= static_cast<int>(fixture.Sets.size()); ++n) {
            if (!pipeline.HasRoom()) {
                ASSERT_TRUE(pipeline.Emit(TExtractionPipeline::Room, handBack, never));
            }
            pipeline.Add(n);
        }
        ASSERT_TRUE(pipeline.Emit(TExtractionPipeline::All, handBack, never));
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            ASSERT_EQ(records[k].SetNo, static_cast<int>(k) + 1);
            EXPECT_EQ(records[k].TRIndex, expected[k].TRIndex) << k;
            EXPECT_EQ(FloatBits(records[k].Features[0]), FloatBits(expected[k].Features[0])) << k;
            EXPECT_EQ(FloatBits(records[k].Features[1]), FloatBits(expected[k].Features[1])) << k;
        }
    }
}

TEST(ProgressReport, TextAndPercentage)
{
    const TCountFormat comma = TCountFormat::WithSeparator(",");
    EXPECT_EQ(TTRThread::ProgressTextFor(comma, 1234, 5678, false), "Sets processed: 1,234 of 5,678");
    EXPECT_EQ(TTRThread::ProgressTextFor(comma, 3, 3, true), "Sets processed: 3 of 3 [waiting for data]");
    EXPECT_EQ(TTRThread::ProgressTextFor(TCountFormat{}, 1234567, 0, false), "Sets processed: 1234567 of 0");

    const struct {
        int processed, total, percent;
    } cases[] = {{1, 3, 33}, {1, 8, 12}, {3, 8, 38}, {0, 0, 100}, {5, -1, 100}, {8, 8, 100}, {2147483647, 2147483647, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(TTRThread::ProgressPercentFor(c.processed, c.total), c.percent) << c.processed << " of " << c.total;
}

TEST(CountFormat, GroupsFromTheRight)
{
    const TCountFormat comma = TCountFormat::WithSeparator(",");
    EXPECT_EQ(comma.Format(0), "0");
    EXPECT_EQ(comma.Format(999), "999");
    EXPECT_EQ(comma.Format(12345), "12,345");
    EXPECT_EQ(comma.Format(1000000), "1,000,000");
    EXPECT_EQ(comma.Format(-1234), "-1,234");
    EXPECT_EQ(comma.Format(INT64_MIN), "-9,223,372,036,854,775,808");
    // Indian grouping: 3, then 2 repeated.
    const TCountFormat indian{",", std::string("\3\2", 2)};
    EXPECT_EQ(indian.Format(12345678), "1,23,45,678");
    // A multi-byte separator (narrow no-break space).
    EXPECT_EQ(TCountFormat::WithSeparator("\u202f").Format(5678), "5\u202f678");
}

TEST(OutputFileName, ExtensionReplacedOrAppended)
{
    EXPECT_EQ(OutputFileNameFor("/data/test.tra"), "/data/test.trf");
    EXPECT_EQ(OutputFileNameFor("/data/run.1/test"), "/data/run.1/test.trf");
    EXPECT_EQ(OutputFileNameFor("C:\\data\\run.1\\test"), "C:\\data\\run.1\\test.trf");
    EXPECT_EQ(OutputFileNameFor("/data/test.tar.tra"), "/data/test.tar.trf");
    EXPECT_EQ(OutputFileNameFor("test"), "test.trf");
    EXPECT_EQ(OutputFileNameFor("/data/.hidden"), "/data/.trf");
}

TEST(Settings, FFTLengthNormalisationAndChoices)
{
    const struct {
        int fft, window, expected;
    } cases[] = {
        {256, 256, 256}, {256, 300, 512}, {100, 8, 128}, {10000, 256, 10000}, {32, 4096, 4096},
        {0, 8, 32},      {-5, 8, 32},     {4096, 8, 4096}, {1 << 30, 8, 32768},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TExtractionSettings::NormalizedFFTSamples(c.fft, c.window), c.expected) << c.fft << "/" << c.window;

    EXPECT_EQ(TExtractionSettings::FFTLengthChoices(300), (std::vector<int>{512, 1024, 2048, 4096}));
    EXPECT_EQ(TExtractionSettings::FFTLengthChoices(4096), (std::vector<int>{4096}));
    EXPECT_EQ(TExtractionSettings::FFTLengthChoices(8), (std::vector<int>{32, 64, 128, 256, 512, 1024, 2048, 4096}));

    EXPECT_EQ(TExtractionSettings::ClampTriggerOffset(-5000), -4096);
    EXPECT_EQ(TExtractionSettings::ClampTriggerOffset(70000), 4096);
    EXPECT_EQ(TExtractionSettings::ClampWindowSamples(0), 8);
    EXPECT_EQ(TExtractionSettings::ClampWindowSamples(5000), 4096);
}
} // namespace
