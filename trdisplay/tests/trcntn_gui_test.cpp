// The transient diagram container: client view, header suffix, panels, wheel, menu, removal,
// copy as text and a file that grows while it is shown.
#include "trdisplay/btntmspd.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trctrpan.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trui.h"
#include "burstwindow.h"
#include "guiapp.h"
#include "testing/waits.h"
#include "tools/tragen/generator.h"
#include "trfixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>

namespace {
// Runs the transient diagram container with its real widgets, while a scripted user interface
// takes the place of message boxes, file dialogs, progress display and help. SetUp installs that
// interface, generates a burst file in a test folder and opens a window on it; the tests then act
// on the container, its menu items or the file behind it. The results are read back from the
// diagram, the captions, the clipboard and the lists in which the scripted interface recorded the
// calls. Answers such as the message box button or the save path must be set before the action
// that asks for them. Copied text is held against the output of the command-line program, which
// reads the same file in its own process.
struct TScriptedUI : TTRDisplayUI {
    void ShowError(QWidget *, const QString &text) override { Errors << text; }
    QMessageBox::StandardButton Ask(QWidget *, const QString &text) override
    {
        Questions << text;
        return Answer;
    }
    // The dialog is not opened: its title and proposed file are noted, and SavePath stands for the
    // user's choice. value(0) yields an empty string when the dialog proposes no file.
    QString ChooseSaveFile(QFileDialog &dialog) override
    {
        DialogTitle = dialog.windowTitle();
        DialogFile = dialog.selectedFiles().value(0);
        return SavePath;
    }
    bool SetClipboardText(const QString &text) override
    {
        // With ClipboardWorks off the base class is not called, so the clipboard keeps what it
        // held and the caller sees a refusal.
        return ClipboardWorks && TTRDisplayUI::SetClipboardText(text);
    }
    void ShowHelp(const QString &topic) override { Topics << topic; }
    // Writes through a reference into the scripted interface, so the recorded steps are still
    // there after the caller has destroyed its progress object.
    struct TProgress : TTRProgress {
        explicit TProgress(TScriptedUI &ui) : UI(ui) {}
        void SetProgress(int64_t done, int64_t total) override { UI.Progress.emplace_back(done, total); }
        bool Cancelled() const override { return UI.CancelWork; }
        TScriptedUI &UI;
    };
    std::unique_ptr<TTRProgress> ShowProgress(QWidget *, const QString &text) override
    {
        ProgressTexts << text;
        return std::make_unique<TProgress>(*this);
    }

    QStringList Errors, Questions, Topics, ProgressTexts;
    std::vector<std::pair<int64_t, int64_t>> Progress;
    bool CancelWork = false;
    // Yes by default, so a test that does not set an answer takes the confirming branch.
    QMessageBox::StandardButton Answer = QMessageBox::Yes;
    bool ClipboardWorks = true;
    QString SavePath, DialogTitle, DialogFile;
};

class ContainerTest : public ::testing::Test {
protected:
    // The application comes first because widgets cannot be built without it, and the scripted
    // interface is installed before the window exists. The fixed default locale keeps number
    // formatting independent of the machine.
    void SetUp() override
    {
        GuiApp();
        SetTRDisplayUI(&UI);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Path = Dir.File("burst.tra");
        std::string error;
        // A fatal failure here makes the test framework skip the test body but still run TearDown,
        // with Window and Container still null.
        ASSERT_TRUE(GenerateFile(Path, BurstOptions(20), error)) << error;
        Container = ShowBurstWindow(Window, Path);
    }
    // The window goes first, while the interface it may call is still installed. The global
    // pointer is then cleared because UI is a member and dies with the fixture.
    void TearDown() override
    {
        Window.reset();
        SetTRDisplayUI(nullptr);
        QLocale::setDefault(QLocale::c());
    }
    TTRDiagram &Diagram() { return *Container->TRDiagram(); }
    // The command-line dump of a set: exit code, standard output and standard error.
    struct TDump {
        // Stays -1 if the program could not be started from its folder, which matches neither the
        // 0 nor the 1 the tests expect.
        int Exit = -1;
        QString Out, Error;
    };
    // Runs "dump <path> --set <n>" with the program below the folder named by KF_BINARY_DIR. A
    // missing program is reported with ADD_FAILURE, since the fatal assertions need a function
    // that returns void.
    TDump Dump(const std::string &path, int set)
    {
        TDump d;
        const QString cli = qEnvironmentVariable("KF_BINARY_DIR") + "/cli/kelpfeat-cli";
        if (!QFile::exists(cli)) {
            ADD_FAILURE() << "kelpfeat-cli not built at " << cli.toStdString();
            return d;
        }
        QProcess dump;
        dump.start(cli, {"dump", QString::fromStdString(path), "--set", QString::number(set)});
        EXPECT_TRUE(dump.waitForFinished(testwait::HangBoundMs()));
        d.Exit = dump.exitCode();
        d.Out = QString::fromUtf8(dump.readAllStandardOutput());
        // Trimmed so that the line end of the console message does not spoil the comparison with
        // the text given to ShowError.
        d.Error = QString::fromUtf8(dump.readAllStandardError()).trimmed();
        return d;
    }
    QString Info() { return QString::fromStdString(Container->HeaderInfo()->Caption()); }
    // One notch is a delta of 120, and a negative delta turns the wheel down. sendEvent delivers
    // the event before it returns, so the new offset can be checked on the next line.
    void Wheel(TTRDiagramContainer &target, int delta)
    {
        QWheelEvent event(QPointF(10, 10), target.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&target, &event);
    }

