// The main window driven as a user drives it: by control name, keys and clicks, with the file
// choice and the questions answered by the test. Each test has its own settings store, cache and
// runtime folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

#include "app/window/aboutbox.h"
#include "app/window/filenamefield.h"
#include "app/window/helpwindow.h"
#include "app/window/mainformklp.h"
#include "app/window/startup.h"
#include "app/window/tests/windowtestsupport.h"
#include "settings/userregistry.h"

namespace {

// Samples per synthetic set. With 100 pretrigger samples a 256-sample window at offset 0 covers
// samples 100 to 355, so it fits with room to spare.
constexpr int SamplesPerSet = 512;

// A set whose window [PreTrigger, PreTrigger + 256) holds a sine of exactly bin 10 of 256.
TMiraSet SineSet(std::int32_t index)
{
    // The index is carried in several fields so that a record can be traced back to its set. Set 1
    // gets channel 1 + 1 % 3 = 2, time stamp 1000 and TR index 501. The run test looks for that
    // channel and TR index in the feature file.
    TMiraSet set;
    set.Channel = static_cast<std::uint8_t>(1 + index % 3);
    set.PreTrigger = 100;
    set.TimeStamp = 1000 * index;
    set.TRIndex = 500 + index;
    set.Samples.resize(SamplesPerSet);
    // The phase is counted from the trigger, so sample 100 is sin(0) = 0 and the next 256 samples
    // hold exactly ten periods. The peak of 4000 stays well within the 16-bit sample range.
    const double pi = std::acos(-1.0);
    for (int i = 0; i < SamplesPerSet; ++i)
        set.Samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(4000.0 * std::sin(2.0 * pi * 10.0 * (i - set.PreTrigger) / 256.0)));
    return set;
}

// The simulator on a script that creates the live file, waits for the window to register and
// runs. Its notifications wait for a busy window, and it waits for the window, as long as the
// test waits for anything: a loaded machine only makes them slower.
QStringList AcquisitionArguments(const QString &live, const QString &run)
{
    // Both waits in the arguments follow the test's own hang bound, in milliseconds, so the
    // simulator does not give up before the test does. The two std::min calls cap the values
    // however large the bound gets.
    const int bound = testwait::HangBoundMs();
    return {"--samples", "256", "--timeout", QString::number(std::min(bound, 600000)), "--script",
            "create " + live + "; waitclients 1 " + QString::number(std::min(bound, 86400000)) + "; " + run};
}

// Fixture behind the tests. The usual order is: write a data file with MiraFile, create the window
// with Open, queue an answer in Dialogs, act on a control, then wait on Status or on the job.
// Controls are looked up afresh in the current Window, so a test may destroy the window and open
// another one on the same folders to see what was remembered.
class MainWindowTest : public ::testing::Test {
protected:
    // The private folders must be in place before a window is created, because showing one loads
    // the settings. An ASSERT that fails here makes gtest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(Root.isValid());
        UsePrivateFolders(Root);
        // The texts below are the C locale's; a test that needs another sets it.
        QLocale::setDefault(QLocale::c());
        // Data files go into their own subfolder, apart from the rest of what lies under Root.
        DataFolder = Root.filePath("data");
        QDir().mkpath(DataFolder);
    }

    // The window goes first, while its locale and its folders still exist. The default locale is
    // global to the process, so it is put back for the next test.
    void TearDown() override
    {
        Window.reset();
        QLocale::setDefault(QLocale::c());
    }

    // Creates the window (with the locale in effect) and shows it, which loads the settings.
    TMainFormKLP &Open(bool connectReceiver = false)
    {
        // Sets both Window and Dialogs. The window owns the dialogs object, so the Dialogs pointer
        // is good just as long as this window lives, and a second Open replaces it.
        return ShowMainWindow(Window, Dialogs, connectReceiver, /*waitActive=*/true);
    }

    // Looks the control up by object name in the current window, so Open must have run first. The
    // type has to match the widget's class or one of its bases.
    template <class T> T *Control(const char *name) { return FindControl<T>(*Window, name); }

    // Writes a data file with sets numbered from 1 and returns its full path. The number of sets
    // decides the record counts that the tests expect later.
    QString MiraFile(const char *name, int sets)
    {
        std::vector<TMiraSet> all;
        for (int i = 1; i <= sets; ++i)
            all.push_back(SineSet(i));
        const QString path = QDir(DataFolder).filePath(name);
        // A set takes 2 * 512 = 1024 bytes, two for each sample. The 1 is the clock divisor; a
        // divisor of 0 would give a file without a sample rate.
        WriteFileBytes(path.toStdString(), MiraBytes(2 * SamplesPerSet, 1, all));
        return path;
    }

    // Chooses a file through the Browse button. The path is queued before the click because the
    // file dialog is answered while the click is being handled. A click with nothing queued counts
    // as cancelling.
    void Browse(const QString &path)
    {
        Dialogs->Files.push_back(path);
        QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
    }

    // The status line is what most tests wait on. It keeps its text until the next run changes it,
    // so after a second Start a "Done." may still be that of the first.
    QString Status() { return Control<QLabel>("LbStatusText")->text(); }
    // Returns the FFT lengths in the order in which the list shows them, so a comparison checks
    // the order as well.
    QStringList FftChoices()
    {
        QStringList items;
        auto *list = Control<QComboBox>("CobFFTSamples");
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }
    // Replaces the text of an edit as typed and leaves it with Tab.
    void TypeInto(QWidget *edit, const QString &text)
    {
        // The old text is selected and removed with Backspace, then the new one is sent key by
        // key, so the edit's own key filter and validation see each character. The focus stays in
        // the edit, so a value that is taken over or reformatted at the end of editing needs a
        // call of Leave.
        edit->setFocus();
        // Select all as a mouse would: the cut-off edits refuse Ctrl+A.
        if (auto *line = qobject_cast<QLineEdit *>(edit))
            line->selectAll();
        else if (auto *spin = qobject_cast<QAbstractSpinBox *>(edit))
            spin->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    // A click on the box itself: the check box is wider than its caption.
    void ClickBox(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2)); }
    // Taking the focus away ends the editing, which is when an edit shows the value in effect
    // again. The event loop is then run once to handle what this has posted.
    void Leave(QWidget *edit)
    {
        edit->clearFocus();
        QApplication::processEvents();
    }

    // The folder is deleted with the fixture. Members are destroyed in reverse order, so Window,
    // declared last, is gone before its files are.
    QTemporaryDir Root{QDir::tempPath() + "/kelpfeat-window-XXXXXX"};
    QString DataFolder;
    // Not owned: it points into the object held by Window and must not be used after
    // Window.reset() until Open has set it again.
    TScriptedDialogs *Dialogs = nullptr;
    std::unique_ptr<TMainFormKLP> Window;
};

