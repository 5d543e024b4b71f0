// The waveform view worked with the keyboard and on long and growing files: the marked region
// moved and resized with the arrow keys, zoom to the marked region, the spectrum up to the
// Nyquist frequency, menus without shared accelerators, the focus frame, Next Set on a file that
// is still written, and time labels of long sets.
#include "trdisplay/btntmspd.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trctrpan.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trui.h"
#include "diagram/axislabels.h"
#include "burstwindow.h"
#include "guiapp.h"
#include "tools/tragen/generator.h"
#include "trfixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTest>

#include <map>

namespace {
struct TQuietUI : TTRDisplayUI {
    void ShowError(QWidget *, const QString &text) override { Errors << text; }
    QStringList Errors;
};

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        SetTRDisplayUI(&UI);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Path = Dir.File("burst.tra");
        std::string error;
        ASSERT_TRUE(GenerateFile(Path, BurstOptions(5), error)) << error;
        Master = ShowBurstWindow(Window, Path);
        Master->TRDiagram()->SetRange(1000, 2000);
        Master->UpdateView(false);
        Master->CreateClient();
        Client = Master->Partner();
        ASSERT_NE(Client, nullptr);
        Client->TRDiagram()->SetRange(1500, 256);
        Client->UpdateView(false);
    }
    void TearDown() override
    {
        Window.reset();
        SetTRDisplayUI(nullptr);
        QLocale::setDefault(QLocale::c());
    }
    TTRDiagram &Region() { return *Client->TRDiagram(); }

    TQuietUI UI;
    TTestDir Dir;
    std::string Path;
    std::unique_ptr<QWidget> Window;
    TTRDiagramContainer *Master = nullptr;
    TTRDiagramContainer *Client = nullptr;
};

// Every accelerator letter of a menu's visible items, and the items that share one.
QStringList SharedAccelerators(const QMenu &menu)
{
    std::map<QChar, QStringList> byLetter;
    for (const QAction *a : menu.actions()) {
        if (a->isSeparator())
            continue;
        const QString text = a->text();
        const qsizetype amp = text.indexOf('&');
        if (amp >= 0 && amp + 1 < text.size())
            byLetter[text[amp + 1].toLower()] << text;
    }
    QStringList shared;
    for (const auto &[letter, items] : byLetter)
        if (items.size() > 1)
            shared << items.join(" / ");
    return shared;
}
} // namespace

TEST_F(KeyboardTest, ArrowKeysMoveAndResizeTheMarkedRegion)
{
    int changes = 0;
    Client->OnChange = [&](TTRDiagramContainer *) { ++changes; };
    const struct {
        Qt::KeyboardModifiers modifiers;
        int key;
        int32_t offset, range;
    } cases[] = {
        {Qt::NoModifier, Qt::Key_Right, 1501, 256},
        {Qt::NoModifier, Qt::Key_Left, 1500, 256},
        {Qt::ControlModifier, Qt::Key_Right, 1700, 256}, // a tenth of the master's 2000 samples
        {Qt::ControlModifier, Qt::Key_Left, 1500, 256},
        {Qt::ShiftModifier, Qt::Key_Right, 1500, 257},
        {Qt::ShiftModifier, Qt::Key_Left, 1500, 256},
        {Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_Right, 1500, 456},
    };
    for (const auto &c : cases) {
        QTest::keyClick(Master, Qt::Key(c.key), c.modifiers);
        EXPECT_EQ(Region().DisplayOffset, c.offset) << c.key << " " << c.modifiers.toInt();
        EXPECT_EQ(Region().DisplayRange, c.range) << c.key << " " << c.modifiers.toInt();
        // The master's marker follows, as after a drag.
        EXPECT_EQ(Master->TRDiagram()->Marker->MarkStart, c.offset);
        EXPECT_EQ(Master->TRDiagram()->Marker->MarkLength, c.range);
    }
    EXPECT_EQ(changes, int(std::size(cases)));
    // The keys reach the view from the toolbar's list and from the diagram as well.
    Master->SetActive(true);
    QTest::keyClick(static_cast<QWidget *>(Master->ControlPanel()->ModeList()), Qt::Key_Right);
    EXPECT_EQ(Region().DisplayOffset, 1501);
    QTest::keyClick(Master->SubContainer(), Qt::Key_Left);
    EXPECT_EQ(Region().DisplayOffset, 1500);
    // At the start of the set the region stops.
    Region().SetRange(0, 256);
    QTest::keyClick(Client, Qt::Key_Left);
    EXPECT_EQ(Region().DisplayOffset, 0);
}