    TScriptedUI UI;
    TTestDir Dir;
    std::string Path;
    std::unique_ptr<QWidget> Window;
    // A plain pointer that dangles once the container has been removed; the test that removes it
    // watches through a QPointer instead.
    TTRDiagramContainer *Container = nullptr;
};
} // namespace

TEST_F(ContainerTest, ComponentTreeAndStart)
{
    EXPECT_EQ(Container->findChild<TArranger *>("Arranger"), Container->Arranger());
    EXPECT_EQ(Container->Arranger()->findChild<TControlContainer *>("TRSubContainer"), Container->SubContainer());
    EXPECT_EQ(Diagram().parentWidget(), Container->SubContainer());
    EXPECT_EQ(Container->FixScalePanel()->parentWidget(), Container->SubContainer());
    EXPECT_TRUE(Container->ControlPanel()->isHidden()); // not active yet
    EXPECT_EQ(Diagram().SetNumber, 1);
    EXPECT_EQ(Diagram().DisplayRange, 4096);
    EXPECT_TRUE(Info().startsWith("File: "));
    EXPECT_EQ(Container->HeaderLeft()->Caption(), "Amplitude [mV]");
    EXPECT_TRUE(Container->HelpRequested());
    EXPECT_EQ(UI.Topics, QStringList{"common/TRDiag/Basic/TRDiag_Overview"});
}