// The settings store is empty here, so the values seen are the built-in defaults.
TEST_F(MainWindowTest, FirstStartShowsNoFileAndTheDefaults)
{
    TMainFormKLP &window = Open();
    EXPECT_EQ(window.windowTitle(), QString("Orvane TR-Kelpfeat R") + QString::fromStdString(BuildReleaseText()));
    // The names are part of what the other tests rely on: a control renamed in the window is
    // reported here by name.
    for (const char *name : {"GrpTRAFile", "GrpTRFFile", "GroupBox2", "Label4", "EdOffset", "Label5", "EdWindowSamples",
                             "Label6", "CobFFTSamples", "CheckEnableDisplay", "GrpSpecial", "ChkCutOff", "LbCutOffFix",
                             "EdCutOffFix", "LbCutOffRatio", "EdCutOffRatio", "PnStatus", "BtnHelp", "BtnInfo",
                             "BtnStart", "BtnClose", "BtnBrowse", "OpenDialog"})
        EXPECT_NE(window.findChild<QObject *>(name), nullptr) << name;

    EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), "<none>");
    EXPECT_EQ(Control<TFileNameField>("LbTRFFileName")->FileName(), "<none>");
    // Start and the waveform display both need a data file, so they stay disabled until one has
    // been chosen.
    EXPECT_FALSE(Control<QPushButton>("BtnStart")->isEnabled());
    EXPECT_FALSE(Control<QCheckBox>("CheckEnableDisplay")->isEnabled());
    EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), "0");
    EXPECT_EQ(Control<QSpinBox>("EdWindowSamples")->text(), "256");
    // The list holds the powers of two from the window length up to 4096. The default window of
    // 256 samples therefore starts it at 256.
    EXPECT_EQ(FftChoices(), QStringList({"256", "512", "1024", "2048", "4096"}));
    EXPECT_EQ(Control<QComboBox>("CobFFTSamples")->currentText(), "256");
    EXPECT_FALSE(Control<QCheckBox>("ChkCutOff")->isChecked());
    EXPECT_FALSE(Control<QLineEdit>("EdCutOffFix")->isEnabled());
    EXPECT_EQ(Control<QLineEdit>("EdCutOffFix")->text(), "0.0");
    EXPECT_EQ(Control<QLineEdit>("EdCutOffRatio")->text(), "0.0");
    EXPECT_EQ(Status(), "Click on \"Browse\" to select a transient data file, then on \"Start\"");
    EXPECT_EQ(Control<QLabel>("LbStatusText")->palette().color(QPalette::WindowText), QColor(128, 0, 128));
    EXPECT_TRUE(Dialogs->Errors.isEmpty()); // "<none>" is no file, not a missing one

    // The dialog object can be inspected without being shown, so its title, filter and mode are
    // checked without a Browse.
    QFileDialog *open = window.OpenFileDialog();
    EXPECT_EQ(open->windowTitle(), "Select Transient Data File");
    EXPECT_EQ(open->nameFilters(), QStringList("Orvane Transient Data (*.tra)"));
    EXPECT_EQ(open->defaultSuffix(), "tra");
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
}

