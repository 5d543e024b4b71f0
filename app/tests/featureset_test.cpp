// The chosen feature set: the table and its lists, the checks that refuse a choice, the spectral
// features through the run's own computation, the settings store and Start's refusal.
#include "app/featurefile.h"
#include "app/featurefollower.h"
#include "app/featureset.h"
#include "app/kelpfeatjob.h"
#include "app/tests/toskafixture.h"
#include "app/trfextractor.h"
#include "settings/userregistry.h"
#include "trfile/trbasic.h"
#include "trfile/tropen.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// begin and end come from two separate calls, so CodeList must give a view into the storage of s
// rather than a fresh container each time.
std::vector<std::uint8_t> Codes(const TFeatureSelection &s) { return {s.CodeList().begin(), s.CodeList().end()}; }

TEST(FeatureSelection, ListsAreReadInTheTablesOrder)
{
    // Entries may be codes or names, in either case of letters, with blanks around them, and pp1-4
    // stands for four codes. The fourth list names 90, 103, 93, 92 in that order and still has to
    // end as 90, 92, 93, 103.
    struct TCase {
        const char *list;
        std::vector<std::uint8_t> codes;
    } cases[] = {
        {"90,91", {90, 91}},
        {"peak,median", {90, 91}},
        {"91, 90 ,103", {90, 91, 103}},
        {"MedianFrequency,RMS,wpf,Centroid", {90, 92, 93, 103}},
        {"pp1-4,counts", {94, 95, 96, 97, 102}},
        {"all", {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103}},
        {"amplitude,energy,risetime,duration", {98, 99, 100, 101}},
    };
    for (const TCase &c : cases) {
        std::vector<std::uint8_t> parsed;
        // The returned problem converts to true when there is something wrong, so ASSERT_FALSE
        // means the list was accepted. Parsing yields plain codes, which SetFeatureCodes then puts
        // into the selection.
        ASSERT_FALSE(ParseFeatureList(c.list, parsed)) << c.list;
        TFeatureSelection selection;
        ASSERT_FALSE(SetFeatureCodes(selection, parsed)) << c.list;
        EXPECT_EQ(Codes(selection), c.codes) << c.list;
        // True for the first two cases and false for the other five, including those that contain
        // 90 and 91 beside further codes.
        EXPECT_EQ(selection.MedianAndPeakOnly(), (c.codes == std::vector<std::uint8_t>{90, 91})) << c.list;
    }
    EXPECT_EQ(FeatureListText(std::vector<std::uint8_t>{90, 91, 103}), "90,91,103");
    EXPECT_EQ(BandListText(DefaultPartialPowerBands), "0-150,150-300,300-450,450-1000");
    // Blanks around a band and fractional limits are accepted. 450.5 is exactly representable as a
    // float, so the equality below needs no tolerance.
    TPartialPowerBands bands{};
    ASSERT_FALSE(ParseBandList(" 0-150, 150-300,300-450.5 ,450.5-1000", bands));
    EXPECT_EQ(bands[2].UpperkHz, 450.5f);
}