// The client starts a quarter into the master's region and takes half its length: 1000 + 1000/4 =
// 1250 and 1000/2 = 500. The frame in the header counts from the trigger, 256 samples into the
// set, so 1250 is shown as 994.
TEST_F(ContainerTest, ClientShowsTheMiddleHalfAndTheMasterNamesItsFrame)
{
    Container->SetClientMenu(true);
    Diagram().WindowType = 1; // Hamming
    Diagram().SetRange(1000, 1000);
    Container->UpdateView(false);
    Container->ClientMenuClick();
    // Fatal, because the lines below use the partner that exists just when the master status was
    // reached.
    ASSERT_EQ(Container->TRStatus(), trsMaster);
    TTRDiagramContainer *client = Container->Partner();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->TRStatus(), trsClient);
    EXPECT_EQ(client->Partner(), Container);
    TTRDiagram &c = *client->TRDiagram();
    EXPECT_EQ(c.DisplayOffset, 1250);
    EXPECT_EQ(c.DisplayRange, 500);
    EXPECT_EQ(c.DisplayType, dtLinearSpectrum);
    EXPECT_EQ(c.WindowType, 1);
    EXPECT_TRUE(Info().endsWith(" Freq. [mV,kHz] (Hamming) Frame: 994+500")) << Info().toStdString();
    EXPECT_TRUE(Diagram().Marker->Visible());
    EXPECT_EQ(Diagram().Marker->MarkStart, 1250);
    EXPECT_EQ(Diagram().Marker->MarkLength, 500);
    EXPECT_EQ(Container->ClientItem()->text(), "Remove TR-client");
    EXPECT_TRUE(client->HeaderInfo()->isHidden());
    EXPECT_FALSE(client->DeleteItem()->isVisible());

    // The client's display type decides the suffix.
    client->SetContainerDisplayType(dtSignal);
    client->UpdateView(false);
    EXPECT_TRUE(Info().endsWith("  Frame: 994+500")) << Info().toStdString();
    client->SetContainerDisplayType(dtDecibelSpectrum);
    client->UpdateView(false);
    EXPECT_TRUE(Info().endsWith(" Freq. [dB,kHz] (Hamming) Frame: 994+500")) << Info().toStdString();

    // Dragging the marker moves the client's region.
    Diagram().Marker->MarkStart = 2000;
    Diagram().Marker->MarkLength = 256;
    // The two marker fields were written directly, so the handler is called by hand in place of a
    // drag. The new frame start is 2000 - 256 = 1744.
    Container->MarkerMoved();
    EXPECT_EQ(c.DisplayOffset, 2000);
    EXPECT_EQ(c.DisplayRange, 256);
    EXPECT_TRUE(Info().endsWith("Frame: 1744+256")) << Info().toStdString();

    // A second client is refused; the first stays.
    Container->CreateClient();
    // Comparing the whole list also proves that no earlier step of this test reported an error.
    EXPECT_EQ(UI.Errors, QStringList{"Client already defined."});
    EXPECT_EQ(Container->Partner(), client);

    // The client follows the master's set.
    Container->ControlPanel()->NextSetAction();
    EXPECT_EQ(c.SetNumber, 2);

    // Removing the client from its own menu goes through the master.
    QPointer<TTRDiagramContainer> watched(client);
    client->ClientMenuClick();
    EXPECT_EQ(Container->TRStatus(), trsNone);
    EXPECT_EQ(Container->Partner(), nullptr);
    EXPECT_FALSE(Diagram().Marker->Visible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, testwait::HangBoundMs()));
    EXPECT_EQ(Container->ClientItem()->text(), "Create TR-client");
    // Forces the master status without a partner, which sends the next click down the removal
    // branch with nothing to remove.
    Container->SetTRStatus(trsMaster);
    Container->ClientMenuClick();
    EXPECT_EQ(UI.Errors.last(), "Client not defined.");
}

// The slider needs both conditions, an active container and auto scale off. Each is switched
// separately here, so a panel that looked at one of them would fail.
TEST_F(ContainerTest, ScaleSliderOnlyOnAnActiveContainerWithoutAutoScale)
{
    Container->ToggleAutoScale();
    EXPECT_FALSE(Diagram().AutoScale);
    EXPECT_TRUE(Container->FixScalePanel()->isHidden());
    // The slider's upper limit lies ten percent above the full scale of the loaded signal.
    EXPECT_FLOAT_EQ(Container->FixScalePanel()->ScaleMax(), Diagram().FullScale * 1.1f);
    Container->SetActive(true);
    EXPECT_FALSE(Container->FixScalePanel()->isHidden());
    EXPECT_FALSE(Container->ControlPanel()->isHidden());
    // The info line sits right below the toolbar.
    EXPECT_EQ(Container->HeaderInfo()->y(), Container->ControlPanel()->geometry().bottom() + 1);
    Container->ToggleAutoScale();
    EXPECT_TRUE(Container->FixScalePanel()->isHidden());
    Container->SetActive(false);
    EXPECT_TRUE(Container->ControlPanel()->isHidden());
}

