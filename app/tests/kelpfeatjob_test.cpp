// The job's settings: loading with defaults, clamping and normalisation, saving, the cut-off
// edits, the input file check and the refresh rule of the acquisition notifications.
#include "app/kelpfeatjob.h"
#include "app/tests/toskafixture.h"
#include "settings/userregistry.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// The tests plant values under this section directly, so it has to be the one that LoadSettings
// reads. With another name the planted values would go unseen and the job would come up with its
// defaults.
const std::string Section = "Orvane TR-Kelpfeat";

// Keeps what the job reports so that a test can check it afterwards. The fixture owns one observer
// per test, so messages and refresh counts add up over all the jobs that a test creates.
class TRecordingObserver : public TKelpfeatJobObserver {
public:
    void ShowMessage(const std::string &text) override { Messages.push_back(text); }
    void StatusText(const std::string &text, bool) override { Status.push_back(text); }
    void UpdateControls() override { ++Updates; }
    std::vector<std::string> Messages;
    std::vector<std::string> Status;
    int Updates = 0;
};

class JobSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first: it points the settings store at a private temporary folder, and the
        // file removed below is looked up there.
        EnsureCoreApplication();
        // The texts below are the C locale's; real locales have their own test.
        std::setlocale(LC_ALL, "C");
        // Each test starts from an empty store. A file that does not exist is no error for remove.
        std::filesystem::remove(UserRegistryFileName());
    }
    TTempDir Dir;
    TRecordingObserver Observer;
};

TEST_F(JobSettings, EmptyStoreGivesTheDefaults)
{
    TKelpfeatJob job(&Observer, false);
    job.LoadSettings();
    const TExtractionSettings &s = job.Settings();
    EXPECT_EQ(job.InputFileName(), "<none>");
    EXPECT_EQ(job.OutputFileName(), "<none>");
    EXPECT_EQ(s.TriggerOffset, 0);
    EXPECT_EQ(s.WindowSamples, 256);
    EXPECT_EQ(s.FFTSamples, 256);
    EXPECT_FALSE(s.UseCutOffLimits);
    EXPECT_EQ(job.CutOffLimitmicroVText(), "0.0");
    EXPECT_EQ(job.CutOffLimitPercentText(), "0.0");
    EXPECT_FALSE(job.CanStart());
    EXPECT_TRUE(Observer.Messages.empty()); // "<none>" is checked without a message
    EXPECT_FALSE(std::filesystem::exists(UserRegistryFileName())); // reading writes nothing
}

TEST_F(JobSettings, StoredValuesAreClampedAndNormalised)
{
    // Row 1 lifts the FFT length to the first power of two that holds the window: 300 gives 512.
    // Row 2 rounds 100 up to 128. Row 3 expects 10000 back unchanged, although it is no power of
    // two. Rows 4 and 5 hit the limits: offsets stop at -4096 and 4096, windows at 8 and 4096, and
    // the window of 4096 pulls the FFT length of 64 up with it.
    const struct {
        int offset, window, fft;
        int expectOffset, expectWindow, expectFFT;
    } cases[] = {
        {-100, 300, 256, -100, 300, 512},
        {0, 8, 100, 0, 8, 128},
        {0, 256, 10000, 0, 256, 10000},
        {9000, 2, 64, 4096, 8, 64},
        {-9000, 5000, 64, -4096, 4096, 4096},
    };
    for (const auto &c : cases) {
        // All three keys are rewritten for each row, so nothing of the row before is left in the
        // store.
        WriteUserInteger(Section, "TriggerOffset", c.offset);
        WriteUserInteger(Section, "WindowSamples", c.window);
        WriteUserInteger(Section, "FFTSamples", c.fft);
        TKelpfeatJob job(&Observer, false);
        job.LoadSettings();
        EXPECT_EQ(job.Settings().TriggerOffset, c.expectOffset) << c.offset;
        EXPECT_EQ(job.Settings().WindowSamples, c.expectWindow) << c.window;
        EXPECT_EQ(job.Settings().FFTSamples, c.expectFFT) << c.fft;
    }
}