// Runs a choice through the same chain each time: parse the list, set the codes, parse the bands,
// check the whole. The problem reported has to name the faulty setting and quote the offending
// value.
TEST(FeatureSelection, WrongChoicesNameTheWrongValue)
{
    using P = TFeatureSelectionProblem;
    struct TCase {
        const char *features;
        // Bands may touch, as 0-150 and 150-300 do, but not overlap, and they need not ascend.
        // Overlap is looked for between bands that are not neighbours too: 450-1000 and 100-460
        // share 450 to 460 kHz. That pair is named although band 4 also cuts into bands 2 and 3.
        const char *bands;
        // NAN compares false with everything, so a check written as "threshold <= 0" would let it
        // pass; the check has to refuse whatever is not greater than 0. The limit applies when a
        // chosen feature uses the threshold.
        float threshold;
        P::TValue value;
        // Looked for as a part of the message, so the wording around it may change. For "all,all"
        // both the count and the duplicates are wrong, and the text fixes that the count of 2 * 14
        // = 28 is reported first.
        const char *text;
    } cases[] = {
        {"90,91", "0-150,150-300,300-450,450-1000", 0.1f, P::None, ""},
        {"foo", "", 0.1f, P::Features, "unknown feature 'foo'"},
        {"104", "", 0.1f, P::Features, "unknown feature code 104"},
        {"90,,91", "", 0.1f, P::Features, "empty entry"},
        {"90,median", "", 0.1f, P::Features, "feature 90 (MedianFrequency) is chosen twice"},
        {"all,all", "", 0.1f, P::Features, "28 features chosen, but a record holds at most 16"},
        {"90", "0-150,150-300,300-450", 0.1f, P::Bands, "gives 3 bands; four are needed"},
        {"90", "0-150,150-300,300-450,x-1000", 0.1f, P::Bands, "band 4 'x-1000' is not of the form"},
        {"90", "0-150,300-150,300-450,450-1000", 0.1f, P::Bands, "band 2 (300-150 kHz) is empty"},
        {"90", "0-150,150-150,300-450,450-1000", 0.1f, P::Bands, "band 2 (150-150 kHz) is empty"},
        {"90", "0-200,150-300,300-450,450-1000", 0.1f, P::Bands, "band 1 (0-200 kHz) and band 2 (150-300 kHz) overlap"},
        {"90", "450-1000,0-150,150-300,100-460", 0.1f, P::Bands, "band 1 (450-1000 kHz) and band 4 (100-460 kHz) overlap"},
        {"90", "-50-150,150-300,300-450,450-1000", 0.1f, P::Bands, "band 1 (-50-150 kHz) is not a range"},
        {"energy", "", 0.0f, P::Threshold, "0 mV is not above 0"},
        {"counts", "", -1.0f, P::Threshold, "-1 mV is not above 0"},
        {"counts", "", NAN, P::Threshold, "mV is not above 0"},
        // Amplitude and the spectral features do not use the threshold.
        {"amplitude,centroid", "", 0.0f, P::None, ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.features) + " / " + c.bands);
        TFeatureSelection selection;
        selection.ThresholdmV = c.threshold;
        std::vector<std::uint8_t> codes;
        P problem = ParseFeatureList(c.features, codes);
        // Each later stage runs only while no problem has been found, so the first one survives to
        // the comparison and is not overwritten by a later result.
        if (!problem)
            problem = SetFeatureCodes(selection, codes);
        // With no band text the selection keeps the bands it was constructed with.
        if (!problem && *c.bands)
            problem = ParseBandList(c.bands, selection.Bands);
        if (!problem)
            problem = CheckFeatureSelection(selection);
        EXPECT_EQ(problem.Value, c.value) << problem.Text;
        EXPECT_NE(problem.Text.find(c.text), std::string::npos) << problem.Text;
    }
}

TEST(FeatureSelection, TableGivesNamesAndUnits)
{
    ASSERT_EQ(FeatureDefinitions().size(), 14u);
    // The codes run from 90 to 103 without a gap, in table order, so code 96 sits at index 6.
    for (std::size_t i = 0; i < FeatureDefinitions().size(); ++i)
        EXPECT_EQ(FeatureDefinitions()[i].Code, 90 + i);
    EXPECT_EQ(FeatureHeading(90), "MedianFrequency [kHz]");
    EXPECT_EQ(FeatureHeading(96), "PartialPower3 [%]");
    EXPECT_EQ(FeatureHeading(100), "RiseTime [µs]");
    // A feature without a unit gets no brackets, and a code outside the table still gets a usable
    // heading made from its number.
    EXPECT_EQ(FeatureHeading(102), "Counts");
    EXPECT_EQ(FeatureHeading(7), "Feature7");
}