// A notch moves by the range divided by 20 in whole numbers, at least one sample, and the result
// is clamped to 0 and to the set length less the range. For a range of 2000 in 4096 samples the
// last offset is 2096, so two notches down leave it there.
TEST_F(ContainerTest, WheelNotchMovesByATwentiethOfTheRange)
{
    struct Case {
        int32_t Range, Offset, Delta, Expected;
    };
    const Case cases[] = {
        {10, 100, -120, 101},   // down: later samples, 10 div 20 -> at least 1
        {2000, 100, -120, 200}, // 2000 div 20
        {2000, 1000, 120, 900}, // up: earlier
        {2000, 50, 120, 0},     // clamped at the start
        {2000, 2096, -240, 2096}, // clamped at the end of the 4096 samples
    };
    for (const Case &c : cases) {
        // Sets the region afresh for each case, offset first and range second, the reverse of the
        // order in the table.
        Diagram().SetRange(c.Offset, c.Range);
        Wheel(*Container, c.Delta);
        EXPECT_EQ(Diagram().DisplayOffset, c.Expected) << c.Range << " " << c.Delta;
    }
    // Half notches add up.
    Diagram().SetRange(100, 2000);
    // Half a notch moves nothing yet but is remembered: -60 and -60 make one notch of 100 samples.
    // The cases above use whole notches, so no remainder is carried into this step.
    Wheel(*Container, -60);
    EXPECT_EQ(Diagram().DisplayOffset, 100);
    Wheel(*Container, -60);
    EXPECT_EQ(Diagram().DisplayOffset, 200);
}

// The items take their state from the diagram when UpdateMenu runs, so it is called after each
// change made outside the menu and before the items are read.
TEST_F(ContainerTest, MenuStateFollowsTheDiagram)
{
    Container->UpdateMenu();
    EXPECT_TRUE(Container->NextSetItem()->isEnabled());
    EXPECT_FALSE(Container->PreviousSetItem()->isEnabled());
    EXPECT_TRUE(Container->GoToSetItem()->isEnabled());
    EXPECT_TRUE(Container->SampleMarksItem()->isVisible());
    EXPECT_FALSE(Container->ClientItem()->isVisible()); // the client menu is off by default
    EXPECT_FALSE(Container->ZoomItem()->isVisible());   // the parent is no arranger
    Container->NextSetItem()->trigger();
    EXPECT_EQ(Diagram().SetNumber, 2);
    Container->SampleMarksItem()->trigger();
    EXPECT_TRUE(Diagram().SampleMarks);
    // Sample marks belong to the signal display, so their item disappears with a spectrum.
    Container->SetContainerDisplayType(dtLinearSpectrum);
    Container->UpdateMenu();
    EXPECT_FALSE(Container->SampleMarksItem()->isVisible());
    Container->SetNavigation(false);
    Container->UpdateMenu();
    EXPECT_FALSE(Container->NextSetItem()->isVisible());
    Diagram().SelectSet(0); // no data: nothing to navigate or set
    Container->UpdateView(false);
    // Navigation is switched on again so that the disabled item below is due to the missing data
    // and not to this setting.
    Container->SetNavigation(true);
    Container->UpdateMenu();
    EXPECT_FALSE(Container->NextSetItem()->isEnabled());
    EXPECT_FALSE(Container->PropertiesItem()->isEnabled());
    Container->ShowToolbarItem()->trigger();
    EXPECT_TRUE(Container->Active());
}

// Of the three answers just Yes gets as far as OnCloseQuery, hence one query in the end. There the
// handler refuses, so the container survives all three rounds.
TEST_F(ContainerTest, DeleteAsksAndHonoursTheCloseQuery)
{
    QPointer<TTRDiagramContainer> watched(Container);
    int queries = 0;
    Container->OnCloseQuery = [&](TTRDiagramContainer *, bool &allow) {
        ++queries;
        allow = false;
    };
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Yes}) {
        UI.Answer = answer;
        Container->DeleteItem()->trigger();
        // Runs the event loop briefly, so that a deletion that was merely postponed would show up
        // in the check below.
        QTest::qWait(5);
        EXPECT_FALSE(watched.isNull());
    }
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(UI.Questions.value(0), "Are you sure you want to remove this waveform diagram?");
    Container->OnCloseQuery = nullptr;
    // UI.Answer is still Yes and no handler is left to refuse, so the removal goes through
    // whichever of the two is consulted.
    Container->RemoveView();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, testwait::HangBoundMs()));
}

