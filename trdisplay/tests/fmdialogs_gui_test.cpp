// The go-to-set and display settings dialogs, driven from the keyboard by object name.
#include "trdisplay/fmediset.h"
#include "trdisplay/fmtrstng.h"
#include "trdisplay/trui.h"
#include "fakediagram.h"
#include "guiapp.h"
#include "testing/waits.h"
#include "trfile/tropen.h"
#include "trfixtures.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {
// Takes the place of the message boxes: a call stores its text or counts the beep and returns at
// once, so no box waits for a click in the middle of a test.
struct TRecordingUI : TTRDisplayUI {
    void ShowError(QWidget *, const QString &text) override { Errors << text; }
    void ShowInformation(QWidget *, const QString &text) override { Informations << text; }
    void ShowHelp(const QString &topic) override { Topics << topic; }
    void Beep() override { ++Beeps; }
    QStringList Errors, Informations, Topics;
    int Beeps = 0;
};

// Finds a child by widget type and object name. A missing name is reported with EXPECT, since the
// ASSERT macros need a function that returns void, and the caller then receives null.
template <class T> T *Child(QWidget &parent, const char *name)
{
    T *child = parent.findChild<T *>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Types text into a field as the user would (replacing what is there) and leaves it with Tab.
void Enter(QWidget &dialog, const char *name, const QString &text)
{
    auto *edit = Child<QLineEdit>(dialog, name);
    edit->setFocus();
    edit->selectAll();
    // Typing an empty string would send no key at all, so Backspace deletes the selected text
    // instead.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
    // Leaving the field is what makes the dialogs check and correct the entry, so the tests read
    // the corrected text after this key.
    QTest::keyClick(edit, Qt::Key_Tab);
}

QString Text(QWidget &dialog, const char *name) { return Child<QLineEdit>(dialog, name)->text(); }

class DialogTest : public ::testing::Test {
protected:
    // The application has to exist before a widget is built. The locale and the choice between set
    // number and index are global state that tests change, so they are put back to known values
    // here.
    void SetUp() override
    {
        GuiApp();
        SetTRDisplayUI(&UI);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        TfmEditTRSetNo::GoToSetByTRSet = true;
    }
    void TearDown() override
    {
        // The registered pointer refers to a member of this fixture and has to be withdrawn before
        // the fixture is destroyed.
        SetTRDisplayUI(nullptr);
        QLocale::setDefault(QLocale::c());
    }
    // A file whose sets carry the given TR indices.
    std::unique_ptr<TTRBasicFile> FileWithIndices(const std::vector<int32_t> &indices)
    {
        // The sets follow the order of the list: set number i + 1 carries indices[i].
        std::vector<TFixtureSet> sets(indices.size());
        for (size_t i = 0; i < indices.size(); ++i)
            sets[i].TRIndex = indices[i];
        const std::string path = Dir.File("sets.tra");
        EXPECT_TRUE(WriteToskaFixture(path, sets, 16));
        bool exists = false;
        return OpenTransientFile(path, exists);
    }
    // Focus and keyboard checks need an active window. The ASSERT ends just this helper when the
    // wait runs out; the calling test goes on with the failure recorded.
    static void ShowActive(QDialog &dialog)
    {
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, testwait::HangBoundMs()));
    }

    TRecordingUI UI;
    TTestDir Dir;
    // Declared after Dir, so the file it owns is released before Dir is destroyed.
    TFakeDiagram Diagram;
};
} // namespace

