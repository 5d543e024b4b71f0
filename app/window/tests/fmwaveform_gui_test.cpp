// The waveform window driven from the main window as a user drives it: "Enable display", the
// settings edits, the marked region and its handles, Start. The median and peak it shows are
// compared with the records a real run writes into the feature file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <QWheelEvent>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "app/featurefile.h"
#include "app/window/featureplotwindow.h"
#include "app/window/fmwaveform.h"
#include "app/window/mainformklp.h"
#include "app/window/tests/windowtestsupport.h"
#include "diagram/movectrl.h"
#include "tools/tragen/generator.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trui.h"

namespace {

constexpr int PreTrigger = 256;
constexpr int SamplesPerSet = 2048;
constexpr int Sets = 6;

// A mouse event sent straight to a handle, as a drag with the real mouse delivers it.
void SendMouse(QWidget *target, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

// Answers the container's questions with Yes.
class TYesUI : public TTRDisplayUI {
public:
    QMessageBox::StandardButton Ask(QWidget *, const QString &) override { return QMessageBox::Yes; }
    void ShowError(QWidget *, const QString &text) override { Errors << text; }
    QStringList Errors;
};

class WaveFormTest : public ::testing::Test {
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

    // A Toska file of exact-bin sines (bin 40 of 512 at 10 MHz) under a little noise, so that a
    // cut-off has bins to remove.
    QString SineFile(const char *name)
    {
        TGeneratorOptions options;
        options.Sets = Sets;
        options.SamplesPerSet = SamplesPerSet;
        options.PreTrigger = PreTrigger;
        options.Signal = TSignalKind::ExactBin;
        options.FFTLength = 512;
        options.Bin = 40;
        options.NoiseAmplitude = 200;
        options.Channels = 2;
        return GenerateIn(Root, name, options);
    }

    QString Generated(const char *name, TGeneratorOptions options)
    {
        return GenerateIn(Root, name, options);
    }

    TMainFormKLP &Open(const QString &file)
    {
        ShowMainWindow(Window, Dialogs, /*connectReceiver=*/false, /*waitActive=*/true);
        Dialogs->Files.push_back(file);
        QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
        return *Window;
    }

    template <class T> T *Control(const char *name) { return FindControl<T>(*Window, name); }

    void ClickBox(const char *name)
    {
        auto *box = Control<QCheckBox>(name);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
        QApplication::processEvents();
    }
    void Type(const char *name, const QString &text)
    {
        QWidget *edit = Control<QWidget>(name);
        // The waveform window takes the activation; focus changes need the main window active.
        Window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get(), testwait::HangBoundMs()));
        edit->setFocus();
        if (auto *line = qobject_cast<QLineEdit *>(edit))
            line->selectAll();
        else if (auto *spin = qobject_cast<QAbstractSpinBox *>(edit))
            spin->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        edit->clearFocus();
        QApplication::processEvents();
    }
    void ChooseFFT(const QString &length)
    {
        auto *list = Control<QComboBox>("CobFFTSamples");
        const int index = list->findText(length);
        ASSERT_GE(index, 0) << length.toStdString();
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    QStringList FftChoices()
    {
        QStringList items;
        auto *list = Control<QComboBox>("CobFFTSamples");
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }
    TfmWaveForm *WaveForm()
    {
        QApplication::processEvents();
        return Window->WaveFormWindow();
    }
    // Moves the client's region as a drag of the marker does.
    void MoveRegion(int offset, int range)
    {
        TTRMarker &marker = *WaveForm()->Container()->TRDiagram()->Marker;
        marker.MarkStart = offset;
        marker.MarkLength = range;
        marker.OnChange(&marker);
    }
    // Shows set n in the window as the set buttons do.
    void ShowSet(int n)
    {
        TTRDiagramContainer *master = WaveForm()->Container();
        master->TRDiagram()->SelectSet(n);
        master->SetChangedNotify();
    }
    QString Status() { return Control<QLabel>("LbStatusText")->text(); }
    bool RunToEnd()
    {
        QTest::mouseClick(Control<QPushButton>("BtnStart"), Qt::LeftButton);
        return WaitUntil([&] { return !Window->Job().Running(); });
    }

    QTemporaryDir Root{QDir::tempPath() + "/kelpfeat-waveform-XXXXXX"};
    TYesUI UI;
    TScriptedDialogs *Dialogs = nullptr;
    std::unique_ptr<TMainFormKLP> Window;
};

TEST_F(WaveFormTest, EnableDisplayOpensTheWindowAtTheTopLeftAndUncheckingFreesIt)
{
    Open(SineFile("open.tra"));
    ClickBox("CheckEnableDisplay");
    QPointer<TfmWaveForm> first = WaveForm();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "Waveform");
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QRect screen = first->screen()->geometry();
    EXPECT_EQ(first->geometry().width(), screen.width());
    EXPECT_EQ(first->geometry().height(), 300);
    EXPECT_EQ(first->Container()->geometry(), first->rect());
    TTRDiagram &diagram = *first->Diagram();
    EXPECT_EQ(diagram.HeaderFlags, 206);
    EXPECT_EQ(diagram.WindowType, 1);
    ASSERT_NE(first->ClientDiagram(), nullptr);
    EXPECT_EQ(first->ClientDiagram()->DisplayOffset, PreTrigger);
    EXPECT_EQ(first->ClientDiagram()->DisplayRange, 256);
    EXPECT_EQ(first->Client()->TRStatus(), trsClient);

