// The waveform window as an engineer uses it: nothing of ours opens hidden under it, the arrow
// keys move the extraction window, a feature beyond the spectrum's axis is marked at its edge
// and the axis reaches the Nyquist frequency on demand (remembered), and the status line names
// a file given on the command line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "app/window/fmwaveform.h"
#include "app/window/helpwindow.h"
#include "app/window/mainformklp.h"
#include "app/window/tests/windowtestsupport.h"
#include "app/window/windowplacement.h"
#include "tools/tragen/generator.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trui.h"

namespace {

class TQuietUI : public TTRDisplayUI {
public:
    void ShowError(QWidget *, const QString &) override {}
};

class WaveFormUseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Root.isValid());
        UsePrivateFolders(Root);
        QLocale::setDefault(QLocale::c());
        SetTRDisplayUI(&UI);
    }
    void TearDown() override
    {
        Window.reset();
        QApplication::processEvents();
        SetTRDisplayUI(nullptr);
    }

    // Exact-bin sines at 10 MHz: bin 40 of 512 gives a peak of 791 kHz, bin 180 one of 3,535 kHz,
    // beyond the default axis (a quarter of the rate, 2,500 kHz).
    QString SineFile(const char *name, int bin)
    {
        TGeneratorOptions options;
        options.Sets = 4;
        options.SamplesPerSet = 2048;
        options.PreTrigger = 256;
        options.Signal = TSignalKind::ExactBin;
        options.FFTLength = 512;
        options.Bin = bin;
        options.NoiseAmplitude = 20;
        return GenerateIn(Root, name, options);
    }

    TMainFormKLP &Open(const QString &file)
    {
        ShowMainWindow(Window, Dialogs, /*connectReceiver=*/false, /*waitActive=*/false);
        Dialogs->Files.push_back(file);
        QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
        return *Window;
    }
    template <class T> T *Control(const char *name) { return FindControl<T>(*Window, name); }
    TfmWaveForm *EnableDisplay()
    {
        auto *box = Control<QCheckBox>("CheckEnableDisplay");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
        QApplication::processEvents();
        return Window->WaveFormWindow();
    }
    // The client's spectrum painted on screen, so that its markers are drawn.
    void PaintClient(TfmWaveForm &form)
    {
        form.ClientDiagram()->Changed();
        form.ClientDiagram()->grab();
    }

    QTemporaryDir Root{QDir::tempPath() + "/kelpfeat-waveformuse-XXXXXX"};
    TQuietUI UI;
    TScriptedDialogs *Dialogs = nullptr;
    std::unique_ptr<TMainFormKLP> Window;
};
} // namespace

TEST(WindowPlacement, BelowTheWaveformWindowWhereItFits)
{
    // The waveform window: the screen's width, 300 pixels high (plus a title bar of 30).
    const struct {
        const char *what;
        QRect screen, frame;
        int mustShow;
        std::optional<QPoint> to;
    } cases[] = {
        // 1024 x 768: a dialog centred on the screen starts under it and fits below.
        {"dialog 1024", QRect(0, 0, 1024, 768), QRect(362, 284, 300, 200), 0, QPoint(362, 330)},
        // The main window (about 460 high) does not fit whole: its edits (the top 250) do.
        {"main 1024", QRect(0, 0, 1024, 768), QRect(262, 154, 500, 460), 250, QPoint(262, 330)},
        // Too tall for either: as low as the screen allows.
        {"tall 1024", QRect(0, 0, 1024, 768), QRect(262, 54, 500, 660), 500, QPoint(262, 108)},
        // 1920 x 1080: the centred main window is already clear of it.
        {"main 1920", QRect(0, 0, 1920, 1080), QRect(710, 340, 500, 460), 250, std::nullopt},
        // A help window at the top left.
        {"help 1920", QRect(0, 0, 1920, 1080), QRect(40, 40, 700, 500), 0, QPoint(40, 330)},
        // Already below: stays.
        {"below", QRect(0, 0, 1024, 768), QRect(0, 400, 300, 200), 0, std::nullopt},
    };
    for (const auto &c : cases) {
        const QRect waveform(c.screen.left(), c.screen.top(), c.screen.width(), 330);
        EXPECT_EQ(PlaceBelow(c.frame, waveform, c.screen, c.mustShow), c.to) << c.what;
    }
}

TEST(WindowPlacement, AWindowOpensNoLargerThanItsScreenHolds)
{
    struct TCase {
        QSize Wanted, Available, Minimum, Expected;
    };
    for (const TCase &c : {
             TCase{{900, 640}, {1920, 1040}, {300, 200}, {900, 640}},  // 100 %: as wanted
             TCase{{900, 640}, {960, 520}, {300, 200}, {880, 440}},    // 200 % on 1920 x 1080
             TCase{{900, 640}, {1024, 728}, {300, 200}, {900, 640}},   // 1024 x 768 at 100 %
             TCase{{900, 640}, {400, 300}, {500, 400}, {500, 400}},    // never below its minimum
             TCase{{900, 640}, {}, {300, 200}, {900, 640}},            // no screen known
         }) {
        EXPECT_EQ(SizeOnScreen(c.Wanted, c.Available, c.Minimum), c.Expected)
            << c.Available.width() << "x" << c.Available.height();
    }
}