// Loading a file again must not throw the user back to the whole set; a file that cannot be found
// replaces the info line by a message.
TEST_F(ContainerTest, LoadFileKeepsTheRegion)
{
    Diagram().SetRange(300, 700);
    Container->LoadFile(Path);
    EXPECT_EQ(Diagram().DisplayOffset, 300);
    EXPECT_EQ(Diagram().DisplayRange, 700);
    Container->LoadFile(Dir.File("missing.tra"));
    EXPECT_EQ(Info(), "No file specified.");
}

TEST_F(ContainerTest, CopyAsTextEqualsTheCommandLineDumpAndFallsBackToAFile)
{
    Diagram().SelectSet(7);
    Container->CopyAsText();
    // Kept as the reference for the whole test: first the program's output and later the saved
    // file must equal it.
    const QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("[FILEINFO]\n"));
    EXPECT_TRUE(copied.endsWith("[ENDDATA]\n"));
    const TDump dump = Dump(Path, 7);
    EXPECT_EQ(dump.Exit, 0);
    EXPECT_EQ(dump.Out, copied);

    // The clipboard refuses: asked, then saved where the user chose.
    UI.ClipboardWorks = false;
    UI.SavePath = QString::fromStdString(Dir.File("set7.txt"));
    Container->CopyAsText();
    EXPECT_EQ(UI.Questions.value(0),
              "Not enough memory to copy data to clipboard. Do you want to store the data as ASCII file?");
    EXPECT_EQ(UI.DialogTitle, "Save set 7 of burst.tra as...");
    // The proposed name is the data file's own name with the ending replaced, burst.tra to
    // burst.txt.
    EXPECT_TRUE(UI.DialogFile.endsWith("burst.txt")) << UI.DialogFile.toStdString();
    QFile saved(UI.SavePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), copied);
    // A path that cannot be written is reported.
    UI.SavePath = QString::fromStdString(Dir.File("no-such-folder/set7.txt"));
    Container->CopyAsText();
    EXPECT_EQ(UI.Errors, QStringList{"Could not write " + UI.SavePath});
    // No answers Yes: nothing is written.
    UI.Answer = QMessageBox::No;
    UI.Errors.clear();
    Container->CopyAsText();
    EXPECT_TRUE(UI.Errors.isEmpty());
}

// The file grows from 3 to 8 sets while the diagram has it open. The diagram goes by the header it
// read last, so the new sets count after RefreshFileHeader and the toolbar offers them after
// UpdateView.
TEST_F(ContainerTest, FollowsAFileThatIsStillWritten)
{
    const std::string live = Dir.File("live.tra");
    TGeneratorOptions options;
    options.SamplesPerSet = 1024;
    options.Signal = TSignalKind::Burst;
    TToskaAppender appender;
    std::string error;
    ASSERT_TRUE(appender.Create(live, options, error)) << error;
    ASSERT_TRUE(appender.AppendSets(3, error)) << error;
    Container->LoadFile(live);
    EXPECT_EQ(Diagram().SetCount(), 3);
    Diagram().SelectSet(3);
    // Set 3 is the last one the diagram knows of, so there is nowhere to go yet.
    EXPECT_FALSE(Diagram().CanGoNext());
    ASSERT_TRUE(appender.AppendSets(5, error)) << error;
    EXPECT_EQ(Diagram().SetCount(), 3); // not seen before the header is read again
    EXPECT_TRUE(Diagram().RefreshFileHeader());
    EXPECT_EQ(Diagram().SetCount(), 8);
    Container->UpdateView(false);
    EXPECT_TRUE(Container->ControlPanel()->NextButton()->isEnabled());
    Container->ControlPanel()->NextSetAction();
    EXPECT_EQ(Diagram().SetNumber, 4);
    EXPECT_TRUE(Diagram().HasSamples);
}