TEST_F(DialogTest, GoToSetRangesUseTheUsersSeparatorAndCorrectTheSetNumber)
{
    // Set s carries index 1000 + 2 * (s - 1): set 7 has 1012 and the last set, 12345, has 25688.
    // Numbers above 999 are needed to make the thousands separator visible.
    std::vector<int32_t> indices(12345);
    for (int32_t i = 0; i < 12345; ++i)
        indices[size_t(i)] = 1000 + 2 * i;
    Diagram.File = FileWithIndices(indices);
    ASSERT_TRUE(Diagram.File);
    Diagram.Set = 7;
    for (const auto &[locale, setText, indexText] :
         {std::tuple{QLocale(QLocale::English, QLocale::UnitedStates), "Valid input range: 1 to 12,345",
                     "Valid input range: 1,000 to 25,688"},
          std::tuple{QLocale(QLocale::German, QLocale::Germany), "Valid input range: 1 to 12.345",
                     "Valid input range: 1.000 to 25.688"}}) {
        QLocale::setDefault(locale);
        TfmEditTRSetNo dialog(Diagram);
        ASSERT_TRUE(dialog.Prepare());
        EXPECT_EQ(dialog.windowTitle(), "Go to Set or Index");
        EXPECT_EQ(Child<QLabel>(dialog, "LbMinMaxSet")->text(), setText);
        EXPECT_EQ(Child<QLabel>(dialog, "LbMinMaxIndex")->text(), indexText);
        // Five places are enough for 12345 and 25688; the fields show their numbers without a
        // separator, unlike the labels.
        EXPECT_EQ(Child<QLineEdit>(dialog, "EdSetNo")->maxLength(), 5);
        EXPECT_EQ(Child<QLineEdit>(dialog, "EdIndex")->maxLength(), 5);
        EXPECT_EQ(Text(dialog, "EdSetNo"), "7");
        EXPECT_EQ(Text(dialog, "EdIndex"), "1012");
        EXPECT_FALSE(Child<QLineEdit>(dialog, "EdIndex")->isEnabled());
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TfmEditTRSetNo dialog(Diagram);
    ASSERT_TRUE(dialog.Prepare());
    ShowActive(dialog);
    EXPECT_TRUE(Child<QLineEdit>(dialog, "EdSetNo")->hasFocus());
    // The value 99999 still fits the five places, so it reaches the range check and is lowered to
    // the last set rather than being cut while typed.
    const std::pair<QString, QString> cases[] = {{"0", "1"}, {"99999", "12345"}, {"345", "345"}};
    for (const auto &[typed, shown] : cases) {
        Enter(dialog, "EdSetNo", typed);
        EXPECT_EQ(Text(dialog, "EdSetNo"), shown) << typed.toStdString();
    }
    // Letters are refused with a beep; an emptied field is reported and shows the last value.
    Enter(dialog, "EdSetNo", "4a");
    EXPECT_EQ(Text(dialog, "EdSetNo"), "4");
    EXPECT_EQ(UI.Beeps, 1);
    Enter(dialog, "EdSetNo", "");
    // The quotes in the message enclose the emptied text.
    EXPECT_EQ(UI.Errors, QStringList{"'' is not a valid integer value."});
    EXPECT_EQ(Text(dialog, "EdSetNo"), "4");
    QTest::mouseClick(Child<QPushButton>(dialog, "BtnOK"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Diagram.Set, 4);
}

TEST_F(DialogTest, GoToSetByTRIndexOnAFileWithGaps)
{
    Diagram.File = FileWithIndices({10, 11, 15, 16, 20});
    ASSERT_TRUE(Diagram.File);
    Diagram.Set = 1;
    TfmEditTRSetNo dialog(Diagram);
    ASSERT_TRUE(dialog.Prepare());
    ShowActive(dialog);
    auto *byIndex = Child<QRadioButton>(dialog, "RadTRIdx");
    byIndex->click();
    EXPECT_TRUE(Child<QLineEdit>(dialog, "EdIndex")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(dialog, "EdSetNo")->isEnabled());
    // The label gives the first and last index and says nothing of the gaps between them.
    EXPECT_EQ(Child<QLabel>(dialog, "LbMinMaxIndex")->text(), "Valid input range: 10 to 20");

    // Below the first index: raised to it when the field is left.
    Enter(dialog, "EdIndex", "3");
    EXPECT_EQ(Text(dialog, "EdIndex"), "10");
    // An index in a gap keeps the dialog open with the message and the focus on the field.
    Child<QLineEdit>(dialog, "EdIndex")->setFocus();
    Child<QLineEdit>(dialog, "EdIndex")->selectAll();
    // Typed without Enter, whose Tab would leave the field before OK is clicked. Index 12 lies
    // within 10 to 20 but belongs to no set, so the range correction cannot catch it and the
    // search on OK has to.
    QTest::keyClicks(Child<QLineEdit>(dialog, "EdIndex"), "12");
    QTest::mouseClick(Child<QPushButton>(dialog, "BtnOK"), Qt::LeftButton);
    EXPECT_EQ(UI.Informations, QStringList{"TR-Index 12 not found."});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(Child<QLineEdit>(dialog, "EdIndex")->hasFocus());
    EXPECT_EQ(Diagram.Set, 1);
    // Return on the field takes the default button: index 15 is set 3.
    Child<QLineEdit>(dialog, "EdIndex")->selectAll();
    QTest::keyClicks(Child<QLineEdit>(dialog, "EdIndex"), "15");
    QTest::keyClick(Child<QLineEdit>(dialog, "EdIndex"), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Diagram.Set, 3);
    // Called before the second dialog is built, which then checks that the choice by index carries
    // over.
    dialog.Finish();

    // The next opening starts with the choice by index.
    TfmEditTRSetNo again(Diagram);
    ASSERT_TRUE(again.Prepare());
    EXPECT_TRUE(Child<QRadioButton>(again, "RadTRIdx")->isChecked());
    EXPECT_FALSE(Child<QLineEdit>(again, "EdSetNo")->isEnabled());
    // The diagram is now at set 3, whose index is 15.
    EXPECT_EQ(Text(again, "EdIndex"), "15");
}

TEST_F(DialogTest, GoToSetRunsModallyCentredAndOpensItsHelp)
{
    Diagram.File = FileWithIndices({1, 2, 3, 4});
    ASSERT_TRUE(Diagram.File);
    Diagram.Set = 1;
    bool seen = false;
    // ExecuteGoToSet blocks in its own event loop, so the steps are queued first and run inside
    // that loop. They have to end by closing the dialog, or the call would not return.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // A failed ASSERT leaves just the lambda; seen then stays false.
        ASSERT_NE(dialog, nullptr);
        seen = true;
        const QRect screen = dialog->screen()->availableGeometry();
        // Two pixels of tolerance absorb the rounding of the two centres.
        EXPECT_LE(std::abs(dialog->frameGeometry().center().x() - screen.center().x()), 2);
        QTest::keyClick(dialog, Qt::Key_F1);
        QTest::mouseClick(Child<QPushButton>(*dialog, "BtnHelp"), Qt::LeftButton);
        Enter(*dialog, "EdSetNo", "3");
        QTest::mouseClick(Child<QPushButton>(*dialog, "BtnOK"), Qt::LeftButton);
    });
    EXPECT_TRUE(ExecuteGoToSet(Diagram));
    EXPECT_TRUE(seen);
    EXPECT_EQ(Diagram.Set, 3);
    // The same topic is expected twice, once from F1 and once from the Help button.
    EXPECT_EQ(UI.Topics, QStringList({"common/TRDiag/Basic/TRDiag_GotoSet", "common/TRDiag/Basic/TRDiag_GotoSet"}));

    // Cancel selects nothing; no file, no dialog.
    QTimer::singleShot(0, [] {
        if (auto *dialog = QApplication::activeModalWidget())
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(ExecuteGoToSet(Diagram));
    EXPECT_EQ(Diagram.Set, 3);
    Diagram.File.reset();
    // No timer is queued for this call, as it has to return without opening a dialog that would
    // need closing.
    EXPECT_FALSE(ExecuteGoToSet(Diagram));
}

TEST_F(DialogTest, SettingsRegionIsCorrectedToTheSet)
{
    // 2048 samples, pretrigger 256, master range 1000.
    Diagram.Samples = 2048;
    Diagram.Trigger = 256;
    Diagram.Offset = 0;
    Diagram.Range = 1000;
    // One entry typed into a fresh dialog: the smallest range allowed, the field and its text,
    // then the texts expected in the two region fields.
    struct Case {
        int32_t MinRange;
        const char *Field;
        QString Typed;
        QString Offset, Range;
    };
    // Offsets are shown relative to the trigger, so sample 0 reads -256. Typing 1500 means sample
    // 1756, which leaves 2048 - 1756 = 292 samples, and the range shrinks to that. With a minimum
    // of 512 the range stops there and the offset moves back to sample 1536, shown as 1280.
    const Case cases[] = {
        {32, "EdMasterOffset", "1500", "1500", "292"},
        {512, "EdMasterOffset", "1500", "1280", "512"},
        {32, "EdMasterOffset", "-500", "-256", "1000"},  // not before the first sample
        {32, "EdMasterRange", "5000", "-256", "2048"},   // at most the set (MaxRange 32768)
        {32, "EdMasterRange", "10", "-256", "32"},       // at least the minimum
        {32, "EdMasterOffset", "1x", "-256", "1000"},    // refused letter: "1" is taken
    };
    for (const Case &c : cases) {
        Diagram.FMinRange = c.MinRange;
        // Built anew for each case from a diagram that is still at offset 0 and range 1000, so no
        // case depends on the one before.
        TfmEditTRSettings dialog(Diagram, nullptr, false);
        ShowActive(dialog);
        Enter(dialog, c.Field, c.Typed);
        // In the row with the refused letter the offset field is compared with the accepted digit
        // 1 and not with the Offset column. Sample 257 leaves room for the full range of 1000.
        const bool letter = c.Typed.contains('x');
        EXPECT_EQ(Text(dialog, "EdMasterOffset"), letter ? "1" : c.Offset) << c.Typed.toStdString();
        EXPECT_EQ(Text(dialog, "EdMasterRange"), c.Range) << c.Typed.toStdString();
        EXPECT_EQ(Diagram.Range, 1000); // nothing applied before OK
    }
    // OK applies master region and the FFT values.
    Diagram.FMinRange = 32;
    TfmEditTRSettings dialog(Diagram, nullptr, false);
    ShowActive(dialog);
    Enter(dialog, "EdMasterOffset", "-100");
    Enter(dialog, "EdMasterRange", "512");
    QTest::mouseClick(Child<QPushButton>(dialog, "BtnOK"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Back from the trigger to the start of the set: -100 + 256 = 156.
    EXPECT_EQ(Diagram.Offset, 156);
    EXPECT_EQ(Diagram.Range, 512);
    EXPECT_EQ(Diagram.Invalidated, 1);
}

TEST_F(DialogTest, SettingsGroupsFollowClientAndFFT)
{
    TFakeDiagram client;
    client.Offset = 300;
    client.Range = 400;
    Diagram.Range = 1000;
    Diagram.FMinRange = 20;
    Diagram.FMaxRange = 2048;
    Diagram.FFTRange = 0; // taken as 32
    Diagram.Window = 1;
    Diagram.MaxFreq = 2000000;
    {
        TfmEditTRSettings dialog(Diagram, nullptr, false);
        EXPECT_EQ(dialog.windowTitle(), "TR-Display Settings");
        // isHidden reports an explicit hide and so works on a dialog that was never shown, where
        // isVisible would be false for all its children.
        EXPECT_TRUE(Child<QGroupBox>(dialog, "GrpClient")->isHidden());
        EXPECT_TRUE(Child<QGroupBox>(dialog, "GrpFFT")->isHidden());
        EXPECT_EQ(Child<QGroupBox>(dialog, "GrpMaster")->title(), "Display settings:");
    }
    TfmEditTRSettings dialog(Diagram, &client, true);
    EXPECT_EQ(Child<QGroupBox>(dialog, "GrpMaster")->title(), "Master display settings (samples):");
    EXPECT_EQ(Child<QGroupBox>(dialog, "GrpClient")->title(), "Client display settings (samples):");
    EXPECT_FALSE(Child<QGroupBox>(dialog, "GrpFFT")->isHidden());
    EXPECT_TRUE(Child<QCheckBox>(dialog, "CbWindow")->isHidden());
    auto *ranges = Child<QComboBox>(dialog, "CobFFTRange");
    QStringList rangeTexts;
    for (int i = 0; i < ranges->count(); ++i)
        rangeTexts << ranges->itemText(i);
    EXPECT_EQ(rangeTexts, QStringList({"32", "64", "128", "256", "512", "1024", "2048"}));
    EXPECT_EQ(ranges->currentText(), "32");
    auto *windows = Child<QComboBox>(dialog, "CobWindow");
    EXPECT_EQ(windows->count(), 6);
    // The window type serves as the position in the list: 1 is Hamming, and one step down later
    // gives 2.
    EXPECT_EQ(windows->currentText(), "Hamming");
    EXPECT_EQ(windows->itemText(5), "Welch");
    // Sample 300 less the trigger at 256.
    EXPECT_EQ(Text(dialog, "EdClientOffset"), "44");
    EXPECT_EQ(Text(dialog, "EdClientRange"), "400");
    // The field is in kHz while the diagram holds Hz.
    EXPECT_EQ(Text(dialog, "EdMaxFreq"), "2000");
    for (const char *name : {"EdMasterOffset", "EdMasterRange", "EdClientOffset", "EdClientRange"})
        EXPECT_EQ(Child<QLineEdit>(dialog, name)->maxLength(), 7);
    EXPECT_EQ(Child<QLineEdit>(dialog, "EdMaxFreq")->maxLength(), 8);

    ShowActive(dialog);
    Enter(dialog, "EdClientOffset", "0");
    Enter(dialog, "EdMaxFreq", "0.001");
    // 10 MHz: at least rate div 32 = 312,500 Hz.
    EXPECT_EQ(Text(dialog, "EdMaxFreq"), "312.5");
    Enter(dialog, "EdMaxFreq", "9999");
    // The upper limit is half the sample rate: 10 MHz gives 5000 kHz.
    EXPECT_EQ(Text(dialog, "EdMaxFreq"), "5000");
    ranges->setFocus();
    QTest::keyClick(ranges, Qt::Key_Down);
    windows->setFocus();
    QTest::keyClick(windows, Qt::Key_Down);
    QTest::keyClick(&dialog, Qt::Key_F1);
    EXPECT_EQ(UI.Topics, QStringList{"common/TRDiag/Basic/TRDiag_Settings"});
    QTest::mouseClick(Child<QPushButton>(dialog, "BtnOK"), Qt::LeftButton);
    // The FFT group has one set of fields for both diagrams, so the client takes the same values
    // although it started with others. Each diagram is invalidated once.
    for (TFakeDiagram *d : {&Diagram, &client}) {
        EXPECT_EQ(d->FFTRange, 64);
        EXPECT_EQ(d->Window, 2);
        EXPECT_EQ(d->MaxFreq, 5000000);
        EXPECT_EQ(d->Invalidated, 1);
    }
    // Offset 0 is the trigger itself, sample 256, and 400 samples fit after it, so the range
    // stays.
    EXPECT_EQ(client.Offset, 256);
    EXPECT_EQ(client.Range, 400);
}

TEST_F(DialogTest, SettingsReadTheUsersDecimalSeparatorAndCancelAppliesNothing)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Diagram.MaxFreq = 1000000;
    TfmEditTRSettings dialog(Diagram, nullptr, true);
    ShowActive(dialog);
    // Just above the lower limit of 312.5 kHz, so the text stays as typed if the comma is read as
    // the decimal separator.
    Enter(dialog, "EdMaxFreq", "312,75");
    EXPECT_EQ(Text(dialog, "EdMaxFreq"), "312,75");
    // The point is no decimal separator here: refused, so 15 kHz is read and raised to 312.5.
    Enter(dialog, "EdMaxFreq", "1.5");
    EXPECT_EQ(Text(dialog, "EdMaxFreq"), "312,5");
    EXPECT_GE(UI.Beeps, 1);
    Enter(dialog, "EdMasterRange", "100");
    QTest::mouseClick(Child<QPushButton>(dialog, "BtnCancel"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The fields had already been corrected to other values, yet the diagram keeps its frequency
    // and its initial range of 2048, and no repaint is requested.
    EXPECT_EQ(Diagram.MaxFreq, 1000000);
    EXPECT_EQ(Diagram.Range, 2048);
    EXPECT_EQ(Diagram.Invalidated, 0);
}