// The feature file name comes from the data file's: same folder, same base name, extension trf.
TEST_F(MainWindowTest, ChosenFileGivesTheFeatureFileBesideIt)
{
    const QString tra = MiraFile("test.tra", 2);
    Open();
    Browse(tra);
    EXPECT_EQ(Dialogs->FileDialogsShown, 1);
    EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), tra);
    EXPECT_EQ(Control<TFileNameField>("LbTRFFileName")->FileName(), QDir(DataFolder).filePath("test.trf"));
    EXPECT_TRUE(Control<QPushButton>("BtnStart")->isEnabled());
    EXPECT_TRUE(Control<QCheckBox>("CheckEnableDisplay")->isEnabled());
    // The dialog opens next time in the folder of the chosen file. Both sides are made absolute so
    // that two spellings of one folder compare equal.
    EXPECT_EQ(QDir(Window->OpenFileDialog()->directory()).absolutePath(), QDir(DataFolder).absolutePath());

    // Cancelling the dialog changes nothing.
    QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
    EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), tra);

    // The file is remembered for the next start.
    Window->close();
    // The first window has to be gone before the second is opened. The two share nothing but the
    // private folders, so the name shown afterwards must come from the stored settings.
    Window.reset();
    Open();
    EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), tra);
    EXPECT_TRUE(Control<QPushButton>("BtnStart")->isEnabled());
}

// A rejected choice does not fall back to the earlier file: it clears both names and disables what
// needs a file.
TEST_F(MainWindowTest, RejectedFilesLeaveNoFileAndSayWhy)
{
    const QString good = MiraFile("good.tra", 1);
    const QString junk = QDir(DataFolder).filePath("junk.tra");
    // 300 bytes of one value: the file exists and can be read, but its content is not accepted as
    // a data file. That separates this case from the missing one.
    WriteFileBytes(junk.toStdString(), std::vector<std::uint8_t>(300, 0x41));
    const QString missing = QDir(DataFolder).filePath("gone.tra");
    Open();
    const struct {
        QString file;
        QString message;
    } cases[] = {
        {junk, junk + " is not a valid transient data file."},
        {missing, missing + " not found."},
    };
    for (const auto &c : cases) {
        Browse(good);
        // Starts from an empty list, so the comparison below also shows that exactly one message
        // came.
        Dialogs->Errors.clear();
        Browse(c.file);
        EXPECT_EQ(Dialogs->Errors, QStringList(c.message));
        EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), "<none>");
        EXPECT_EQ(Control<TFileNameField>("LbTRFFileName")->FileName(), "<none>");
        EXPECT_FALSE(Control<QPushButton>("BtnStart")->isEnabled());
        EXPECT_FALSE(Control<QCheckBox>("CheckEnableDisplay")->isEnabled());
    }
}

TEST_F(MainWindowTest, WindowSamplesDecideTheFftList)
{
    Open();
    auto *samples = Control<QSpinBox>("EdWindowSamples");
    // No Leave here: the list must follow while the number is still being typed. For 100 samples
    // the smallest power of two that fits is 128, and the selected 256 stays because it is still
    // offered.
    TypeInto(samples, "100");
    EXPECT_EQ(FftChoices(), QStringList({"128", "256", "512", "1024", "2048", "4096"}));
    EXPECT_EQ(Control<QComboBox>("CobFFTSamples")->currentText(), "256");

    // 300 samples no longer fit into 256, so the selected length drops out of the list. The
    // shortest one left, 512, is selected and becomes the setting.
    TypeInto(samples, "300");
    Leave(samples);
    EXPECT_EQ(FftChoices(), QStringList({"512", "1024", "2048", "4096"}));
    EXPECT_EQ(Control<QComboBox>("CobFFTSamples")->currentText(), "512");
    EXPECT_EQ(Window->Job().Settings().FFTSamples, 512);

    // Text that is no number in range never becomes the setting; leaving shows the one in effect.
    TypeInto(samples, "5");
    // Checked before the edit is left, so it shows that the typed 5 did not reach the settings
    // even for a moment that a Start could catch.
    EXPECT_EQ(Window->Job().Settings().WindowSamples, 300);
    Leave(samples);
    EXPECT_EQ(samples->text(), "300");

    auto *list = Control<QComboBox>("CobFFTSamples");
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down); // choose the next length, as with the arrow key
    EXPECT_EQ(Window->Job().Settings().FFTSamples, 1024);

    auto *offset = Control<QSpinBox>("EdOffset");
    // The offset may be negative, which places the window before the trigger. The minus sign must
    // get through the key handling of this edit.
    TypeInto(offset, "-120");
    Leave(offset);
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, -120);
    EXPECT_EQ(offset->text(), "-120");
}