TEST_F(ContainerTest, CopyAsTextOfASetCutShortReportsTheReadErrorAndCopiesNothing)
{
    // Set 2 of 2048 samples ends after 300 of them.
    const std::string cut = Dir.File("cut.tra");
    TFixtureSet set;
    set.Samples.assign(2048, 100);
    ASSERT_TRUE(WriteToskaFixture(cut, {set, set}, 2048));
    // Samples take two bytes, so 2 * 1748 = 3496 bytes are cut from the end of the file. Set 2
    // lies last and is the one that loses them; its header still claims 2048 samples.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 2 * (2048 - 300));
    Container->LoadFile(cut);
    Diagram().SelectSet(2);
    // A marker text: it would be gone if even the readable part of the set were copied.
    QApplication::clipboard()->setText("before");
    Container->CopyAsText();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_TRUE(UI.Questions.isEmpty());
    const TDump dump = Dump(cut, 2);
    EXPECT_EQ(dump.Exit, 1);
    // Fatal, because the next lines take the first element of the list.
    ASSERT_EQ(UI.Errors.size(), 1);
    EXPECT_EQ(UI.Errors[0], dump.Error);
    EXPECT_TRUE(UI.Errors[0].startsWith("Read error on file ")) << UI.Errors[0].toStdString();
}

TEST_F(ContainerTest, CopyAsTextKeepsTheWindowAnsweringAndCanBeCancelled)
{
    // The window's events are handled while the text is built.
    bool answered = false;
    // A timer of 0 ms fires as soon as events are handled. The test runs no event loop before the
    // check, so the flag can become true just from inside CopyAsText.
    QTimer::singleShot(0, Container, [&] { answered = true; });
    QApplication::clipboard()->setText("before");
    Container->CopyAsText();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith("[ENDDATA]\n"));
    ASSERT_FALSE(UI.Progress.empty());
    // The last step reports all 4096 samples of the set as done, so the progress ends at its
    // total.
    EXPECT_EQ(UI.Progress.back(), std::make_pair(int64_t(4096), int64_t(4096)));

    // Cancelled: nothing copied and nothing said.
    QApplication::clipboard()->setText("before");
    // Set before the call, so the work is cancelled the first time it asks.
    UI.CancelWork = true;
    Container->CopyAsText();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_TRUE(UI.Errors.isEmpty());
    EXPECT_TRUE(UI.Questions.isEmpty());
}

TEST_F(ContainerTest, CopyAsTextOfAHugeSetStreamsToTheChosenFile)
{
    // The limit is static and shared by all containers. The destructor puts it back even when a
    // fatal assertion leaves the test early.
    struct TLimit {
        int64_t Saved = TTRDiagramContainer::ClipboardTextLimit;
        ~TLimit() { TTRDiagramContainer::ClipboardTextLimit = Saved; }
    } limit;
    // Lowered so that the text of 200,000 samples exceeds it and the clipboard is not tried at
    // all.
    TTRDiagramContainer::ClipboardTextLimit = 64 * 1024;
    // 200,000 samples claimed, most of them a hole of zeros.
    const std::string huge = Dir.File("huge.tra");
    std::vector<int16_t> head(3000);
    // Runs through -1000 to 1000 in steps of 7 with wrap-around: index 0 gives -1000, index 285
    // gives 995 and index 286 gives 2002 % 2001 - 1000 = -999.
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = int16_t(i * 7 % 2001) - 1000;
    const int32_t n = 200000;
    ASSERT_TRUE(WriteSparseToskaSet(huge, n, 2 * n, head, ToskaLengthOfOneSet(2 * n)));
    Container->LoadFile(huge);
    QApplication::clipboard()->setText("before");
    UI.SavePath = QString::fromStdString(Dir.File("huge.txt"));

    // Asked first; No writes nothing.
    UI.Answer = QMessageBox::No;
    Container->CopyAsText();
    EXPECT_EQ(UI.Questions.size(), 1);
    EXPECT_FALSE(QFile::exists(UI.SavePath));
    EXPECT_TRUE(UI.Progress.empty());

    // Cancelled while it is written: no file, no message.
    UI.Answer = QMessageBox::Yes;
    UI.CancelWork = true;
    Container->CopyAsText();
    // A cancelled export leaves no partly written file behind.
    EXPECT_FALSE(QFile::exists(UI.SavePath));
    EXPECT_TRUE(UI.Errors.isEmpty());

    UI.CancelWork = false;
    // Emptied so that the last entry checked below belongs to this run. The questions are not
    // emptied, which is why the last one is looked at.
    UI.Progress.clear();
    Container->CopyAsText();
    EXPECT_TRUE(UI.Errors.isEmpty());
    EXPECT_EQ(UI.Questions.last(), TTRDiagramContainer::ClipboardFailedText);
    EXPECT_EQ(UI.DialogTitle, "Save set 1 of huge.tra as...");
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    ASSERT_FALSE(UI.Progress.empty());
    EXPECT_EQ(UI.Progress.back(), std::make_pair(int64_t(n), int64_t(n)));
    QFile saved(UI.SavePath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const TDump dump = Dump(huge, 1);
    EXPECT_EQ(dump.Exit, 0);
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), dump.Out);
}