TEST_F(JobSettings, SaveAndLoadRoundTripWithAValidFile)
{
    const std::string tra = Dir.File("run.1.tra");
    // Loading checks the stored file name again, so the round trip needs a real file: 1024 header
    // bytes, a 128-byte set header and 64 samples of 2 bytes, 1280 bytes in all.
    WriteBytes(tra, ToskaBytes(PlainFile(1, 64, 0)));
    {
        // This job is gone before the second one is built, which therefore has to get its values
        // from the store.
        TKelpfeatJob job(&Observer, false);
        ASSERT_TRUE(job.SetInputFile(tra));
        job.SetTriggerOffset(-12);
        job.SetWindowSamples(100);
        job.SetFFTSamples(64); // raised to 128
        job.SetUseCutOffLimits(true);
        ASSERT_TRUE(job.SetCutOffLimitmicroVText("12.5"));
        ASSERT_TRUE(job.SetCutOffLimitPercentText("5"));
        job.SaveSettings();
    }
    TKelpfeatJob job(&Observer, false);
    job.LoadSettings();
    EXPECT_EQ(job.InputFileName(), tra);
    // Just the last extension is exchanged; the inner dot of "run.1" stays.
    EXPECT_EQ(job.OutputFileName(), Dir.File("run.1.trf"));
    EXPECT_EQ(job.InitialFolder(), Dir.Path() + "/");
    EXPECT_EQ(job.Settings().TriggerOffset, -12);
    EXPECT_EQ(job.Settings().WindowSamples, 100);
    EXPECT_EQ(job.Settings().FFTSamples, 128);
    EXPECT_TRUE(job.Settings().UseCutOffLimits);
    // The edits take microvolts and percent, the settings hold millivolts and a ratio: 12.5 / 1000
    // = 0.0125 and 5 / 100 = 0.05. The comparison is exact, so saving and loading must give back
    // the same float.
    EXPECT_EQ(job.Settings().CutOffLimitmV, 0.0125f);
    EXPECT_EQ(job.Settings().CutOffLimitRatio, 0.05f);
    EXPECT_TRUE(job.CanStart());
    EXPECT_TRUE(Observer.Messages.empty());
}

TEST_F(JobSettings, RejectedLastFileClearsBothNames)
{
    const std::string missing = Dir.File("gone.tra");
    const std::string invalid = Dir.File("junk.tra");
    // 100 bytes are less than the 1024-byte file header, and they do not begin with the signature.
    WriteBytes(invalid, std::vector<std::uint8_t>(100, 7));
    for (const std::string &name : {missing, invalid}) {
        WriteUserString(Section, "LastFile", name);
        TKelpfeatJob job(&Observer, false);
        job.LoadSettings();
        EXPECT_EQ(job.InputFileName(), "<none>");
        EXPECT_EQ(job.OutputFileName(), "<none>");
        EXPECT_FALSE(job.CanStart());
    }
    // One message from each of the two jobs, in the order of the loop. The assertion stops the
    // test here if one is absent, because the next lines index the list.
    ASSERT_EQ(Observer.Messages.size(), 2u);
    EXPECT_EQ(Observer.Messages[0], missing + " not found.");
    EXPECT_EQ(Observer.Messages[1], invalid + " is not a valid transient data file.");
}

TEST_F(JobSettings, WrongValueTypeIsShownAndTheRestKeepTheirValues)
{
    WriteUserString(Section, "TriggerOffset", "12");  // an integer as text reads as the default
    // Differs from the default of 256, so the check below shows that loading went on after the odd
    // offset.
    WriteUserInteger(Section, "WindowSamples", 512);
    WriteUserString(Section, "UseCutOffLimits", "yes"); // a boolean as text is an error
    TKelpfeatJob job(&Observer, false);
    job.LoadSettings();
    EXPECT_EQ(job.Settings().TriggerOffset, 0);
    EXPECT_EQ(job.Settings().WindowSamples, 512);
    // No FFT length is stored. The default of 256 is shorter than the window of 512 and is raised
    // to it.
    EXPECT_EQ(job.Settings().FFTSamples, 512);
    EXPECT_FALSE(job.Settings().UseCutOffLimits);
    // The single message belongs to the boolean; the integer stored as text falls back to 0
    // silently.
    ASSERT_EQ(Observer.Messages.size(), 1u);
    EXPECT_NE(Observer.Messages[0].find("UseCutOffLimits"), std::string::npos);
}

