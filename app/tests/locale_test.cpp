// Counts, cut-off edits and error texts under real locales: a thousands separator from the
// system's locale data, and a decimal comma. Each case switches the C locale to one that
// scripts/deps.sh generates; one that is missing is skipped, or fails when KF_REQUIRE_LOCALES is
// set (scripts/test.sh sets it).
#include "app/countformat.h"
#include "app/kelpfeatjob.h"
#include "app/tests/toskafixture.h"
#include "app/trthread.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {
struct TLocaleCase {
    const char *Name;
    const char *Million;  // 1234567 as a count
    const char *Thousand; // 1001 as a count
    const char *CutOff;   // 12.5 as the cut-off edit shows it
    const char *Foreign;  // 12.5 typed with the other separator: refused
    const char *Seven;    // 7 as the ratio edit shows it
};

const TLocaleCase Cases[] = {
    {"C.UTF-8", "1234567", "1001", "12.5", "12,5", "7.0"},
    {"en_US.UTF-8", "1,234,567", "1,001", "12.5", "12,5", "7.0"},
    {"de_DE.UTF-8", "1.234.567", "1.001", "12,5", "12.5", "7,0"},
};

// Switches the C locale for the life of the object.
class TLocaleScope {
public:
    explicit TLocaleScope(const char *name) : Previous(std::setlocale(LC_ALL, nullptr))
    {
        Ok = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~TLocaleScope() { std::setlocale(LC_ALL, Previous.c_str()); }
    bool Ok = false;

private:
    std::string Previous;
};

class TRecordingObserver : public TKelpfeatJobObserver {
public:
    void ShowMessage(const std::string &text) override { Messages.push_back(text); }
    void StatusText(const std::string &, bool) override {}
    void ProgressChanged(const std::string &text, float) override { Progress.push_back(text); }
    std::vector<std::string> Messages, Progress;
};

class RealLocales : public ::testing::Test {
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // False (and a skip note or a failure) when the locale is not installed.
    static bool Available(const TLocaleScope &scope, const char *name)
    {
        if (scope.Ok)
            return true;
        if (std::getenv("KF_REQUIRE_LOCALES"))
            ADD_FAILURE() << name << " is not installed; run scripts/deps.sh";
        else
            std::printf("note: %s is not installed (scripts/deps.sh generates it); its case is skipped\n", name);
        return false;
    }

    TTempDir Dir;
};

TEST_F(RealLocales, CountsAndProgressTexts)
{
    for (const TLocaleCase &c : Cases) {
        const TLocaleScope scope(c.Name);
        if (!Available(scope, c.Name))
            continue;
        const TCountFormat format = TCountFormat::FromLocale();
        EXPECT_EQ(format.Format(1234567), c.Million) << c.Name;
        EXPECT_EQ(format.Format(-1001), std::string("-") + c.Thousand) << c.Name;
        EXPECT_EQ(format.Format(999), "999") << c.Name;
        EXPECT_EQ(TTRThread::ProgressTextFor(format, 1001, 1234567, true),
                  std::string("Sets processed: ") + c.Thousand + " of " + c.Million + " [waiting for data]")
            << c.Name;
    }
}

TEST_F(RealLocales, CutOffEditsUseTheDecimalSeparator)
{
    for (const TLocaleCase &c : Cases) {
        const TLocaleScope scope(c.Name);
        if (!Available(scope, c.Name))
            continue;
        TRecordingObserver observer;
        TKelpfeatJob job(&observer, false); // takes the conventions of the locale in effect
        EXPECT_TRUE(job.SetCutOffLimitmicroVText(c.CutOff)) << c.Name;
        EXPECT_EQ(job.Settings().CutOffLimitmV, 0.0125f) << c.Name;
        EXPECT_EQ(job.CutOffLimitmicroVText(), c.CutOff) << c.Name;
        EXPECT_FALSE(job.SetCutOffLimitPercentText(c.Foreign)) << c.Name;
        EXPECT_TRUE(job.SetCutOffLimitPercentText("7")) << c.Name;
        EXPECT_EQ(job.CutOffLimitPercentText(), c.Seven) << c.Name;
    }
}

TEST_F(RealLocales, SetNumbersInErrorTexts)
{
    // Set 1001 has too few pretrigger samples for an offset of -4.
    TFixtureFile file;
    file.SamplesPerSet = 16;
    file.Sets.resize(1001);
    for (TFixtureSet &set : file.Sets)
        set.PreTrigger = 8;
    file.Sets.back().PreTrigger = 2;
    const std::string tra = Dir.File("many.tra");
    WriteBytes(tra, ToskaBytes(file));
    for (const TLocaleCase &c : Cases) {
        const TLocaleScope scope(c.Name);
        if (!Available(scope, c.Name))
            continue;
        TRecordingObserver observer;
        auto job = std::make_unique<TKelpfeatJob>(&observer, false);
        job->SetSaveOnStart(false);
        job->SetTriggerOffset(-4);
        job->SetWindowSamples(8);
        job->SetFFTSamples(32);
        ASSERT_TRUE(job->SetInputFile(tra));
        ASSERT_TRUE(job->Start());
        ASSERT_TRUE(ProcessEventsUntil([&] { return !job->Running(); }));
        EXPECT_EQ(observer.Messages, std::vector<std::string>{"File incompatibility detected in " + tra + " at set " +
                                                              c.Thousand + ". Pretrigger >= 4 expected but 2 detected. "})
            << c.Name;
    }
}
} // namespace