    // The window is moved away; unchecking frees it, checking again makes a new one in place.
    first->move(200, 150);
    ClickBox("CheckEnableDisplay");
    EXPECT_EQ(Window->WaveFormWindow(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }));
    ClickBox("CheckEnableDisplay");
    TfmWaveForm *second = WaveForm();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->pos(), screen.topLeft());

    // Its own close unchecks the box; so does removing its container.
    second->close();
    EXPECT_EQ(WaveForm(), nullptr);
    EXPECT_FALSE(Control<QCheckBox>("CheckEnableDisplay")->isChecked());
    ClickBox("CheckEnableDisplay");
    ASSERT_NE(WaveForm(), nullptr);
    WaveForm()->Container()->RemoveView();
    EXPECT_EQ(WaveForm(), nullptr);
    EXPECT_FALSE(Control<QCheckBox>("CheckEnableDisplay")->isChecked());

    // Start closes it and unchecks the box; the run never shares the file with a display.
    ClickBox("CheckEnableDisplay");
    ASSERT_NE(WaveForm(), nullptr);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(WaveForm(), nullptr);
    EXPECT_FALSE(Control<QCheckBox>("CheckEnableDisplay")->isChecked());
    EXPECT_EQ(Status(), "Done.");
}

TEST_F(WaveFormTest, RegionAndSettingsFollowEachOther)
{
    Open(SineFile("follow.tra"));
    ClickBox("CheckEnableDisplay");
    ASSERT_NE(WaveForm(), nullptr);
    TTRDiagram &client = *WaveForm()->ClientDiagram();
    TTRDiagram &master = *WaveForm()->Diagram();

    MoveRegion(PreTrigger - 20, 256);
    EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), "-20");
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, -20);

    MoveRegion(PreTrigger - 20, 300);
    EXPECT_EQ(Control<QSpinBox>("EdWindowSamples")->text(), "300");
    EXPECT_EQ(FftChoices(), QStringList({"512", "1024", "2048", "4096"}));

    // Another FFT length changes the minimum of both diagrams at once.
    ChooseFFT("2048");
    EXPECT_EQ(master.MinFFTRange, 2048);
    EXPECT_EQ(client.MinFFTRange, 2048);

    // Typed settings move the region.
    Type("EdOffset", "40");
    Type("EdWindowSamples", "1000");
    EXPECT_EQ(client.DisplayOffset, PreTrigger + 40);
    EXPECT_EQ(client.DisplayRange, 1000);
    EXPECT_EQ(WaveForm()->Container()->TRDiagram()->Marker->MarkStart, PreTrigger + 40);

    // The acquisition restarted or resumed the file: the window reads it again.
    TGeneratorOptions more;
    more.Sets = Sets + 3;
    more.SamplesPerSet = SamplesPerSet;
    more.PreTrigger = PreTrigger;
    std::string error;
    ASSERT_TRUE(GenerateFile(master.CurrentFileName(), more, error)) << error;
    Window->RefreshWaveformWindow();
    EXPECT_EQ(master.SetCount(), Sets + 3);
    EXPECT_EQ(client.SetCount(), Sets + 3);
    EXPECT_EQ(client.DisplayOffset, PreTrigger + 40);

    // Another file while the window is open is shown there.
    const QString other = SineFile("other.tra");
    Dialogs->Files.push_back(other);
    QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
    EXPECT_EQ(master.CurrentFileName(), other.toStdString());
    EXPECT_EQ(client.CurrentFileName(), other.toStdString());
}