TEST_F(MainWindowTest, CutOffEditsFollowTheLocaleAndRefuseOtherKeys)
{
    // Must come before Open, since the window takes the locale in effect when it is created.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Open();
    auto *fix = Control<QLineEdit>("EdCutOffFix");
    auto *ratio = Control<QLineEdit>("EdCutOffRatio");
    EXPECT_EQ(fix->text(), "0,0");
    // The box switches the use of the limits and enables both edits, which must be enabled to take
    // the keys that follow.
    ClickBox(Control<QCheckBox>("ChkCutOff"));
    EXPECT_TRUE(Window->Job().Settings().UseCutOffLimits);
    EXPECT_TRUE(fix->isEnabled());
    EXPECT_TRUE(ratio->isEnabled());

    // Letters, a point and a minus are swallowed; digits and the comma are typed.
    TypeInto(fix, "1x2.,-5");
    EXPECT_EQ(fix->text(), "12,5");
    Leave(fix);
    // The edit shows the limit a thousand times larger than the setting holds it: 12.5 typed is
    // stored as 0.0125.
    EXPECT_FLOAT_EQ(Window->Job().Settings().CutOffLimitmV, 0.0125f);
    EXPECT_EQ(fix->text(), "12,5");

    TypeInto(ratio, "5");
    Leave(ratio);
    // The ratio is typed in percent and stored as a fraction, so 5 becomes 0.05. On leaving, the
    // edit rewrites it with one decimal and the locale's comma, as "5,0".
    EXPECT_FLOAT_EQ(Window->Job().Settings().CutOffLimitRatio, 0.05f);
    EXPECT_EQ(ratio->text(), "5,0");

    // A pasted text that is no number leaves the value as it was, and the edit shows it again.
    ratio->setFocus();
    ratio->selectAll();
    // insert() puts the text in without key events, so the key filter has no say, as with a paste.
    // A lone comma gets past it but is no number, and leaving must restore the old value.
    ratio->insert(",");
    Leave(ratio);
    EXPECT_FLOAT_EQ(Window->Job().Settings().CutOffLimitRatio, 0.05f);
    EXPECT_EQ(ratio->text(), "5,0");

    ClickBox(Control<QCheckBox>("ChkCutOff"));
    EXPECT_FALSE(fix->isEnabled());
}

TEST_F(MainWindowTest, StartRunsToDoneAndWritesTheFeatureFile)
{
    constexpr int Sets = 40;
    const QString tra = MiraFile("run.tra", Sets);
    Open();
    Browse(tra);
    // The window length is typed although 256 is also the default, so the expected frequency below
    // does not hang on the default.
    TypeInto(Control<QSpinBox>("EdWindowSamples"), "256");
    auto *display = Control<QCheckBox>("CheckEnableDisplay");
    // The waveform display is switched on first so that Start has something to close.
    ClickBox(display);
    EXPECT_TRUE(display->isChecked());
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    EXPECT_FALSE(display->isChecked()); // Start closes the waveform window
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Done."; })) << Status().toStdString();
    EXPECT_TRUE(Dialogs->Errors.isEmpty()) << Dialogs->Errors.join('\n').toStdString();
    EXPECT_EQ(Control<QPushButton>("BtnStart")->text(), "&Start");
    EXPECT_TRUE(Control<QPushButton>("BtnClose")->isEnabled());

    const std::vector<std::uint8_t> trf = ReadFileBytes(QDir(DataFolder).filePath("run.trf").toStdString());
    // A 512-byte header is followed by records of 82 bytes, one more than there are sets: 512 + 82
    // * 41 = 3874. This is an ASSERT because the reads below index into the bytes.
    ASSERT_EQ(trf.size(), 512u + 82u * (Sets + 1));
    EXPECT_EQ(trf[133], 1);                  // closed
    EXPECT_EQ(ReadI32(trf, 154), Sets);      // record count
    EXPECT_EQ(ReadI32(trf, 150), 500 + Sets); // last TR index
    // 5 MHz and 256 lines: bin 10 is reported at its middle, 10.5 x 19.53125 kHz.
    const std::size_t first = 594;
    EXPECT_EQ(trf[first], 2);
    EXPECT_EQ(ReadI32(trf, first + 10), 501);
    EXPECT_FLOAT_EQ(ReadF32(trf, first + 22), 205.078125f);

    // Start saved the settings.
    QFile store(QString(std::getenv("XDG_CONFIG_HOME")) + "/Orvane/registry.reg");
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    // The file name is looked for as raw UTF-8 bytes, so the check does not depend on how the
    // store lays out its entries.
    EXPECT_TRUE(store.readAll().contains(tra.toUtf8()));
}