// The spectral features and the RMS through the run's own computation of one window: 10 MHz,
// 256 samples, FFT 256, so bin k is reported at (k + 0.5) * 39.0625 kHz.
class WindowFeatures : public ::testing::Test {
protected:
    // 10 MHz / 256, exact in a float. With the default bands, bins 0 to 3 (up to 136.7 kHz) are
    // reported in band 1, bins 4 to 7 (175.8 to 293.0 kHz) in band 2 and bins 8 to 11 (332.0 to
    // 449.2 kHz) in band 3.
    static constexpr float BinkHz = 39.0625f;
    void SetUp() override
    {
        ASSERT_TRUE(Engine.Setup(0, 256, 256));
        TFeatureSelection selection;
        // Their order fixes the record positions that the enum below names, from 90 at position 0
        // to 103 at position 8. Change the two together.
        const std::vector<std::uint8_t> codes{90, 91, 92, 93, 94, 95, 96, 97, 103};
        ASSERT_FALSE(SetFeatureCodes(selection, codes));
        Engine.SetFeatureSelection(selection);
    }
    // Sets the cut-off on every call, because Engine is kept between calls within a test and a
    // cut-off from an earlier call would otherwise carry over.
    TTRFeatures Compute(const std::vector<std::int16_t> &samples, TCutOff cutOff = {})
    {
        Engine.SetCutOff(cutOff);
        TTRFeatures record;
        // One step is 1 mV with no offset, so the RMS comes out in the same numbers as the sine
        // amplitudes.
        Engine.ComputeWindow(samples.data(), TSetSampleScale{1.0f, 0.0f, 10000000}, record);
        EXPECT_EQ(record.FeatureCount, 9);
        // No file was given to the engine, so this also shows that none of the nine chosen
        // features needs the samples of the whole set.
        EXPECT_FALSE(record.WholeSetUnread);
        return record;
    }
    // Both inputs must have the same length, as the loop runs to a.size(). The sum is formed as
    // int and narrowed, so it has to stay within 16 bits; here the peak is at most 1500.
    static std::vector<std::int16_t> Sum(const std::vector<std::int16_t> &a, const std::vector<std::int16_t> &b)
    {
        std::vector<std::int16_t> out(a.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            out[k] = static_cast<std::int16_t>(a[k] + b[k]);
        return out;
    }
    // Record positions of the selection above.
    enum { Median, Peak, Centroid, Wpf, PP1, PP2, PP3, PP4, Rms };
    TSetFeatureExtraction Engine;
};

TEST_F(WindowFeatures, ExactBinSineHasItsCentroidInThePeaksBin)
{
    const TTRFeatures r = Compute(ExactBinSine(256, 5, 256, 1000.0));
    EXPECT_FLOAT_EQ(r.Features[Peak], 5.5f * BinkHz);
    // The Hamming window spreads the line evenly over bins 4 ... 6, all in band 2.
    EXPECT_NEAR(r.Features[Centroid], r.Features[Peak], BinkHz / 2);
    EXPECT_NEAR(r.Features[Wpf], r.Features[Peak], BinkHz / 2);
    EXPECT_GT(r.Features[PP2], 99.9f);
    // The default bands join without a gap, so no share of the line's power falls between them.
    EXPECT_NEAR(r.Features[PP1] + r.Features[PP2] + r.Features[PP3] + r.Features[PP4], 100.0f, 1e-3f);
    // About 707.1 mV. The Hamming weights would lower this value, so the RMS has to come from the
    // unweighted samples.
    EXPECT_NEAR(r.Features[Rms], 1000.0 / std::sqrt(2.0), 0.5);
}

TEST_F(WindowFeatures, TwoSinesShareThePowerAsTheirSquaredAmplitudes)
{
    // 1000 steps at bin 2 (band 1) and 500 at bin 9 (band 3): powers 4 : 1.
    const TTRFeatures r = Compute(Sum(ExactBinSine(256, 2, 256, 1000.0), ExactBinSine(256, 9, 256, 500.0)));
    // 1000² : 500² is 4 : 1, hence 80 % and 20 %. Each line spreads to its neighbour bins, but
    // bins 1 to 3 stay in band 1 and bins 8 to 10 in band 3, so the spread does not mix the
    // shares.
    EXPECT_NEAR(r.Features[PP1], 80.0f, 0.1f);
    EXPECT_NEAR(r.Features[PP3], 20.0f, 0.1f);
    EXPECT_NEAR(r.Features[PP2] + r.Features[PP4], 0.0f, 0.1f);
    EXPECT_FLOAT_EQ(r.Features[Peak], 2.5f * BinkHz);
    // Magnitudes 2 : 1 at bins 2 and 9. The window's far leakage, small in power but summed over
    // every bin in magnitude, pulls the centroid up by a few per cent.
    const float handWorked = (2.0f * 2.5f + 9.5f) / 3.0f * BinkHz;
    // The hand-worked value is 14.5 / 3 = 4.83 bins, or 188.8 kHz. Leakage may raise it but not
    // lower it, so the lower limit is strict and the upper one leaves 4 %, about 7.6 kHz.
    EXPECT_GE(r.Features[Centroid], handWorked);
    EXPECT_NEAR(r.Features[Centroid], handWorked, 0.04f * handWorked);
}

TEST_F(WindowFeatures, CutOffChangesCentroidAndPartialPowersButNotThePeak)
{
    const std::vector<std::int16_t> samples = Sum(ExactBinSine(256, 2, 256, 1000.0), ExactBinSine(256, 9, 256, 500.0));
    const TTRFeatures plain = Compute(samples);
    // 60 % of the maximum keeps only the larger line's middle bin.
    const TTRFeatures cut = Compute(samples, TCutOff{true, 0.0f, 0.6f});
    // Compared bit by bit, since the cut-off must leave the peak untouched rather than merely
    // close.
    EXPECT_EQ(FloatBits(cut.Features[Peak]), FloatBits(plain.Features[Peak]));
    // Under a Hamming window the bins beside a line reach 0.23 / 0.54 = 43 % of its middle, and
    // the second line reaches 50 %. Both lie below 60 %, so bin 2 alone remains and carries the
    // whole power.
    EXPECT_FLOAT_EQ(cut.Features[Centroid], 2.5f * BinkHz);
    EXPECT_FLOAT_EQ(cut.Features[PP1], 100.0f);
    EXPECT_FLOAT_EQ(cut.Features[PP3], 0.0f);
    EXPECT_NE(cut.Features[Centroid], plain.Features[Centroid]);
}

TEST_F(WindowFeatures, AllZeroWindowGivesZeros)
{
    const TTRFeatures r = Compute(std::vector<std::int16_t>(256, 0));
    // With no maximum to find, median and peak rest on bin 0, which is reported at its middle,
    // 19.5 kHz, and not at 0.
    EXPECT_FLOAT_EQ(r.Features[Median], 0.5f * BinkHz);
    EXPECT_FLOAT_EQ(r.Features[Peak], 0.5f * BinkHz);
    // These divide by a sum or average over it, and must give 0 for a silent window; a NaN would
    // fail the comparison.
    for (int i : {Centroid, Wpf, PP1, PP2, PP3, PP4, Rms})
        EXPECT_EQ(r.Features[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST(WholeSetFeatures, ReadFromTheSetsOwnSamples)
{
    // A set of 64 samples whose window (samples 8 ... 15) holds nothing: the time features come
    // from the whole set. Scale 0.152587890625 mV per step (gain 0 dB), 10 MHz.
    TTempDir dir;
    TFixtureFile file = PlainFile(1, 64, 0);
    std::vector<std::int16_t> &s = file.Sets[0].Samples;
    s.assign(64, 0);
    s[20] = 100; // 15.26 mV
    s[22] = -400; // the largest, 61.04 mV
    s[30] = 50;
    s[63] = 70; // above to the end of the set
    const std::string path = dir.File("set.tra");
    WriteBytes(path, ToskaBytes(file));

    TSetFeatureExtraction engine;
    // Start 8, length 8, FFT size 32: the window ends before the first non-zero sample at 20.
    ASSERT_TRUE(engine.Setup(8, 8, 32));
    TFeatureSelection selection;
    ASSERT_FALSE(SetFeatureCodes(selection, std::vector<std::uint8_t>{98, 99, 100, 101, 102, 103}));
    // 5 mV is about 32.8 steps, so even the smallest of the four samples, 50 steps or 7.63 mV,
    // lies above it.
    selection.ThresholdmV = 5.0f;
    engine.SetFeatureSelection(selection);
    // ComputeWindow receives just the samples of the window, so the engine has to know the file
    // from which to read the rest of the set.
    engine.SetWholeSetFile(path);
    bool exists = false;
    std::unique_ptr<TTRBasicFile> reader = OpenTransientFile(path, exists);
    ASSERT_TRUE(reader);
    // ReadWindow comes first, as Compute is given no set number and works on the set read here.
    ASSERT_EQ(engine.ReadWindow(*reader, 1), TSetFeatureExtraction::srOk);
    TTRFeatures viaFile;
    ASSERT_EQ(engine.Compute(*reader, viaFile), TSetFeatureExtraction::srOk);

    const double scale = 0.152587890625;
    const double v[] = {100 * scale, 400 * scale, 50 * scale, 70 * scale};
    // 61.04 mV against 0.001 mV gives about 95.7 dB. The largest sample is negative, so the
    // amplitude goes by magnitude.
    EXPECT_FLOAT_EQ(viaFile.Features[0], static_cast<float>(20.0 * std::log10(v[1] / 0.001)));
    // The squares add up to 177400 steps², about 4130.4 mV², and the result is about 41304. 1e7 is
    // the sampling rate.
    EXPECT_FLOAT_EQ(viaFile.Features[1], static_cast<float>((v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]) * 1e8 / 1e7));
    // Two samples of 0.1 µs each, from the first crossing to the largest sample.
    EXPECT_FLOAT_EQ(viaFile.Features[2], 0.2f);  // 20 -> 22
    EXPECT_FLOAT_EQ(viaFile.Features[3], 4.3f);  // 20 -> 63, the end of the set
    // Four separate excursions above the threshold. The one at sample 22 is negative, so crossings
    // are counted on the magnitude.
    EXPECT_FLOAT_EQ(viaFile.Features[4], 4.0f);
    EXPECT_FLOAT_EQ(viaFile.Features[5], 0.0f);  // the window itself is silent

    // The compute step of a run reads the set with a reader of its own, by set number.
    TTRFeatures bySetNo;
    bySetNo.SetNo = 1;
    std::vector<std::int16_t> window(8, 0);
    // The zero window equals samples 8 to 15 of the set, so the RMS has to agree with the other
    // path as well. The set number in the record tells which set to read.
    engine.ComputeWindow(window.data(), TSetSampleScale{reader->Scale(), reader->SampleOffset(), 10000000}, bySetNo);
    EXPECT_FALSE(bySetNo.WholeSetUnread);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(FloatBits(bySetNo.Features[i]), FloatBits(viaFile.Features[i])) << i;
    // A set the file does not hold is left to the run to read again (and report).
    bySetNo.SetNo = 2;
    engine.ComputeWindow(window.data(), TSetSampleScale{reader->Scale(), reader->SampleOffset(), 10000000}, bySetNo);
    // The record is reused and its flag was false after set 1, so this call must have raised it.
    EXPECT_TRUE(bySetNo.WholeSetUnread);
}

class FeatureSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        std::setlocale(LC_ALL, "C");
        // Each test starts with nothing stored. Removing a file that does not exist is no error
        // here.
        std::filesystem::remove(UserRegistryFileName());
    }
    // Collects the messages for the tests to inspect. It belongs to the fixture and so outlives
    // the jobs that hold its address.
    struct TObserver : TKelpfeatJobObserver {
        void ShowMessage(const std::string &text) override { Messages.push_back(text); }
        void StatusText(const std::string &, bool) override {}
        std::vector<std::string> Messages;
    } Observer;
    TTempDir Dir;
};

TEST_F(FeatureSettings, StoredWithTheOtherSettings)
{
    TFeatureSelection chosen;
    ASSERT_FALSE(SetFeatureCodes(chosen, std::vector<std::uint8_t>{90, 94, 95, 99, 103}));
    chosen.Bands = {{{10, 100}, {100, 200}, {200, 300}, {300, 400}}};
    chosen.ThresholdmV = 0.25f;
    {
        // This job is gone before the second one is made, so the second can learn the choice only
        // from the store.
        TKelpfeatJob job(&Observer, false);
        job.LoadSettings();
        EXPECT_EQ(job.Settings().Features, TFeatureSelection{}); // nothing stored: 90, 91
        job.SetFeatureSelection(chosen);
        job.SaveSettings();
    }
    EXPECT_EQ(ReadUserString(KelpfeatSettingsSection, "Features", ""), "90,94,95,99,103");
    EXPECT_EQ(ReadUserString(KelpfeatSettingsSection, "PartialPowerBands", ""), "10-100,100-200,200-300,300-400");
    TKelpfeatJob job(&Observer, false);
    job.LoadSettings();
    // Whole selections are compared. 0.25 is exact in binary, so the threshold survives the way
    // through the store unchanged.
    EXPECT_EQ(job.Settings().Features, chosen);
    EXPECT_TRUE(Observer.Messages.empty());
}

TEST_F(FeatureSettings, SpoiltStoredValuesFallBackOneByOne)
{
    // One bad entry discards the whole list: the result is the default 90, 91 and not 90 alone.
    WriteUserString(KelpfeatSettingsSection, "Features", "90,nonsense");
    WriteUserString(KelpfeatSettingsSection, "PartialPowerBands", "0-150,100-300,300-450,450-1000");
    // The default features do not use the threshold, yet a stored value out of range is still
    // replaced by the default.
    WriteUserFloat(KelpfeatSettingsSection, "HitThresholdmV", -2.0f);
    TKelpfeatJob job(&Observer, false);
    job.LoadSettings();
    EXPECT_EQ(job.Settings().Features, TFeatureSelection{});

    // Just the list is mended; the overlapping bands and the negative threshold are still stored.
    // The good list must be taken while the other two fall back.
    WriteUserString(KelpfeatSettingsSection, "Features", "counts,90");
    job.LoadSettings();
    EXPECT_EQ(Codes(job.Settings().Features), (std::vector<std::uint8_t>{90, 102}));
    EXPECT_EQ(job.Settings().Features.Bands, DefaultPartialPowerBands);
    EXPECT_EQ(job.Settings().Features.ThresholdmV, DefaultHitThresholdmV);
}

TEST_F(FeatureSettings, StartRefusesAWrongChoiceBeforeTheFeatureFileIsTouched)
{
    const std::string tra = Dir.File("run.tra"), trf = Dir.File("run.trf");
    WriteBytes(tra, ToskaBytes(PlainFile(3, 256, 0)));
    // Four bytes that are no feature file. They serve as a mark: if Start created or truncated the
    // file, the last comparison would fail.
    WriteBytes(trf, {'k', 'e', 'e', 'p'});
    TKelpfeatJob job(&Observer, false);
    job.SetSaveOnStart(false);
    ASSERT_TRUE(job.SetInputFile(tra));
    TFeatureSelection wrong;
    // The codes are acceptable in themselves. The choice becomes wrong through the threshold of 0,
    // which feature 101 uses, so Start has to check the selection as a whole.
    ASSERT_FALSE(SetFeatureCodes(wrong, std::vector<std::uint8_t>{90, 101}));
    wrong.ThresholdmV = 0.0f;
    job.SetFeatureSelection(wrong);
    EXPECT_FALSE(job.Start());
    EXPECT_FALSE(job.Running());
    ASSERT_EQ(Observer.Messages.size(), 1u);
    EXPECT_NE(Observer.Messages[0].find("0 mV is not above 0"), std::string::npos) << Observer.Messages[0];
    EXPECT_EQ(ReadBytes(trf), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}
} // namespace

namespace {
TEST(FeatureFollowerChoice, AFileOfOtherFeaturesShowsItsFirstTwo)
{
    TTempDir dir;
    const std::string trf = dir.File("time.trf");
    {
        TFeatureFile file(trf);
        // Neither 90 nor 91 is among them, so the follower has to fall back on the first two
        // columns, 99 and 102.
        const std::vector<std::uint8_t> codes{99, 102, 103};
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
        TFeatureRecord r;
        r.FeatureCount = 3;
        // The values stand in the order of the codes in the layout, and FeatureCount has to match
        // their number.
        r.Features = {2.5e6f, 17.0f, 0.5f};
        ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
    }
    TFeatureFileFollower follower(trf);
    follower.Update();
    ASSERT_EQ(follower.State(), TFollowState::Closed) << follower.ErrorText();
    EXPECT_EQ(follower.PlottedCode(0), 99);
    EXPECT_EQ(follower.PlottedCode(1), 102);
    // Median() and Peak() are the first and second plotted column whatever they hold; here that is
    // energy and counts.
    EXPECT_EQ(follower.Median()[0], 2.5e6f);
    EXPECT_EQ(follower.Peak()[0], 17.0f);
    // Chosen features that the file lacks are refused by name.
    follower.SetPlottedFeatures(90, 92);
    // A new choice is put to the test by the next Update, which fails here because the file holds
    // neither feature.
    follower.Update();
    EXPECT_EQ(follower.State(), TFollowState::Failed);
    EXPECT_NE(follower.ErrorText().find("holds neither MedianFrequency (feature code 90) nor FrequencyCentroid (feature code 92)"),
              std::string::npos) << follower.ErrorText();
    // A failed choice is not final: a valid one recovers. The columns follow the order of the
    // request, not that of the file, so 103 comes first.
    follower.SetPlottedFeatures(103, 99);
    follower.Update();
    EXPECT_EQ(follower.Median()[0], 0.5f);
    EXPECT_EQ(follower.Peak()[0], 2.5e6f);
    EXPECT_EQ(follower.Stats().Invalid[0] + follower.Stats().Invalid[1], 0);
}
} // namespace