TEST_F(WaveFormTest, DraggingAHandleWithTheMouseSetsTheEdits)
{
    Open(SineFile("drag.tra"));
    ClickBox("CheckEnableDisplay");
    TfmWaveForm *form = WaveForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form, testwait::HangBoundMs()));
    QApplication::processEvents();
    TTRDiagram &client = *form->ClientDiagram();
    TMoveControl *left = form->Diagram()->Marker->LeftHandle();
    ASSERT_NE(left, nullptr);
    ASSERT_TRUE(left->isVisible());
    const int startBefore = client.DisplayOffset;
    const QPoint grab(left->width() / 2, left->height() / 2);
    SendMouse(left, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    SendMouse(left, QEvent::MouseMove, grab + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    SendMouse(left, QEvent::MouseButtonRelease, grab + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();

    EXPECT_GT(client.DisplayOffset, startBefore);
    EXPECT_EQ(client.DisplayRange, 256); // without Shift the handle moves the window
    EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), QString::number(client.DisplayOffset - PreTrigger));
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, client.DisplayOffset - PreTrigger);
    EXPECT_EQ(Control<QSpinBox>("EdWindowSamples")->text(), "256");
    // The markers followed: the header shows the features of the new window.
    EXPECT_TRUE(form->FeaturesValid());
    EXPECT_TRUE(form->FeatureText().startsWith(QString("Median:") + QChar(0x00A0))) << form->FeatureText().toStdString();
}

// The displayed median and peak of every set are the records of a run over the same file, with
// and without cut-off limits.
TEST_F(WaveFormTest, MarkersShowWhatTheRunWrites)
{
    const QString tra = SineFile("features.tra");
    Open(tra);
    Type("EdWindowSamples", "512");
    ChooseFFT("512");
    const struct {
        bool cutOff;
        const char *microV, *percent;
    } cases[] = {{false, "0.0", "0.0"}, {true, "1.0", "20.0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cutOff ? "cut-off" : "no cut-off");
        if (Window->Job().Settings().UseCutOffLimits != c.cutOff)
            ClickBox("ChkCutOff");
        if (c.cutOff) {
            Type("EdCutOffFix", c.microV);
            Type("EdCutOffRatio", c.percent);
            ASSERT_FLOAT_EQ(Window->Job().Settings().CutOffLimitRatio, 0.2f);
            ASSERT_FLOAT_EQ(Window->Job().Settings().CutOffLimitmV, 0.001f);
        }
        ClickBox("CheckEnableDisplay");
        TfmWaveForm *form = WaveForm();
        ASSERT_NE(form, nullptr);
        std::vector<std::pair<float, float>> shown;
        for (int n = 1; n <= Sets; ++n) {
            ShowSet(n);
            ASSERT_TRUE(form->FeaturesValid()) << form->FeatureText().toStdString();
            shown.emplace_back(form->MedianFrequency(), form->PeakFrequency());
        }
        EXPECT_EQ(form->CutOffShown(), c.cutOff);
        if (c.cutOff) {
            EXPECT_FLOAT_EQ(form->AbsoluteThreshold(), Window->Job().Settings().CutOffLimitmV);
            EXPECT_GT(form->RelativeThreshold(), 0.0f);
        }
        ASSERT_TRUE(RunToEnd());
        ASSERT_EQ(Status(), "Done.");
        TFeatureFileReader reader;
        ASSERT_TRUE(reader.Open(QString(tra).replace(".tra", ".trf").toStdString())) << reader.ErrorText();
        ASSERT_EQ(reader.RecordCount(), Sets);
        for (int n = 1; n <= Sets; ++n) {
            TFeatureRecord record;
            ASSERT_TRUE(reader.ReadRecord(n, record));
            EXPECT_EQ(record.Features[0], shown[size_t(n - 1)].first) << "set " << n;
            EXPECT_EQ(record.Features[1], shown[size_t(n - 1)].second) << "set " << n;
        }
            // Bin 40 of 512 at 10 MHz is reported at the middle of line 41: 40.5 x 19.53125 kHz.
        EXPECT_FLOAT_EQ(shown[0].second, 791.015625f);
    }
}

// A window that does not fit the set: the header says what the run would stop with.
TEST_F(WaveFormTest, HeaderGivesTheRunsStopTextBeforeStart)
{
    const QString tra = SineFile("geometry.tra");
    Open(tra);
    ClickBox("CheckEnableDisplay");
    ASSERT_NE(WaveForm(), nullptr);
    Type("EdOffset", "-300"); // the sets have 256 pretrigger samples
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, -300);
    EXPECT_FALSE(WaveForm()->FeaturesValid());
    const QString shown = WaveForm()->FeatureText();
    EXPECT_EQ(shown, "File incompatibility detected in " + tra + " at set 1. Pretrigger >= 300 expected but 256 detected. ");
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(Dialogs->Errors.size(), 1);
    EXPECT_EQ(Dialogs->Errors.front(), shown);

    ClickBox("CheckEnableDisplay");
    Type("EdOffset", "0");
    Type("EdWindowSamples", "2000");
    EXPECT_EQ(WaveForm()->FeatureText(), "File incompatibility detected in " + tra +
                                             " at set 1. Reading exceeds page length. 2256 samples expected but 2048 detected.");
}