TEST_F(MainWindowTest, ErrorsOfTheRunArriveAsMessageBoxes)
{
    const QString tra = MiraFile("geometry.tra", 3);
    Open();
    Browse(tra);
    // An offset of -101 would start the window at sample 100 - 101 = -1, one before the first
    // sample. This is the smallest offset that fails.
    TypeInto(Control<QSpinBox>("EdOffset"), "-101"); // the sets have 100 pretrigger samples
    Leave(Control<QSpinBox>("EdOffset"));
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    // A run that stops on an error also ends with "Done."; the error itself is told by the message
    // box.
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Done."; }));
    ASSERT_EQ(Dialogs->Errors.size(), 1);
    EXPECT_EQ(Dialogs->Errors.front(), "File incompatibility detected in " + tra +
                                           " at set 1. Pretrigger >= 101 expected but 100 detected. ");

    // A feature file that cannot be created: the write-access message, and the run ends.
    TypeInto(Control<QSpinBox>("EdOffset"), "0");
    Leave(Control<QSpinBox>("EdOffset"));
    const QString trf = QDir(DataFolder).filePath("geometry.trf");
    ASSERT_TRUE(QFile::remove(trf)); // left by the first run
    ASSERT_TRUE(QDir().mkpath(trf)); // a folder in the way of the feature file
    Dialogs->Errors.clear();
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    // Waits on the job and not on the status line, which may still show "Done." from the first
    // run.
    ASSERT_TRUE(WaitUntil([&] { return !Window->Job().Running(); }));
    EXPECT_EQ(Status(), "Done.");
    ASSERT_EQ(Dialogs->Errors.size(), 1) << Dialogs->Errors.join(" | ").toStdString();
    EXPECT_TRUE(Dialogs->Errors.front().startsWith("Error: Write access to file " + trf + " has been denied.\n\n"))
        << Dialogs->Errors.front().toStdString();
}

TEST_F(MainWindowTest, StopAsksAndOnlyYesEndsTheRun)
{
    const QString tra = MiraFile("follow.tra", 3);
    Open();
    Browse(tra);
    // Has to be set before Start. Without it the run would end after its three sets and there
    // would be nothing left to stop.
    Window->Job().SetForceWaitForData(true); // a run that waits for sets until it is stopped
    auto *start = Control<QPushButton>("BtnStart");
    auto *exit = Control<QPushButton>("BtnClose");
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Status().endsWith(" [waiting for data]"); })) << Status().toStdString();
    // All three sets are already processed, so the run is idle and the counts stay put while the
    // questions are answered.
    EXPECT_EQ(Status(), "Sets processed: 3 of 3 [waiting for data]");
    EXPECT_EQ(start->text(), "&Stop");
    // What would change the settings or the file, or close the window, is locked during a run.
    // Start stays enabled, as it now serves as Stop.
    for (const char *name : {"EdOffset", "EdWindowSamples", "CobFFTSamples", "ChkCutOff", "BtnInfo", "BtnClose",
                             "BtnBrowse", "CheckEnableDisplay"})
        EXPECT_FALSE(Control<QWidget>(name)->isEnabled()) << name;

    // Esc and Enter do nothing while Exit is disabled (with the focus on no other button).
    QTest::keyClick(Control<QSpinBox>("EdOffset"), Qt::Key_Escape);
    // With the focus on the button, Enter could press it and bring up the stop question. Without
    // the focus the key goes to the window itself.
    start->clearFocus();
    QTest::keyClick(Window.get(), Qt::Key_Return);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Dialogs->Questions.isEmpty());

    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Cancel}) {
        // The answer is queued before the click because the question is put and answered inside
        // it.
        Dialogs->Answers.push_back(answer);
        QTest::mouseClick(start, Qt::LeftButton);
        // The answer is taken during the click: a stop would have been asked for by now.
        EXPECT_TRUE(Window->Job().Running()) << answer;
        // A job that is still running is not enough: a stop already asked for would leave it
        // running for a while. The extractor's own flag shows that none was requested.
        ASSERT_NE(Window->Job().Extractor(), nullptr);
        EXPECT_FALSE(Window->Job().Extractor()->Terminated()) << answer;
    }
    // The list has grown over both rounds, one question for each click and none from Esc or Enter
    // before.
    EXPECT_EQ(Dialogs->Questions, QStringList({TMainFormKLP::StopQuestion, TMainFormKLP::StopQuestion}));

    Dialogs->Answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Done."; }));
    EXPECT_TRUE(exit->isEnabled());
    // A run ended by the user still leaves a finished file: the record count at offset 154 has all
    // three sets.
    EXPECT_EQ(ReadI32(ReadFileBytes(QDir(DataFolder).filePath("follow.trf").toStdString()), 154), 3);

    // After the run Esc closes the window.
    QTest::keyClick(Control<QSpinBox>("EdOffset"), Qt::Key_Escape);
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(MainWindowTest, ClosingDuringARunAsksFirst)
{
    const QString tra = MiraFile("close.tra", 2);
    Open();
    Browse(tra);
    Window->Job().SetForceWaitForData(true);
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Status().endsWith(" [waiting for data]"); }));
    // close() returns whether the window accepted it. With No it must return false and leave the
    // run alone; with Yes the same call goes through.
    Dialogs->Answers.push_back(QMessageBox::No);
    EXPECT_FALSE(Window->close());
    EXPECT_TRUE(Window->Job().Running());
    Dialogs->Answers.push_back(QMessageBox::Yes);
    EXPECT_TRUE(Window->close());
    Window.reset(); // waits for the run to end
    const std::vector<std::uint8_t> trf = ReadFileBytes(QDir(DataFolder).filePath("close.trf").toStdString());
    // Two sets and the extra first record: 512 + 82 * 3 = 758 bytes. The file is read after the
    // window is gone, because until then the run may still be writing to it.
    ASSERT_EQ(trf.size(), 512u + 82u * 3);
    EXPECT_EQ(trf[133], 1);
}