TEST_F(KeyboardTest, ZoomToWindowShowsTheRegionWithAMargin)
{
    Master->TRDiagram()->SetRange(0, 4096);
    Master->UpdateView(false);
    // From the toolbar's list, which has the focus once the view is active (and would search its
    // entries by the letter).
    Master->SetActive(true);
    const int mode = Master->ControlPanel()->ModeList()->currentIndex();
    QTest::keyClick(static_cast<QWidget *>(Master->ControlPanel()->ModeList()), Qt::Key_W);
    EXPECT_EQ(Master->ControlPanel()->ModeList()->currentIndex(), mode);
    TTRDiagram &m = *Master->TRDiagram();
    EXPECT_EQ(m.DisplayOffset, 1500 - 64);
    EXPECT_EQ(m.DisplayRange, 256 + 128);
    // From the client's menu the same; the region itself stays.
    m.SetRange(0, 4096);
    Client->UpdateMenu();
    ASSERT_TRUE(Client->ZoomToWindowItem()->isVisible());
    Client->ZoomToWindowItem()->trigger();
    EXPECT_EQ(m.DisplayRange, 384);
    EXPECT_EQ(Region().DisplayOffset, 1500);
    EXPECT_EQ(Region().DisplayRange, 256);
}

TEST_F(KeyboardTest, SpectrumExtendsToNyquistOnDemandAndKeepsItForTheNextFile)
{
    const int32_t rate = Region().SourceSampleRate();
    EXPECT_EQ(Region().MaxFrequency, rate / 4);
    int told = 0;
    Master->OnSpectrumToNyquistChanged = [&](TTRDiagramContainer *) { ++told; };
    QTest::keyClick(Client, Qt::Key_X);
    EXPECT_TRUE(Master->SpectrumToNyquist());
    EXPECT_EQ(Region().MaxFrequency, rate / 2);
    EXPECT_EQ(told, 1);
    Master->LoadFile(Path);
    EXPECT_EQ(Region().MaxFrequency, rate / 2);
    Master->UpdateMenu();
    EXPECT_TRUE(Master->SpectrumToNyquistItem()->isChecked());
    Master->SpectrumToNyquistItem()->trigger();
    EXPECT_EQ(Region().MaxFrequency, rate / 4);
    EXPECT_EQ(told, 2);
    // Set by the program (a stored choice), nobody is told.
    Master->SetSpectrumToNyquist(true);
    EXPECT_EQ(Region().MaxFrequency, rate / 2);
    EXPECT_EQ(told, 2);
}

TEST_F(KeyboardTest, NoTwoMenuItemsShareAnAccelerator)
{
    for (TTRDiagramContainer *c : {Master, Client}) {
        c->SetClientMenu(true);
        c->UpdateMenu();
        EXPECT_EQ(SharedAccelerators(*c->PopupMenu()), QStringList()) << c->TRStatus();
    }
}

TEST_F(KeyboardTest, TheFocusedViewShowsAFrame)
{
    Window->activateWindow();
    Master->SubContainer()->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(Master->TRDiagram()->FocusFrame);
    EXPECT_FALSE(Region().FocusFrame);
    // A frame on screen only: drawn in the highlight colour along the diagram's edge.
    const QImage shown = Master->TRDiagram()->grab().toImage();
    const QColor highlight = Master->TRDiagram()->palette().color(QPalette::Highlight);
    int framed = 0;
    for (int x = 0; x < shown.width(); ++x)
        framed += shown.pixelColor(x, 0) == highlight;
    EXPECT_GT(framed, shown.width() / 4);
    // Elsewhere in the window: no frame.
    auto *other = new QLineEdit(Window.get());
    other->show();
    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(Master->TRDiagram()->FocusFrame);
    EXPECT_FALSE(Region().FocusFrame);
}