// Pixel columns of a row of the client's picture, as the screen shows it now, in one colour.
std::vector<int> ColumnsIn(const QImage &image, int row, QRgb colour)
{
    std::vector<int> columns;
    for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, row) == colour)
            columns.push_back(x);
    return columns;
}

// The median and peak lines and the threshold lines are where the header's values are as soon
// as the set or the cut-off changes, without waiting for some other repaint.
TEST_F(WaveFormTest, FeatureLinesFollowTheHeaderAtOnce)
{
    TGeneratorOptions options;
    options.Sets = Sets;
    options.SamplesPerSet = SamplesPerSet;
    options.PreTrigger = PreTrigger;
    options.Signal = TSignalKind::Mixed; // another kind of signal, so other features, on each set
    Open(Generated("mixed.tra", options));
    ClickBox("CheckEnableDisplay");
    TfmWaveForm *form = WaveForm();
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    TTRDiagram &client = *form->ClientDiagram();
    // Every pixel of the line's colour lies on its column; a line inside the axis shows, unless
    // the peak line covers it (a median on the peak).
    const auto checkLine = [&](float frequency, QRgb colour, const char *what, bool covered) {
        const QImage shown = client.grab().toImage();
        const int row = client.PlotRect.Top + client.PlotRect.Height() / 2;
        const int expected = client.ValueToPoint(frequency, 0).x;
        const std::vector<int> columns = ColumnsIn(shown, row, colour);
        for (const int x : columns)
            EXPECT_LE(std::abs(x - expected), 1) << what << " at " << frequency << " kHz";
        if (frequency >= client.XMin() && frequency <= client.XMax() && !covered) {
            EXPECT_FALSE(columns.empty()) << what << " at " << frequency << " kHz";
        }
    };
    std::set<float> peaks;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE("set " + std::to_string(n));
        ShowSet(n);
        ASSERT_TRUE(form->FeaturesValid()) << form->FeatureText().toStdString();
        const bool onPeak = std::abs(client.ValueToPoint(form->MedianFrequency(), 0).x -
                                     client.ValueToPoint(form->PeakFrequency(), 0).x) <= 2;
        checkLine(form->MedianFrequency(), qRgb(0, 0, 200), "median", onPeak);
        checkLine(form->PeakFrequency(), qRgb(200, 0, 0), "peak", false);
        peaks.insert(form->PeakFrequency());
    }
    ASSERT_GT(peaks.size(), 1u); // the lines had somewhere to go

    // A percentage typed in the main window moves the dashed relative threshold.
    ShowSet(1);
    ClickBox("ChkCutOff");
    for (const char *percent : {"50.0", "20.0"}) {
        SCOPED_TRACE(percent);
        Type("EdCutOffRatio", percent);
        ASSERT_TRUE(form->CutOffShown());
        const int row = client.ValueToPoint(0, form->RelativeThreshold()).y;
        const QImage shown = client.grab().toImage();
        size_t orange = 0;
        for (const int y : {row - 1, row, row + 1})
            orange += ColumnsIn(shown, y, qRgb(200, 120, 0)).size();
        EXPECT_GT(orange, size_t(client.PlotRect.Width() / 4));
    }
}