TEST_F(MainWindowTest, AcquisitionStateShowsBesideTheFileAndTheRunFollowsIt)
{
    // An unset variable gives an empty string, which leads to the skip below, so the tests without
    // a simulator still run.
    const QString simulator = QString::fromLocal8Bit(std::getenv("KF_ACQSIM"));
    if (simulator.isEmpty() || !QFileInfo(simulator).isExecutable())
        GTEST_SKIP() << "the acquisition simulator (KF_ACQSIM) is not built";
    const QString live = QDir(DataFolder).filePath("live.tra");
    QProcess acquisition;
    // The simulator's error output goes straight to the test's own, while its standard output
    // stays readable for the failure messages.
    acquisition.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    acquisition.start(simulator, AcquisitionArguments(live, "run 30 0"));
    ASSERT_TRUE(acquisition.waitForStarted(testwait::HangBoundMs()));
    // The script creates the file first and then waits for a client. The file must exist before
    // Browse, which would reject a missing one.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(live); })) << acquisition.readAllStandardOutput().toStdString();

    // With the receiver connected the window registers as the one client the script waits for, and
    // this sets the simulated acquisition going.
    Open(true);
    Browse(live);
    auto *field = Control<TFileNameField>("LbTRAFileName");
    ASSERT_TRUE(WaitUntil([&] { return field->StateText() == "[running]"; })) << field->StateText().toStdString();
    EXPECT_TRUE(field->Highlighted());
    EXPECT_EQ(field->TextColour(), QColor(128, 0, 128));
    EXPECT_TRUE(field->DisplayedText().endsWith("live.tra [running]"));

    // A run on a file the acquisition writes waits for more sets until it is stopped.
    TypeInto(Control<QSpinBox>("EdWindowSamples"), "128");
    Leave(Control<QSpinBox>("EdWindowSamples"));
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Sets processed: 30 of 30 [waiting for data]"; }))
        << Status().toStdString();
    // Further commands go to the simulator through its standard input. Suspending must change the
    // state text beside the file without ending the window's run.
    acquisition.write("suspend\n");
    ASSERT_TRUE(WaitUntil([&] { return field->StateText() == "[suspended]"; }));
    EXPECT_TRUE(Window->Job().Running());

    Dialogs->Answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Done."; }));
    EXPECT_EQ(ReadI32(ReadFileBytes(QDir(DataFolder).filePath("live.trf").toStdString()), 154), 30);

    acquisition.write("quit\n");
    acquisition.closeWriteChannel();
    EXPECT_TRUE(WaitUntil([&] { return acquisition.state() == QProcess::NotRunning; }));
}

