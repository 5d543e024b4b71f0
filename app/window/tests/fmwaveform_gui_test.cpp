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

#include <cstdlib>
#include <memory>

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
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString folder = Root.filePath(name);
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            setenv(name, folder.toLocal8Bit().constData(), 1);
        }
        TestApplication();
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
        const QString path = Root.filePath(name);
        std::string error;
        EXPECT_TRUE(GenerateFile(path.toStdString(), options, error)) << error;
        return path;
    }

    TMainFormKLP &Open(const QString &file)
    {
        auto dialogs = std::make_unique<TScriptedDialogs>();
        Dialogs = dialogs.get();
        Window = std::make_unique<TMainFormKLP>(std::move(dialogs), false);
        Window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get(), testwait::HangBoundMs()));
        Window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get(), testwait::HangBoundMs()));
        Dialogs->Files.push_back(file);
        QTest::mouseClick(Control<QPushButton>("BtnBrowse"), Qt::LeftButton);
        return *Window;
    }

    template <class T> T *Control(const char *name)
    {
        T *control = Window->findChild<T *>(name);
        EXPECT_NE(control, nullptr) << name;
        return control;
    }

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
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), QPointF(left->mapToGlobal(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(left, &e);
    };
    send(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, grab + QPoint(60, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grab + QPoint(60, 0), Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();

    EXPECT_GT(client.DisplayOffset, startBefore);
    EXPECT_EQ(client.DisplayRange, 256); // without Shift the handle moves the window
    EXPECT_EQ(Control<QSpinBox>("EdOffset")->text(), QString::number(client.DisplayOffset - PreTrigger));
    EXPECT_EQ(Window->Job().Settings().TriggerOffset, client.DisplayOffset - PreTrigger);
    EXPECT_EQ(Control<QSpinBox>("EdWindowSamples")->text(), "256");
    // The markers followed: the header shows the features of the new window.
    EXPECT_TRUE(form->FeaturesValid());
    EXPECT_TRUE(form->FeatureText().startsWith("Median: ")) << form->FeatureText().toStdString();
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

} // namespace