// The offset and the window length are the user's: a change of file, of set or of the
// acquisition's file places the region from them, relative to the trigger of the set shown.
TEST_F(WaveFormTest, SettingsStayWhenFileSetOrAcquisitionChange)
{
    Open(SineFile("first.tra"));
    ClickBox("CheckEnableDisplay");
    ASSERT_NE(WaveForm(), nullptr);
    TTRDiagram &client = *WaveForm()->ClientDiagram();
    const auto expectPlaced = [&](int offset, const std::string &when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(Window->Job().Settings().TriggerOffset, offset);
        EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), QString::number(offset));
        EXPECT_EQ(Window->Job().Settings().WindowSamples, 256);
        EXPECT_EQ(client.DisplayOffset, client.SourceTriggerIndex() + offset);
        EXPECT_EQ(client.DisplayRange, 256);
        EXPECT_EQ(WaveForm()->Diagram()->Marker->MarkStart, client.DisplayOffset);
    };
    expectPlaced(0, "opened");

    // A Mira file whose sets have other pretriggers, one each.
    TGeneratorOptions mira;
    mira.Flavour = 1;
    mira.Sets = 4;
    mira.SamplesPerSet = 1024;
    mira.PreTrigger = 80;
    mira.PreTriggerVary = 40;
    const QString other = Generated("other.tra", mira);
    Dialogs->Files.push_back(other);
    QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
    ASSERT_EQ(client.CurrentFileName(), other.toStdString());
    expectPlaced(0, "browsed");
    std::set<int> triggers{client.SourceTriggerIndex()};
    for (int n = 2; n <= mira.Sets; ++n) {
        ShowSet(n);
        expectPlaced(0, "set " + std::to_string(n));
        triggers.insert(client.SourceTriggerIndex());
    }
    ASSERT_GT(triggers.size(), 1u);

    // The acquisition started the file over: empty at first, then with sets of its own.
    ShowSet(1);
    std::string error;
    TGeneratorOptions empty = mira;
    empty.Sets = 0;
    ASSERT_TRUE(GenerateFile(other.toStdString(), empty, error)) << error;
    Window->RefreshWaveformWindow();
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, 0);
    TGeneratorOptions restarted = mira;
    restarted.PreTrigger = 300;
    restarted.PreTriggerVary = 0;
    ASSERT_TRUE(GenerateFile(other.toStdString(), restarted, error)) << error;
    Window->RefreshWaveformWindow();
    ASSERT_EQ(client.SourceTriggerIndex(), 300);
    expectPlaced(0, "restarted");

    // What the user does with the region still becomes the settings: a drag, a wheel notch
    // over the client (256 samples move by 12).
    MoveRegion(300 - 20, 256);
    expectPlaced(-20, "dragged");
    QWidget *view = WaveForm()->Client();
    const QPointF at(view->width() / 2, view->height() / 2);
    QWheelEvent wheel(at, view->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &wheel);
    expectPlaced(-8, "wheel");

    // A window of 16 samples is shown 16 long, as the run uses it; moving it changes the offset only.
    Type("EdWindowSamples", "16");
    ASSERT_EQ(client.DisplayRange, 16);
    MoveRegion(300 + 10, 16);
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, 10);
    EXPECT_EQ(Window->Job().Settings().WindowSamples, 16);
}

