// The "Features" dialog: what it shows of a choice, the refusal of a choice a run cannot write,
// and the main window's "Features..." button that stores the choice with the other settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <vector>

#include "app/window/featurechoice.h"
#include "app/window/mainformklp.h"
#include "app/window/tests/windowtestsupport.h"
#include "settings/userregistry.h"

namespace {
std::vector<std::uint8_t> Codes(const TFeatureSelection &s) { return {s.CodeList().begin(), s.CodeList().end()}; }

class FeatureChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp makes GoogleTest skip the test body, so no dialog opens
        // without the private folders.
        ASSERT_TRUE(Root.isValid());
        UsePrivateFolders(Root);
    }
    // QTemporaryDir replaces the X's with random characters and removes the folder when the
    // fixture is destroyed.
    QTemporaryDir Root{QDir::tempPath() + "/kelpfeat-featurechoice-XXXXXX"};
};

TEST_F(FeatureChoiceTest, ShowsTheChoiceAndRefusesWhatARunCannotWrite)
{
    TfmFeatureChoice dialog{TFeatureSelection{}};
    dialog.show();
    for (int code = 90; code <= 103; ++code) {
        auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("ChkFeature%1").arg(code));
        ASSERT_NE(box, nullptr) << code;
        EXPECT_EQ(box->isChecked(), code <= 91) << code;
    }
    EXPECT_EQ(dialog.findChild<QDoubleSpinBox *>("EdBand4Upper")->value(), 1000.0);
    EXPECT_DOUBLE_EQ(dialog.findChild<QDoubleSpinBox *>("EdThreshold")->value(), 0.1);

    // Besides changing the boxes, this leaves two problems in place at once: a threshold of 0 and
    // a band 2 that starts inside band 1. The steps below clear them one at a time.
    dialog.findChild<QCheckBox *>("ChkFeature91")->setChecked(false);
    dialog.findChild<QCheckBox *>("ChkFeature95")->setChecked(true);
    dialog.findChild<QCheckBox *>("ChkFeature102")->setChecked(true);
    dialog.findChild<QDoubleSpinBox *>("EdThreshold")->setValue(0.0);
    dialog.findChild<QDoubleSpinBox *>("EdBand2Lower")->setValue(140.0);
    // The rows build on each other, so their order matters. With both problems present the overlap
    // is reported first; at 150 band 2 only touches the end of band 1, which is accepted, and the
    // threshold is named next; 0.25 clears that too.
    const struct {
        const char *edit;
        double value;
        const char *problem; // empty: accepted
    } steps[] = {
        {"EdBand2Lower", 140.0, "Band 1 (0-150 kHz) and band 2 (140-300 kHz) overlap."},
        {"EdBand2Lower", 150.0, "0 mV is not above 0"},
        {"EdThreshold", 0.25, ""},
    };
    for (const auto &step : steps) {
        dialog.findChild<QDoubleSpinBox *>(step.edit)->setValue(step.value);
        QTest::mouseClick(dialog.findChild<QPushButton *>("BtnOK"), Qt::LeftButton);
        if (*step.problem) {
            EXPECT_TRUE(dialog.ProblemText().contains(step.problem)) << dialog.ProblemText().toStdString();
            EXPECT_TRUE(dialog.isVisible());
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        }
    }
    const TFeatureSelection chosen = dialog.Selection();
    EXPECT_EQ(Codes(chosen), (std::vector<std::uint8_t>{90, 95, 102}));
    // Bands counts from 0, so index 1 is band 2. Both 150 and 0.25 have exact float values, so
    // plain equality works.
    EXPECT_EQ(chosen.Bands[1].LowerkHz, 150.0f);
    EXPECT_EQ(chosen.ThresholdmV, 0.25f);
}

TEST_F(FeatureChoiceTest, MainWindowButtonStoresTheChoice)
{
    TMainFormKLP window(nullptr, false);
    window.show();
    auto *button = window.findChild<QPushButton *>("BtnFeatures");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    bool seen = false;
    // Queued before the click because the click returns only after the dialog is done: the timer
    // fires in the event loop that runs meanwhile. An ASSERT in here leaves just the lambda, so
    // seen tells the test that the dialog was reached.
    QTimer::singleShot(0, &window, [&] {
        TfmFeatureChoice *dialog = window.FeatureChoiceDialog();
        ASSERT_NE(dialog, nullptr);
        seen = true;
        dialog->findChild<QCheckBox *>("ChkFeature103")->setChecked(true);
        QTest::mouseClick(dialog->findChild<QPushButton *>("BtnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(seen);
    EXPECT_EQ(Codes(window.Job().Settings().Features), (std::vector<std::uint8_t>{90, 91, 103}));
    // The job already holds the choice; saving and reading it back checks the stored text, the
    // codes in ascending order with commas.
    window.Job().SaveSettings();
    EXPECT_EQ(ReadUserString(KelpfeatSettingsSection, "Features", ""), "90,91,103");
}
} // namespace