TEST_F(JobSettings, CutOffEditsUseTheLocaleSeparatorAndKeepBadInput)
{
    TKelpfeatJob job(&Observer, false);
    // The fixture runs in the C locale, whose separator is a point, so the comma has to be set by
    // hand.
    job.SetDecimalSeparator(",");
    EXPECT_TRUE(job.SetCutOffLimitmicroVText("12,5"));
    EXPECT_EQ(job.Settings().CutOffLimitmV, 0.0125f);
    EXPECT_EQ(job.CutOffLimitmicroVText(), "12,5");
    // A whole number needs no separator, but the text shown afterwards has one decimal: "7"
    // becomes "7,0".
    EXPECT_TRUE(job.SetCutOffLimitPercentText("7"));
    EXPECT_EQ(job.Settings().CutOffLimitRatio, 0.07f);
    EXPECT_EQ(job.CutOffLimitPercentText(), "7,0");

    const int updatesBefore = Observer.Updates;
    // In turn: a lone separator, no text, two separators too many for one number, the separator of
    // other locales, a sign, an exponent and letters. Each must leave the earlier 0.0125 in place.
    for (const char *bad : {",", "", "1,2,3", "12.5", "-3", "1e3", "abc"}) {
        EXPECT_FALSE(job.SetCutOffLimitmicroVText(bad)) << bad;
        EXPECT_EQ(job.Settings().CutOffLimitmV, 0.0125f) << bad;
    }
    // Each leave refreshes the controls, so the edit shows the value in effect again.
    EXPECT_EQ(Observer.Updates, updatesBefore + 7);
    EXPECT_EQ(job.CutOffLimitmicroVText(), "12,5");
}

TEST_F(JobSettings, RunningNotificationRefreshesOnlyAfterAnotherState)
{
    TKelpfeatJob job(&Observer, false);
    // Drops whatever refreshes the construction caused, so that the counts below are those of the
    // notifications.
    Observer.Updates = 0;
    job.AcqRunning(10); // the first after construction refreshes
    EXPECT_EQ(Observer.Updates, 1);
    job.AcqRunning(11);
    job.AcqRunning(12);
    EXPECT_EQ(Observer.Updates, 1);
    job.AcqSuspended(); // refreshes itself and arms the next running one
    EXPECT_EQ(Observer.Updates, 2);
    // Only the first of these two refreshes, taking the count from 2 to 3.
    job.AcqRunning(13);
    job.AcqRunning(14);
    EXPECT_EQ(Observer.Updates, 3);
    EXPECT_EQ(job.AcquisitionStateText(), ""); // not online: no state shown
    // Choosing a file clears the state shown; the next running notification shows it again.
    job.SetInputFile(NoFileName);
    // Choosing the file refreshes once itself, 3 to 4, and arms the flag checked next. Of the two
    // notifications that follow, the first uses it up and brings the count to 5.
    EXPECT_EQ(Observer.Updates, 4);
    EXPECT_TRUE(job.RefreshOnRunning());
    job.AcqRunning(15);
    job.AcqRunning(16);
    EXPECT_EQ(Observer.Updates, 5);
}

TEST_F(JobSettings, InputWithTheFeatureExtensionIsNotOverwritten)
{
    // The output name is the input name with the extension trf, so here both name the same file.
    const std::string tra = Dir.File("recording.trf");
    const std::vector<std::uint8_t> bytes = ToskaBytes(PlainFile(2, 64, 0));
    WriteBytes(tra, bytes);
    TKelpfeatJob job(&Observer, false);
    // The file is valid and is accepted as input; the clash is refused only by Start.
    ASSERT_TRUE(job.SetInputFile(tra));
    EXPECT_FALSE(job.Start());
    EXPECT_FALSE(job.Running());
    ASSERT_EQ(Observer.Messages.size(), 1u);
    EXPECT_EQ(Observer.Messages[0], tra + " cannot be overwritten by its own feature file.");
    // Comparing the whole content shows that the refused start neither truncated nor changed the
    // recording.
    EXPECT_EQ(ReadBytes(tra), bytes);
}

// The text is compared in full, line breaks and indentation included, so any change of wording has
// to be made here too.
TEST_F(JobSettings, WriteAccessMessageText)
{
    EXPECT_EQ(TKelpfeatJob::WriteAccessMessage("/x/a.trf"),
              "Error: Write access to file /x/a.trf has been denied.\n\nFile is write protected. Possible reasons:\n"
              "  - You might be trying to write on a CD-ROM (or any other read-only) device.\n"
              "  - The file has been copied from a CD-ROM drive and is still write protected.\n"
              "  - Any other application is currently writing on the same file.\n\n"
              "Hint: On a HDD you can use the explorer to reset \"write protected\" file attribute.");
}
} // namespace