// The offset edit ends at +-4096; in a longer set the region stops there too, so that the
// display, the edits and the header show one window.
TEST_F(WaveFormTest, RegionStopsWhereTheEditsStop)
{
    TGeneratorOptions options;
    options.Sets = 2;
    options.SamplesPerSet = 1000000;
    options.PreTrigger = 5000;
    options.Signal = TSignalKind::Burst;
    Open(Generated("long.tra", options));
    ClickBox("CheckEnableDisplay");
    ASSERT_NE(WaveForm(), nullptr);
    TTRDiagram &client = *WaveForm()->ClientDiagram();
    const TTRMarker &marker = *WaveForm()->Diagram()->Marker;
    const struct {
        int start, length; // where the region is dropped
        int offset, samples; // what edits and region show then
    } cases[] = {
        {500000, 256, 4096, 256},
        {0, 256, -4096, 256},
        {5000 + 100, 10000, 100, 4096},
        {5000 + 4000, 1000, 4000, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
        MoveRegion(c.start, c.length);
        EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), QString::number(c.offset));
        EXPECT_EQ(Control<QSpinBox>("EdWindowSamples")->text(), QString::number(c.samples));
        EXPECT_EQ(client.DisplayOffset, 5000 + c.offset);
        EXPECT_EQ(client.DisplayRange, c.samples);
        EXPECT_EQ(marker.MarkStart, 5000 + c.offset);
        EXPECT_EQ(marker.MarkLength, c.samples);
        const std::string header = WaveForm()->Container()->HeaderInfo()->Caption();
        EXPECT_NE(header.find("Frame: " + std::to_string(c.offset) + "+" + std::to_string(c.samples)), std::string::npos)
            << header;
        EXPECT_TRUE(WaveForm()->FeaturesValid()) << WaveForm()->FeatureText().toStdString();
    }

    // Dragged with the mouse far past the limit: the region stops at 4096, and the handle, once
    // let go, sits on the region's edge again instead of where the mouse left it.
    MoveRegion(5000, 256);
    TfmWaveForm *form = WaveForm();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    TTRDiagram &master = *form->Diagram();
    master.Changed();
    master.grab();
    TMoveControl *left = marker.LeftHandle();
    ASSERT_TRUE(left->isVisible());
    const QPoint grab(left->width() / 2, left->height() / 2);
    SendMouse(left, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    SendMouse(left, QEvent::MouseMove, grab + QPoint(200, 0), Qt::NoButton, Qt::LeftButton);
    QApplication::processEvents(); // the diagram repaints while the handle is still held
    SendMouse(left, QEvent::MouseButtonRelease, grab + QPoint(200, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), "4096");
    EXPECT_EQ(marker.MarkStart, 5000 + 4096);
    // A window this narrow on a long set has its handles set apart around it (by the shift).
    const int edge = master.mapTo(left->parentWidget(), QPoint(master.ValueToPoint(master.SampleToTime(5000 + 4096), 0).x, 0)).x() +
                     int(marker.LeftHandleShift());
    EXPECT_TRUE(WaitUntil([&] { return std::abs(left->geometry().center().x() - edge) <= 1; }))
        << left->geometry().center().x() << " " << edge;
}

} // namespace

TEST_F(WaveFormTest, HeaderShowsTheChosenFeaturesAsTheRunWritesThem)
{
    const QString tra = SineFile("chosen.tra");
    Open(tra);
    TFeatureSelection chosen;
    ASSERT_FALSE(SetFeatureCodes(chosen, std::vector<std::uint8_t>{90, 92, 94, 98, 101, 102, 103}));
    Window->Job().SetFeatureSelection(chosen);
    ClickBox("CheckEnableDisplay");
    TfmWaveForm *form = WaveForm();
    ASSERT_NE(form, nullptr);
    std::vector<TTRFeatures> shown;
    for (int n = 1; n <= Sets; ++n) {
        ShowSet(n);
        ASSERT_TRUE(form->FeaturesValid()) << form->FeatureText().toStdString();
        ASSERT_EQ(form->Features().FeatureCount, 7);
        shown.push_back(form->Features());
    }
    const std::string text = form->FeatureText().toStdString();
    // Blanks inside an item do not break (U+00A0); the items are apart by three blanks that do.
    for (const char *part : {"Median:\u00a0", "\u00a0kHz   Centroid:\u00a0", "   PP1:\u00a0", "\u00a0%   Amplitude:\u00a0",
                             "\u00a0dB   Duration:\u00a0", "\u00a0µs   Counts:\u00a0", "   RMS:\u00a0"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_EQ(text.find("Peak"), std::string::npos) << text;

    ASSERT_TRUE(RunToEnd());
    TFeatureFileReader reader;
    ASSERT_TRUE(reader.Open(QString(tra).replace(".tra", ".trf").toStdString())) << reader.ErrorText();
    ASSERT_EQ(reader.Header().FeatureCount, 7);
    ASSERT_EQ(reader.RecordCount(), Sets);
    for (int n = 1; n <= Sets; ++n) {
        TFeatureRecord record;
        ASSERT_TRUE(reader.ReadRecord(n, record));
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(record.Features[i], shown[size_t(n - 1)].Features[i]) << "set " << n << ", feature " << i;
    }
}