TEST_F(KeyboardTest, NextSetOnAFileStillWrittenReadsTheHeaderFirst)
{
    const std::string live = Dir.File("live.tra");
    TGeneratorOptions options;
    options.SamplesPerSet = 1024;
    options.Signal = TSignalKind::Burst;
    TToskaAppender appender;
    std::string error;
    ASSERT_TRUE(appender.Create(live, options, error)) << error;
    ASSERT_TRUE(appender.AppendSets(3, error)) << error;
    Master->LoadFile(live);
    TTRDiagram &d = *Master->TRDiagram();
    d.SelectSet(3);
    Master->SetLiveFile(true);
    EXPECT_TRUE(Client->TRDiagram()->LiveFile);
    Master->SetActive(true);
    Master->UpdateView(false);
    // The header names the count as it is now.
    d.SetHeaderFlags(0x04);
    EXPECT_EQ(d.HeaderText(d.HeaderFlags), "Set: 3 of 3");
    // Nothing appended yet: Next Set stays where it is.
    EXPECT_TRUE(Master->ControlPanel()->NextButton()->isEnabled());
    Master->ControlPanel()->NextSetAction();
    EXPECT_EQ(d.SetNumber, 3);
    ASSERT_TRUE(appender.AppendSets(2, error)) << error;
    Master->NextSetItem()->trigger();
    EXPECT_EQ(d.SetNumber, 4);
    EXPECT_TRUE(d.HasSamples);
    EXPECT_EQ(Client->TRDiagram()->SetNumber, 4);
    EXPECT_EQ(d.HeaderText(d.HeaderFlags), "Set: 4 of 5");
    // The count follows without a step as well.
    ASSERT_TRUE(appender.AppendSets(1, error)) << error;
    EXPECT_TRUE(Master->RefreshSetCount());
    EXPECT_EQ(d.HeaderText(d.HeaderFlags), "Set: 4 of 6");
    EXPECT_FALSE(Master->RefreshSetCount());
    // A finished file is as before: no step beyond its last set.
    Master->SetLiveFile(false);
    d.SelectSet(6);
    EXPECT_FALSE(d.CanGoNext());
    EXPECT_EQ(d.HeaderText(d.HeaderFlags), "Set: 6");
}

TEST(MicrosecondLabels, LongTimesReadInMillisecondsOrSeconds)
{
    const struct {
        float step;
        double value;
        const char *text;
    } cases[] = {
        {1000, 3000, "3000"},        // short sets keep plain microseconds
        {5000, 45000, "45000"},
        {10000, 90000, "90 ms"},     // instead of 9E4
        {20000, 40000, "40 ms"},
        {100000, -200000, "-200 ms"},
        {1000000, 3000000, "3 s"},
        {2000000, 0, "0 s"},
        {0.5f, 2.5, "2.5"},
    };
    for (const auto &c : cases) {
        TAxisLabels labels;
        labels.BeginLabels(nullptr, false, c.step);
        EXPECT_EQ(FormatMicroseconds(labels.Step, labels.Exponent, labels.Digits, c.value), c.text) << c.step;
    }
    // Neighbours that would read the same get decimals.
    TAxisLabels labels;
    labels.BeginLabels(nullptr, false, 10000);
    EXPECT_TRUE(labels.AddLabel({0, 0}, {0, 0}, 10000, lmMicroseconds, false));
    EXPECT_TRUE(labels.AddLabel({100, 0}, {100, 0}, 10500, lmMicroseconds, false));
    EXPECT_EQ(labels[0].Text, "10 ms");
    EXPECT_EQ(labels[1].Text, "10.5 ms");
}
