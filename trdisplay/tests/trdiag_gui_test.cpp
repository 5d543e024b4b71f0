// The transient diagram on real files: header line, sets, samples, axis titles, limit lines.
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"
#include "guiapp.h"
#include "trfixtures.h"
#include "testing/waits.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <QTest>
#include <QVBoxLayout>

#include <climits>
#include <fstream>

namespace {
class DiagramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    std::string Write(const std::vector<TFixtureSet> &sets, int32_t samples = 64)
    {
        const std::string path = Dir.File("sets.tra");
        EXPECT_TRUE(WriteToskaFixture(path, sets, samples));
        return path;
    }

    TTestDir Dir;
};

int CountColour(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    return n;
}
// Read calls this process has made so far.
long long ReadCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}
} // namespace

TEST_F(DiagramTest, HeaderTextFollowsTheFlagsAndTheUsersSeparator)
{
    std::vector<TFixtureSet> sets(1234);
    for (size_t i = 0; i < sets.size(); ++i)
        sets[i].TRIndex = int32_t(i) + 7;
    // Set 1,234: channel 3, index 1,240, 1 h 1 min 1.5 s at the 10 MHz time base.
    sets.back().Channel = 3;
    sets.back().TimeStamp = 36615000000LL;
    sets[0].Channel = 260;
    const std::string path = Write(sets);
    TTRDiagram diagram;
    diagram.LoadTransientFile(path);
    ASSERT_TRUE(diagram.TRFile);
    EXPECT_EQ(diagram.SetNumber, 1);
    EXPECT_EQ(diagram.HeaderText(hiChannel), "Chan: 4"); // 260: only the low 8 bits
    diagram.SelectSet(1234);
    // Day part "0 " after two spaces and one more, the clock part after one space.
    const std::string time = "   0   1:01:01 500.0000";
    EXPECT_EQ(diagram.HeaderText(319),
              "File: " + path + "  Chan: 3  Set: 1,234  Index: 1,240" + time + "  Time [\xC2\xB5s]");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(diagram.HeaderText(hiSet | hiIndex), "Set: 1.234  Index: 1.240");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        uint16_t Flags;
        std::string Text;
    };
    diagram.SetRange(10, 40);
    const Case cases[] = {
        {hiSet, "Set: 1,234"},
        {hiClock, "   1:01:01 500.0000"}, // without the day part: two spaces before " 1:01:01 ..."
        {hiDay, " 0 "},
        {hiOffset | hiSamples, "Offset: -246  Samples: 40"},
        {hiAxisUnit, "Time [\xC2\xB5s]"},
        {0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(diagram.HeaderText(c.Flags), c.Text) << c.Flags;
    diagram.SetDisplayType(dtLinearSpectrum);
    EXPECT_EQ(diagram.HeaderText(hiAxisUnit), "Frequency [kHz]");
    EXPECT_FLOAT_EQ(diagram.FullScale, diagram.TRFile->Scale() * 32768.0f);

    diagram.SelectSet(0);
    EXPECT_EQ(diagram.HeaderText(319), "[ No data ]");
    EXPECT_FALSE(diagram.HasSamples);
    EXPECT_FLOAT_EQ(diagram.FullScale, 100.0f);

    TTRDiagram empty;
    EXPECT_EQ(empty.HeaderText(319), "No file specified.");
    empty.LoadTransientFile(Dir.File("missing.tra"));
    EXPECT_FALSE(empty.TRFile);
    EXPECT_EQ(empty.TitleText(), "No file specified.");
    EXPECT_EQ(empty.SourceSampleCount(), 0);
    EXPECT_EQ(empty.YAxisTitle(), "Amplitude [mV]");
}

TEST_F(DiagramTest, SetsSamplesAndNavigation)
{
    std::vector<TFixtureSet> sets(3);
    for (size_t i = 0; i < sets.size(); ++i) {
        sets[i].Samples = {int16_t(100 * (i + 1)), -5, 0};
        sets[i].PreTrigger = int32_t(10 + i);
    }
    const std::string path = Write(sets);
    TTRDiagram diagram;
    diagram.LoadTransientFile(path);
    EXPECT_EQ(diagram.SetCount(), 3);
    EXPECT_EQ(diagram.DisplayRange, 64);
    EXPECT_EQ(diagram.MaxRange, 64);
    EXPECT_FALSE(diagram.CanGoPrevious());
    EXPECT_FALSE(diagram.GoPrevious());
    EXPECT_TRUE(diagram.GoNext());
    EXPECT_EQ(diagram.SourceTriggerIndex(), 11);
    // Another set's header read in between (a search by TR index) leaves the displayed set's.
    ASSERT_TRUE(diagram.TRFile->ReadSetHeader(3));
    EXPECT_EQ(diagram.SourceTriggerIndex(), 11);
    EXPECT_EQ(diagram.HeaderText(hiSet), "Set: 2");
    diagram.SelectSet(99); // above the count: the last set
    EXPECT_EQ(diagram.SetNumber, 3);
    EXPECT_FALSE(diagram.CanGoNext());
    EXPECT_FALSE(diagram.GoNext());
    EXPECT_EQ(diagram.SetNumber, 3);
    EXPECT_EQ(diagram.CurrentFileName(), path);

    float mv[3] = {};
    diagram.ReadSourceSamples(mv, 0, 3);
    EXPECT_TRUE(diagram.HasSamples);
    const float scale = diagram.TRFile->Scale();
    EXPECT_EQ(mv[0], scale * 300.0f);
    EXPECT_EQ(mv[1], scale * -5.0f);
    diagram.ReadSourceSamples(mv, 62, 3); // beyond the page
    EXPECT_FALSE(diagram.HasSamples);

    EXPECT_EQ(diagram.YAxisTitle(), "Amplitude [mV]");
    diagram.SetDisplayType(dtDecibelSpectrum);
    EXPECT_EQ(diagram.YAxisTitle(), "Amplitude [dB]");
}

TEST_F(DiagramTest, LimitAndTriggerLinesOnlyOnTheSignal)
{
    std::vector<TFixtureSet> sets(2);
    for (TFixtureSet &s : sets) {
        s.Samples.resize(512);
        for (size_t i = 0; i < s.Samples.size(); ++i)
            s.Samples[i] = int16_t(i % 20 < 10 ? 3000 : -3000);
        s.LimitFlag = true;
    }
    sets[1].LimitFlag = false;
    const std::string path = Write(sets, 512);
    TTRDiagramContainer container;
    container.resize(800, 500);
    container.LoadFile(path);
    TTRDiagram &d = *container.TRDiagram();
    // The limit code of the fixture puts the limits inside a set of +-3000 steps? Show all.
    d.AutoScale = false;
    d.FixedScale = std::max(std::abs(d.TRFile->UpperLimit()), std::abs(d.TRFile->LowerLimit())) * 1.5f;
    container.UpdateView(false);
    const QRgb teal = qRgb(0, 128, 128), blue = qRgb(0, 0, 255);
    QImage image = container.RenderImage(QSize(800, 500), 96);
    EXPECT_GT(CountColour(image, teal), 200);
    EXPECT_GT(CountColour(image, blue), 50);

    d.ShowLimits = false;
    image = container.RenderImage(QSize(800, 500), 96);
    EXPECT_EQ(CountColour(image, teal), 0);
    EXPECT_EQ(CountColour(image, blue), 0);
    d.ShowLimits = true;

    d.SelectSet(2); // limit flag clear
    container.UpdateView(false);
    image = container.RenderImage(QSize(800, 500), 96);
    EXPECT_EQ(CountColour(image, blue), 0);

    d.SelectSet(1);
    container.SetContainerDisplayType(dtLinearSpectrum);
    container.UpdateView(false);
    image = container.RenderImage(QSize(800, 500), 96);
    EXPECT_EQ(CountColour(image, blue), 0);
}

TEST_F(DiagramTest, HugeClaimIsReadOncePerDisplayAndShowsWhatTheFileHolds)
{
    // The header claims 2^30 samples in a page of nearly 2 GB; the file holds 64 blocks of them,
    // mostly a hole.
    const int32_t block = 32768, held = 64 * block;
    const std::string path = Dir.File("huge.tra");
    std::vector<int16_t> head(4096);
    for (size_t i = 0; i < head.size(); ++i)
        head[i] = int16_t(i % 100 * 50) - 2500;
    ASSERT_TRUE(WriteSparseToskaSet(path, 1 << 30, INT32_MAX - 1, head, ToskaLengthOfOneSet(0) + 2 * int64_t(held)));
    ASSERT_GE(ReadCalls(), 0);

    QWidget window;
    window.resize(900, 600);
    auto *layout = new QVBoxLayout(&window);
    auto *container = new TTRDiagramContainer(&window);
    layout->addWidget(container);
    TTRDiagram &d = *container->TRDiagram();
    int paints = 0;
    d.OnPaint = [&](TBasicControl *) { ++paints; };
    // The start of the program: load, show, activate, announce the set.
    const long long before = ReadCalls();
    container->LoadFile(path);
    window.show();
    container->SetActive(true);
    container->SetChangedNotify();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, testwait::HangBoundMs()));
    QTest::qWait(200); // room for follow-up rebuilds, which would be counted
    const long long reads = ReadCalls() - before;
    EXPECT_EQ(d.DisplayRange, held);
    EXPECT_EQ(d.SourceSampleCount(), held);
    EXPECT_TRUE(d.HasSamples);
    EXPECT_TRUE(d.FMultiGraphL->HasData());
    EXPECT_EQ(QString::fromStdString(container->HeaderInfo()->Caption()).contains("[ No data ]"), false);
    // One pass reads the 64 blocks; a second may follow when wider labels narrowed the plot.
    EXPECT_LT(reads, 2 * 64 + 40) << reads;

    // A pass reads the set's header once, not once per block.
    const long long start = ReadCalls();
    d.Recalculate();
    EXPECT_LT(ReadCalls() - start, 64 + 16);
    EXPECT_TRUE(d.HasSamples);
}