TEST_F(ContainerTest, LyingHeadersAreDrawnWithinPixelArithmetic)
{
    // Each file is shown as signal and both spectra, alone and with a client view; under the
    // sanitizers any overflow of the coordinates ends the test.
    struct TCase {
        const char *Name;
        int Flavour;
        int32_t Rate;         // Toska rate
        uint8_t Divisor;      // Mira
        int32_t Samples;      // claimed by the Toska header; 0: a generated file
        // Reaches the file just for the cases with a claimed sample count; the generator is not
        // given it.
        int32_t PreTrigger;
    };
    const TCase cases[] = {
        {"rate0.tra", 2, 0, 5, 0, 256},
        {"rate1.tra", 2, 1, 5, 0, 256},
        {"divisor0.tra", 1, 0, 0, 0, 256},
        {"intmin.tra", 2, 10000000, 5, INT32_MIN, 256},
        {"pretrigger.tra", 2, 10000000, 5, 4096, INT32_MIN},
    };
    Container->SetClientMenu(true);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir.File(c.Name);
        // The generator derives consistent counts, so a false sample count or pre-trigger needs a
        // header written by hand.
        if (c.Samples != 0) {
            std::vector<int16_t> head(1024);
            for (size_t i = 0; i < head.size(); ++i)
                head[i] = int16_t(i % 64 * 100) - 3200;
            // Stores 8192 bytes, room for 4096 samples, whatever count the header claims.
            ASSERT_TRUE(WriteSparseToskaSet(path, c.Samples, 8192, head, ToskaLengthOfOneSet(8192), c.Rate, c.PreTrigger));
        } else {
            TGeneratorOptions options;
            options.Flavour = c.Flavour;
            options.Sets = 2;
            options.SamplesPerSet = 2048;
            options.SampleRate = c.Rate;
            options.RateDivisor = c.Divisor;
            options.Signal = TSignalKind::Burst;
            std::string error;
            ASSERT_TRUE(GenerateFile(path, options, error)) << error;
        }
        Container->LoadFile(path);
        ASSERT_TRUE(Diagram().TRFile);
        for (const uint8_t type : {dtSignal, dtLinearSpectrum, dtDecibelSpectrum}) {
            Container->SetContainerDisplayType(type);
            Container->UpdateView(false);
            // grab() paints the window at once into a pixmap, so the drawing code runs for each
            // display type without waiting for a paint event.
            EXPECT_FALSE(Window->grab().isNull());
        }
        Container->SetContainerDisplayType(dtSignal);
        Container->CreateClient();
        ASSERT_NE(Container->Partner(), nullptr);
        for (const uint8_t type : {dtLinearSpectrum, dtDecibelSpectrum, dtSignal}) {
            Container->Partner()->SetContainerDisplayType(type);
            Container->Partner()->UpdateView(false);
            EXPECT_FALSE(Window->grab().isNull());
        }
        // The frame start is the offset less the pre-trigger, and subtracting -2147483648 adds
        // 2147483648. An offset of 1024 would give 2147484672, above the largest 32-bit integer,
        // so the expected text is computed in 64 bits.
        if (c.PreTrigger == INT32_MIN) {
            // The client's start relative to the trigger needs more than 32 bits.
            const TTRDiagram &client = *Container->Partner()->TRDiagram();
            const QString frame = QStringLiteral("Frame: %1+%2")
                                      .arg(int64_t(client.DisplayOffset) + 2147483648LL)
                                      .arg(client.DisplayRange);
            EXPECT_TRUE(Info().endsWith(frame)) << Info().toStdString();
        }
        // Removes the client, as a second one would be refused in the next round; the short wait
        // lets its deletion finish before another file is loaded.
        Container->ClientMenuClick();
        QTest::qWait(1);
    }
}