TEST_F(MainWindowTest, RunningShowsAfterBrowsingToTheLiveFile)
{
    const QString simulator = QString::fromLocal8Bit(std::getenv("KF_ACQSIM"));
    if (simulator.isEmpty() || !QFileInfo(simulator).isExecutable())
        GTEST_SKIP() << "the acquisition simulator (KF_ACQSIM) is not built";
    const QString live = QDir(DataFolder).filePath("live.tra");
    // A plain file that no acquisition writes, to switch away to and back from.
    const QString other = MiraFile("other.tra", 2);
    QProcess acquisition;
    acquisition.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Sets keep coming: only running notifications, many a second, while the user browses.
    acquisition.start(simulator, AcquisitionArguments(live, "run 100000 40"));
    ASSERT_TRUE(acquisition.waitForStarted(testwait::HangBoundMs()));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(live); }));

    Open(true);
    // The acquisition is already running when the file is chosen.
    ASSERT_TRUE(WaitUntil([&] { return !Window->Job().RefreshOnRunning(); }))
        << acquisition.readAllStandardOutput().toStdString();
    auto *field = Control<TFileNameField>("LbTRAFileName");
    // The second round shows that the state comes back after it was cleared, not just on the first
    // choice of the live file.
    for (int round = 0; round < 2; ++round) {
        Browse(live);
        EXPECT_TRUE(WaitUntil([&] { return field->StateText() == "[running]"; }))
            << round << ": " << field->StateText().toStdString();
        EXPECT_TRUE(field->DisplayedText().endsWith("live.tra [running]")) << field->DisplayedText().toStdString();
        Browse(other);
        EXPECT_TRUE(WaitUntil([&] { return field->StateText().isEmpty() && !field->Highlighted(); }));
    }

    // The run would take its commands only after its last set.
    acquisition.kill();
    EXPECT_TRUE(WaitUntil([&] { return acquisition.state() == QProcess::NotRunning; }));
}

TEST_F(MainWindowTest, FailedWriteStaysInTheStatusLineInItsColour)
{
    // 30 sets, followed; the feature file may grow to 512 + 82 * 19 bytes: records 1 ... 18.
    const QString tra = MiraFile("limited.tra", 30);
    Open();
    Browse(tra);
    Window->Job().SetForceWaitForData(true);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write fail with an error, which is what the run has to report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // 512 + 82 * 19 = 2070 bytes hold the header, the extra first record and sets 1 to 18. Set 19
    // would end at 2152. Only the soft limit is lowered, so it can be raised again without special
    // rights.
    limited.rlim_cur = 2070;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    // The result is kept and checked later. An ASSERT here would leave the test with the size
    // limit and the ignored signal still in force for the whole process.
    const bool ended = WaitUntil([&] { return !Window->Job().Running(); });
    if (!ended) {
        // A run that did not end by itself is stopped by hand, so that it is over before the limit
        // is lifted.
        Dialogs->Answers.push_back(QMessageBox::Yes);
        QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
        WaitUntil([&] { return !Window->Job().Running(); });
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_TRUE(ended) << "the run went on after its records were lost";
    // Lets messages of the ended run that are still queued reach the status line. They must not
    // replace the failure text.
    QApplication::processEvents();
    EXPECT_EQ(Status(), "Could not write set 19");
    EXPECT_EQ(Control<QLabel>("LbStatusText")->palette().color(QPalette::WindowText), QColor(192, 0, 0));
    EXPECT_TRUE(Control<QPushButton>("BtnClose")->isEnabled());
    // The record count must match what is really in the file: 18, not the 19 that were tried.
    EXPECT_EQ(ReadI32(ReadFileBytes(QDir(DataFolder).filePath("limited.trf").toStdString()), 154), 18);

    // The next run that completes says "Done." in the usual colour.
    Window->Job().SetForceWaitForData(false);
    // The same file is run again without the limit and without waiting for data. The status line
    // does not show "Done." yet, so waiting for that text is enough here.
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Status() == "Done."; }));
    EXPECT_EQ(Control<QLabel>("LbStatusText")->palette().color(QPalette::WindowText), QColor(128, 0, 128));
}

TEST_F(MainWindowTest, FileWithoutSampleRateIsRefusedAtStart)
{
    // Clock divisor 0: the header gives no sample rate.
    const QString tra = QDir(DataFolder).filePath("norate.tra");
    WriteFileBytes(tra.toStdString(), MiraBytes(2 * SamplesPerSet, 0, {SineSet(1), SineSet(2)}));
    const QString trf = QDir(DataFolder).filePath("norate.trf");
    WriteFileBytes(trf.toStdString(), {1, 2, 3}); // an earlier feature file stays as it is
    Open();
    Browse(tra);
    // The file is accepted when chosen; the missing sample rate is found at Start, before the
    // feature file is touched.
    EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), tra);
    QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(Window->Job().Running());
    EXPECT_EQ(Dialogs->Errors, QStringList("The header of " + tra +
                                           " gives a sample rate of 0 Hz. Without a sample rate no frequency can be "
                                           "computed; the file is not processed."));
    // The three bytes written above must be unchanged. A refusal after the file had been opened
    // for writing would have lost them.
    EXPECT_EQ(ReadFileBytes(trf.toStdString()), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(Control<QPushButton>("BtnStart")->text(), "&Start");
}