TEST_F(WaveFormUseTest, OurWindowsOpenBelowTheWaveformWindow)
{
    Open(SineFile("place.tra", 40));
    TfmWaveForm *form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    const QRect waveform = form->frameGeometry();
    const QRect screen = form->screen()->availableGeometry();
    // The main window's edits are not under the waveform window.
    for (const char *name : {"EdOffset", "EdWindowSamples", "CobFFTSamples"}) {
        QWidget *edit = Control<QWidget>(name);
        const QRect shown(edit->mapToGlobal(QPoint(0, 0)), edit->size());
        EXPECT_FALSE(shown.intersects(waveform)) << name;
        EXPECT_TRUE(screen.contains(shown)) << name;
    }
    // A dialog of ours opened while it is open, centred over the main window, comes below it.
    QDialog dialog(Window.get());
    dialog.resize(300, 150);
    dialog.move(screen.center().x() - 150, waveform.top() + 20);
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.frameGeometry().intersects(form->frameGeometry()); }))
        << dialog.frameGeometry().y();
    EXPECT_EQ(dialog.frameGeometry().top(), waveform.bottom() + 1);
    // A window too tall to fit below it is made shorter where it can be, as the help browser.
    QWidget tall(Window.get(), Qt::Window);
    tall.setMinimumSize(200, 100);
    tall.setGeometry(screen.left() + 40, waveform.top() + 40, 400, screen.height() - 80);
    tall.show();
    ASSERT_TRUE(WaitUntil([&] { return !tall.frameGeometry().intersects(form->frameGeometry()); })) << tall.frameGeometry().y();
    EXPECT_TRUE(screen.contains(tall.frameGeometry()));
    // One that cannot (a fixed size) stays where it is.
    QDialog fixed(Window.get());
    fixed.setFixedSize(300, screen.height() - 100);
    fixed.move(screen.left() + 60, waveform.top() + 50);
    fixed.show();
    QApplication::processEvents();
    EXPECT_EQ(fixed.height(), screen.height() - 100);
    // The waveform window itself stays where it is.
    EXPECT_EQ(form->frameGeometry(), waveform);
}

TEST_F(WaveFormUseTest, ArrowKeysMoveTheExtractionWindow)
{
    Open(SineFile("keys.tra", 40));
    TfmWaveForm *form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    auto *offset = Control<QSpinBox>("EdOffset");
    auto *samples = Control<QSpinBox>("EdWindowSamples");
    ASSERT_EQ(offset->value(), 0);
    ASSERT_EQ(samples->value(), 256);
    TTRDiagramContainer *master = form->Container();
    QTest::keyClick(master, Qt::Key_Right);
    EXPECT_EQ(offset->value(), 1);
    QTest::keyClick(master, Qt::Key_Left);
    QTest::keyClick(master, Qt::Key_Left);
    EXPECT_EQ(offset->value(), -1);
    QTest::keyClick(master, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(samples->value(), 257);
    // Ctrl: a tenth of the 2,048 samples the master shows.
    QTest::keyClick(master, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(offset->value(), 203);
    EXPECT_EQ(form->ClientDiagram()->DisplayOffset, 256 + 203);
}

TEST_F(WaveFormUseTest, TurningTheDisplayOffAndOnKeepsTheExtractionWindow)
{
    Open(SineFile("again.tra", 40));
    auto *offset = Control<QSpinBox>("EdOffset");
    auto *samples = Control<QSpinBox>("EdWindowSamples");
    offset->setValue(-100);
    samples->setValue(300);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TfmWaveForm *form = EnableDisplay(); // on
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->ClientDiagram()->DisplayOffset, 256 - 100);
        EXPECT_EQ(form->ClientDiagram()->DisplayRange, 300);
        EXPECT_EQ(offset->value(), -100);
        EXPECT_EQ(samples->value(), 300);
        EnableDisplay(); // off
        QApplication::processEvents();
        EXPECT_EQ(Window->WaveFormWindow(), nullptr);
        EXPECT_EQ(offset->value(), -100);
        EXPECT_EQ(samples->value(), 300);
    }
}

TEST_F(WaveFormUseTest, AWindowShorterThan32SamplesIsShownAsTheRunUsesIt)
{
    Open(SineFile("short.tra", 40));
    TfmWaveForm *form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    auto *samples = Control<QSpinBox>("EdWindowSamples");
    for (const int n : {16, 8}) {
        samples->setValue(n);
        QApplication::processEvents();
        EXPECT_EQ(form->ClientDiagram()->DisplayRange, n);
        EXPECT_EQ(samples->value(), n);
    }
    // The keys go down to the edit's least value, not below it.
    samples->setValue(10);
    QApplication::processEvents();
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(form->Container(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(samples->value(), 8);
    EXPECT_EQ(form->ClientDiagram()->DisplayRange, 8);
}

TEST_F(WaveFormUseTest, TheSpectrumFollowsTheFFTLengthHoweverTheSettingsWereReached)
{
    Open(SineFile("keys-fft.tra", 40));
    TfmWaveForm *form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    TTRDiagramContainer *master = form->Container();
    // Ctrl+Shift moves the window's end by a tenth of the shown range: the FFT length follows up.
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(master, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    for (int i = 0; i < 10; ++i)
        QTest::keyClick(master, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
    const TExtractionSettings keyed = Window->Job().Settings();
    EXPECT_EQ(form->ClientDiagram()->MinFFTRange, keyed.FFTSamples);
    EXPECT_EQ(form->Diagram()->MinFFTRange, keyed.FFTSamples);
}

TEST_F(WaveFormUseTest, AFeatureBeyondTheAxisIsMarkedAtItsEdgeUntilTheAxisReachesNyquist)
{
    Open(SineFile("high.tra", 180));
    Control<QComboBox>("CobFFTSamples")->setCurrentIndex(0);
    TfmWaveForm *form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(form->FeaturesValid()) << form->FeatureText().toStdString();
    ASSERT_GT(form->PeakFrequency(), 2500.0f);
    PaintClient(*form);
    // A single sine: median and peak both lie beyond the axis, both are named with their values.
    const QString peak = QLocale().toString(double(form->PeakFrequency()), 'f', 2);
    EXPECT_EQ(form->BeyondAxisTexts(), QStringList({"Median " + QLocale().toString(double(form->MedianFrequency()), 'f', 2) + " kHz",
                                                    "Peak " + peak + " kHz"}));

    // The key extends the axis; the peak is a line on it then, and the choice is remembered.
    QTest::keyClick(form->Client(), Qt::Key_X);
    EXPECT_EQ(form->ClientDiagram()->MaxFrequency, 5000000);
    PaintClient(*form);
    EXPECT_TRUE(form->BeyondAxisTexts().isEmpty());
    auto *box = Control<QCheckBox>("CheckEnableDisplay");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    ASSERT_EQ(Window->WaveFormWindow(), nullptr);
    form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->Container()->SpectrumToNyquist());
    EXPECT_EQ(form->ClientDiagram()->MaxFrequency, 5000000);
}

TEST_F(WaveFormUseTest, TheStatusLineNamesAFileGivenAtStart)
{
    const QString file = SineFile("start.tra", 40);
    Window = std::make_unique<TMainFormKLP>(std::make_unique<TScriptedDialogs>(), false);
    Window->show();
    EXPECT_EQ(Control<QLabel>("LbStatusText")->text(), TMainFormKLP::InitialStatusText);
    Window->ChooseStartFile(file);
    EXPECT_EQ(Control<QLabel>("LbStatusText")->text(), QString("Chosen: %1. Click on \"Start\" to extract its features.").arg(file));
    // A file that is refused leaves the hint.
    Window = std::make_unique<TMainFormKLP>(std::make_unique<TScriptedDialogs>(), false);
    Window->show();
    Window->ChooseStartFile(Root.filePath("missing.tra"));
    EXPECT_EQ(Control<QLabel>("LbStatusText")->text(), TMainFormKLP::InitialStatusText);
}

TEST_F(WaveFormUseTest, RunningNotificationsRefreshTheSetCountOfTheWaveformWindow)
{
    const QString live = Root.filePath("live.tra");
    TGeneratorOptions options;
    options.SamplesPerSet = 2048;
    options.Signal = TSignalKind::Burst;
    TToskaAppender appender;
    std::string error;
    ASSERT_TRUE(appender.Create(live.toStdString(), options, error)) << error;
    ASSERT_TRUE(appender.AppendSets(3, error)) << error;
    Open(live);
    TfmWaveForm *form = EnableDisplay();
    ASSERT_NE(form, nullptr);
    TTRDiagram &diagram = *form->Diagram();
    diagram.SelectSet(3);
    EXPECT_FALSE(diagram.CanGoNext());
    // The acquisition appends and says how many sets the file holds now; the window reads the
    // header once the notifications have settled, not at each of them.
    ASSERT_TRUE(appender.AppendSets(2, error)) << error;
    Window->AcquisitionSetCount(4);
    Window->AcquisitionSetCount(5);
    EXPECT_EQ(diagram.SetCount(), 3);
    ASSERT_TRUE(WaitUntil([&] { return diagram.SetCount() == 5; }));
    EXPECT_TRUE(diagram.CanGoNext());
    EXPECT_EQ(form->ClientDiagram()->SetCount(), 5);
    // The same count again reads nothing.
    Window->AcquisitionSetCount(5);
    QApplication::processEvents();
    EXPECT_EQ(diagram.SetCount(), 5);
}