TEST_F(MainWindowTest, MissingLastFileIsReportedOnceTheWindowIsLaidOut)
{
    const QString missing = QDir(DataFolder).filePath("gone.tra");
    // Stored before the window exists, as if an earlier session had used a file that has since
    // been deleted.
    WriteUserString("Orvane TR-Kelpfeat", "LastFile", missing.toStdString());
    // The window is built by hand and not with Open, because the error handler must be attached
    // before the window is shown. The raw pointer is taken before the move hands the object over.
    auto dialogs = std::make_unique<TScriptedDialogs>();
    Dialogs = dialogs.get();
    Window = std::make_unique<TMainFormKLP>(std::move(dialogs), false);
    bool visible = false;
    QSize size;
    // Records the state of the window at the moment the message comes; afterwards it would be too
    // late to tell whether it was already visible and at its final size.
    Dialogs->OnError = [&](QWidget *parent) {
        visible = parent && parent->window()->isVisible();
        size = Window->size();
    };
    Window->show();
    EXPECT_TRUE(Dialogs->Errors.isEmpty()); // not from inside the show event
    ASSERT_TRUE(WaitUntil([&] { return !Dialogs->Errors.isEmpty(); }));
    EXPECT_EQ(Dialogs->Errors, QStringList(missing + " not found."));
    EXPECT_TRUE(visible);
    EXPECT_EQ(size, Window->sizeHint());
    EXPECT_EQ(Control<TFileNameField>("LbTRAFileName")->FileName(), "<none>");
}

TEST_F(MainWindowTest, EnterClosesWhileNoOtherButtonHasTheFocus)
{
    Open();
    // Enter in an edit goes to Exit as the default action. No run is active, so the window closes
    // without a question.
    QTest::keyClick(Control<QSpinBox>("EdOffset"), Qt::Key_Return);
    EXPECT_FALSE(Window->isVisible());
}

TEST_F(MainWindowTest, F1OpensTheHelpTopicShiftF1DoesNot)
{
    Open();
    auto *edit = Control<QSpinBox>("EdWindowSamples");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1, Qt::ShiftModifier);
    // Both outcomes are fine: the help window may not have been created yet, or it exists but is
    // hidden.
    EXPECT_TRUE(Window->HelpWindow() == nullptr || !Window->HelpWindow()->isVisible());

    QTest::keyClick(edit, Qt::Key_F1);
    THelpWindow *help = Window->HelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->CurrentTopic(), HelpTopicMainWindow);
    EXPECT_TRUE(help->Browser()->source().path().endsWith("Tessel/Utilities/Program_KELPFEAT.html"));
    EXPECT_TRUE(help->Browser()->toPlainText().contains("feature file"));

    // The same pointer is used again below, so closing must hide the help window and not delete
    // it. The Help button then brings this very window back.
    help->close();
    QTest::mouseClick(Control<QPushButton>("BtnHelp"), Qt::LeftButton);
    EXPECT_TRUE(help->isVisible());
}

TEST_F(MainWindowTest, AboutShowsReleaseSystemAndMemory)
{
    Open();
    QTest::mouseClick(Control<QPushButton>("BtnInfo"), Qt::LeftButton);
    // The box is found by object name as a child of the main window. It must not block in the
    // click, or the test could not go on to inspect it.
    auto *about = Window->findChild<TAboutBox *>("AboutBox");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->findChild<QLabel *>("LbRelease")->text(), "R" + QString::fromStdString(BuildReleaseText()));
    EXPECT_FALSE(about->findChild<QLabel *>("LbSystem")->text().isEmpty());
    EXPECT_TRUE(about->findChild<QLabel *>("LbMemory")->text().endsWith(" MB"));
    about->close();
}

TEST_F(MainWindowTest, LongPathsAreShortenedInTheMiddleWithoutWideningTheWindow)
{
    Open();
    const QSize before = Window->size();
    // Twelve nested folders add 338 characters to the path, far more than the field can show.
    QString folder = DataFolder;
    for (int i = 0; i < 12; ++i)
        folder += QString("/a-rather-long-folder-name-%1").arg(i);
    QDir().mkpath(folder);
    const QString tra = folder + "/measurement.tra";
    WriteFileBytes(tra.toStdString(), MiraBytes(2 * SamplesPerSet, 1, {SineSet(1)}));
    Browse(tra);
    // The full path is kept in FileName while the shown text is shortened, so a long name must not
    // push the layout wider.
    EXPECT_EQ(Window->size(), before);
    auto *field = Control<TFileNameField>("LbTRAFileName");
    EXPECT_EQ(field->FileName(), tra);
    const QString shown = field->DisplayedText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("measurement.tra")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(DataFolder.left(5)));

    // A state text is never cut, the name gives way.
    field->SetStateText("[running]");
    field->SetHighlighted(true);
    EXPECT_TRUE(field->DisplayedText().endsWith(" [running]"));
    EXPECT_EQ(field->TextColour(), QColor(128, 0, 128));
}

} // namespace
