// The "Features" window: it follows a feature file that a run writes (checked through the reduced
// cells of its diagrams against the records the header counts), shows files without records,
// refuses foreign files, and gives each channel a colour and a legend entry. Each test has its
// own settings store, cache and runtime folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "app/featurefile.h"
#include "app/window/featureplotdiagram.h"
#include "app/window/featureplotwindow.h"
#include "app/window/mainformklp.h"
#include "app/window/tests/windowtestsupport.h"
#include "diagram/diacntn.h"

namespace {
constexpr int SamplesPerSet = 512;

// Channel 1 + index % 3; a sine whose frequency moves with the index, so the plot has a shape.
TMiraSet ToneSet(std::int32_t index)
{
    TMiraSet set;
    set.Channel = static_cast<std::uint8_t>(1 + index % 3);
    set.PreTrigger = 100;
    set.TimeStamp = 500000LL * index; // 0.1 s apart at 5 MHz
    set.TRIndex = index;
    set.Samples.resize(SamplesPerSet);
    const double pi = std::acos(-1.0);
    const double bin = 5 + index % 40;
    for (int i = 0; i < SamplesPerSet; ++i)
        set.Samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(4000.0 * std::sin(2.0 * pi * bin * i / 256.0)));
    return set;
}

std::vector<TMiraSet> Sets(int count)
{
    std::vector<TMiraSet> sets;
    for (int i = 1; i <= count; ++i)
        sets.push_back(ToneSet(i));
    return sets;
}

// Appends sets to a Mira file as an acquisition does: the new sets first, then the count in the
// header, both in place.
void GrowMiraFile(const std::string &path, int sets)
{
    const std::vector<std::uint8_t> bytes = MiraBytes(2 * SamplesPerSet, 1, Sets(sets));
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(0, std::ios::end);
    const std::streamoff had = file.tellp();
    file.write(reinterpret_cast<const char *>(bytes.data()) + had, std::streamsize(bytes.size()) - had);
    file.flush();
    file.seekp(0);
    file.write(reinterpret_cast<const char *>(bytes.data()), 4);
}

int32_t CountedRecords(const std::string &trf)
{
    TFeatureFileReader reader;
    return reader.Open(trf) ? reader.RecordCount() : -1;
}

// A closed feature file of the given records, written by the writer.
void WriteFeatureFile(const std::string &path, const std::vector<TFeatureRecord> &records)
{
    const uint8_t codes[] = {MedianFrequency, PeakFrequency};
    TFeatureFile file(path);
    ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
    for (const TFeatureRecord &r : records)
        ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
}

TFeatureRecord Record(int channel, double seconds, int index, float median, float peak)
{
    TFeatureRecord r;
    r.Channel = uint8_t(channel);
    r.Time = std::llround(seconds * 10000000.0);
    r.TRIndex = index;
    r.FeatureCount = 2;
    r.Features[0] = median;
    r.Features[1] = peak;
    return r;
}

class FeaturePlotTest : public ::testing::Test {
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
        DataFolder = Root.filePath("data");
        QDir().mkpath(DataFolder);
    }
    void TearDown() override
    {
        Plot.reset();
        Window.reset();
    }

    std::string DataPath(const char *name) const { return QDir(DataFolder).filePath(name).toStdString(); }

    TfmFeaturePlot &ShowPlot(const std::string &trf, double timeBase)
    {
        Plot = std::make_unique<TfmFeaturePlot>(trf, timeBase);
        Plot->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Plot.get(), testwait::HangBoundMs()));
        return *Plot;
    }

    // Both diagrams hold exactly the records the follower holds, every one of them in a cell.
    static void ExpectCellsHold(TfmFeaturePlot &plot, int64_t records)
    {
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "median" : "peak");
            const TFeaturePlotReduction &cells = plot.Diagram(i)->ScreenReduction();
            EXPECT_EQ(cells.Reduced(), records);
            EXPECT_EQ(cells.InRange(), records);
            EXPECT_EQ(cells.CellSum(), double(records));
        }
    }

    QTemporaryDir Root{QDir::tempPath() + "/kelpfeat-featureplot-XXXXXX"};
    QString DataFolder;
    std::unique_ptr<TMainFormKLP> Window;
    std::unique_ptr<TfmFeaturePlot> Plot;
};
} // namespace

TEST_F(FeaturePlotTest, FollowsTheFileOfARunTickByTick)
{
    const std::string tra = DataPath("growing.tra");
    const std::string trf = DataPath("growing.trf");
    WriteFileBytes(tra, MiraBytes(2 * SamplesPerSet, 1, Sets(30)));

    auto dialogs = std::make_unique<TScriptedDialogs>();
    TScriptedDialogs *answers = dialogs.get();
    Window = std::make_unique<TMainFormKLP>(std::move(dialogs), false);
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get(), testwait::HangBoundMs()));
    auto *box = Window->findChild<QCheckBox *>("ChkShowFeaturePlot");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Show feature &plot");
    EXPECT_FALSE(box->isEnabled()); // no file chosen
    answers->Files.push_back(QString::fromStdString(tra));
    QTest::mouseClick(Window->findChild<QPushButton *>("BtnBrowse"), Qt::LeftButton);
    EXPECT_FALSE(box->isEnabled()); // no feature file yet

    Window->Job().SetForceWaitForData(true); // the run waits for the sets appended below
    QTest::mouseClick(Window->findChild<QPushButton *>("BtnStart"), Qt::LeftButton);
    ASSERT_TRUE(Window->Job().Running());
    EXPECT_TRUE(box->isEnabled()); // unlike "Enable display", also during a run
    EXPECT_FALSE(Window->findChild<QCheckBox *>("CheckEnableDisplay")->isEnabled());
    box->click();
    TfmFeaturePlot *plot = Window->FeaturePlot();
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot, testwait::HangBoundMs()));
    EXPECT_EQ(plot->windowTitle(), "Features");
    EXPECT_EQ(plot->Follower().TimeBase(), 5000000.0); // the Mira clock of the transient file

    for (const int sets : {30, 75, 140, 200}) {
        SCOPED_TRACE(sets);
        if (sets > 30)
            GrowMiraFile(tra, sets);
        ASSERT_TRUE(WaitUntil([&] { return CountedRecords(trf) == sets; })) << CountedRecords(trf);
        plot->Tick();
        // Only what the header counts, and all of it, reaches the cells.
        EXPECT_EQ(plot->Follower().Count(), plot->Follower().Header().RecordCount);
        EXPECT_GE(plot->Follower().Count(), sets);
        ExpectCellsHold(*plot, plot->Follower().Count());
        EXPECT_EQ(plot->Follower().State(), TFollowState::Following);
    }
    EXPECT_EQ(plot->Follower().ChannelList(), (std::vector<int>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(plot->Follower().Seconds(199), 20.0);
    EXPECT_EQ(plot->Follower().Generation(), 0u);

    // Stopped: the closed file holds all 200, and the plot says so.
    answers->Answers.push_back(QMessageBox::Yes);
    QTest::mouseClick(Window->findChild<QPushButton *>("BtnStart"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !Window->Job().Running(); }));
    plot->Tick();
    EXPECT_EQ(plot->Follower().State(), TFollowState::Closed);
    ExpectCellsHold(*plot, 200);
    EXPECT_TRUE(plot->StatusText().contains("200 records, closed")) << plot->StatusText().toStdString();
    EXPECT_TRUE(box->isEnabled()); // the feature file exists

    // Closing the window unchecks the box.
    plot->close();
    QApplication::processEvents();
    EXPECT_FALSE(box->isChecked());
}

TEST_F(FeaturePlotTest, ChannelColoursAndLegendFor1And16Channels)
{
    for (const int channels : {1, 16}) {
        SCOPED_TRACE(channels);
        const std::string trf = DataPath(channels == 1 ? "one.trf" : "sixteen.trf");
        std::vector<TFeatureRecord> records;
        for (int i = 0; i < 160; ++i)
            records.push_back(Record(1 + i % channels, 0.25 * i, i + 1, 100.0f + float(i), 300.0f - float(i)));
        WriteFeatureFile(trf, records);

        TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
        ExpectCellsHold(plot, 160);
        std::set<QRgb> colours;
        for (int i = 0; i < 2; ++i) {
            TLegendControl *legend = plot.Container(i)->LegendBottom();
            ASSERT_EQ(legend->Count(), channels);
            for (int k = 1; k <= channels; ++k) {
                EXPECT_EQ(legend->Text(k), "Channel " + std::to_string(k));
                EXPECT_EQ(legend->Style(k).color(), ChannelColour(k, true));
                colours.insert(legend->Style(k).color().rgb());
            }
        }
        EXPECT_EQ(colours.size(), size_t(channels)); // every channel its own colour

        // Each cell keeps its channel: the records of channel 1 lie in cells of channel 1.
        const TFeaturePlotReduction &cells = plot.Diagram(0)->ScreenReduction();
        int32_t column = 0, row = 0;
        ASSERT_TRUE(cells.CellOf(plot.Follower().Seconds(0), plot.Follower().Median()[0], column, row));
        float count = 0;
        int channel = 0;
        ASSERT_TRUE(cells.Cell(column, row, count, channel));
        EXPECT_EQ(channel, 1);

        // An export draws the cells in the channels' colours on white.
        const QImage image = plot.Container(0)->RenderImage(plot.Container(0)->size(), 96);
        bool found = false;
        for (int y = 0; y < image.height() && !found; ++y)
            for (int x = 0; x < image.width() && !found; ++x)
                found = (image.pixel(x, y) & 0xFFFFFF) == (ChannelColour(1, true).rgb() & 0xFFFFFF);
        EXPECT_TRUE(found);

        // Copy as text: the records in view as CSV.
        const std::string csv = plot.RecordsAsCsv(*plot.Diagram(0));
        EXPECT_EQ(csv.rfind("Channel,Time [s],TRIndex,MedianFrequency [kHz],PeakFrequency [kHz]\r\n1,0,1,100,300\r\n", 0), 0u)
            << csv.substr(0, 200);
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 161);
        Plot.reset();
    }
}

TEST_F(FeaturePlotTest, FilesWithoutRecordsForeignFilesAndMissingOnes)
{
    const std::string empty = DataPath("empty.trf");
    WriteFeatureFile(empty, {});
    TfmFeaturePlot &plot = ShowPlot(empty, 0);
    EXPECT_EQ(plot.Follower().State(), TFollowState::Closed);
    ExpectCellsHold(plot, 0);
    EXPECT_EQ(plot.Container(0)->LegendBottom()->Count(), 0);
    EXPECT_TRUE(plot.StatusText().contains("0 records, closed")) << plot.StatusText().toStdString();
    EXPECT_TRUE(plot.StatusText().contains("10 MHz clock")) << plot.StatusText().toStdString();

    // A transient data file given as a feature file: refused with the reason, nothing drawn.
    const std::string foreign = DataPath("foreign.trf");
    WriteFileBytes(foreign, MiraBytes(2 * SamplesPerSet, 1, Sets(3)));
    plot.SetFile(foreign, 0);
    EXPECT_EQ(plot.Follower().State(), TFollowState::Failed);
    EXPECT_TRUE(plot.StatusText().contains("not a feature file")) << plot.StatusText().toStdString();
    ExpectCellsHold(plot, 0);

    // A file that is not there yet is waited for, and shown once a writer creates it.
    const std::string later = DataPath("later.trf");
    plot.SetFile(later, 0);
    EXPECT_EQ(plot.Follower().State(), TFollowState::Missing);
    EXPECT_TRUE(plot.StatusText().startsWith("Waiting for")) << plot.StatusText().toStdString();
    WriteFeatureFile(later, {Record(2, 1.0, 7, 150, 160), Record(2, 2.0, 8, 151, 161)});
    plot.Tick();
    EXPECT_EQ(plot.Follower().State(), TFollowState::Closed);
    ExpectCellsHold(plot, 2);
    EXPECT_EQ(plot.Container(1)->LegendBottom()->Count(), 1);
}

namespace {
void Mouse(QWidget &w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(p), QPointF(w.mapToGlobal(p)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}
} // namespace

TEST_F(FeaturePlotTest, ZoomHoldsTheRangesWhileTheFileGrowsUntilItIsUndone)
{
    const std::string trf = DataPath("zoom.trf");
    std::vector<TFeatureRecord> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(Record(1 + i % 2, 0.1 * i, i + 1, 200.0f, 400.0f));
    WriteFeatureFile(trf, records);
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    TFeaturePlotDiagram &d = *plot.Diagram(0);
    d.grab();
    ASSERT_TRUE(d.AutoRange());

    // The hint names the nearest record.
    const TPoint at = d.ValueToPoint(5.0f, 200.0f);
    EXPECT_EQ(d.HintAt(at.x, at.y), "Channel 1, TR index 51\rt = 5.000000 s\rMedian = 200.000 kHz");

    // Zoom on the first half of the records.
    const TPoint from = d.ValueToPoint(0.5f, 300.0f), to = d.ValueToPoint(5.0f, 100.0f);
    Mouse(d, QEvent::MouseButtonPress, QPoint(from.x, from.y), Qt::LeftButton, Qt::LeftButton);
    Mouse(d, QEvent::MouseMove, QPoint(to.x, to.y), Qt::NoButton, Qt::LeftButton);
    Mouse(d, QEvent::MouseButtonRelease, QPoint(to.x, to.y), Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(d.HasZoomHistory());
    EXPECT_FALSE(d.AutoRange());
    EXPECT_NEAR(d.XMax(), 5.0, 0.1);
    const TFeaturePlotReduction &zoomed = d.ScreenReduction();
    EXPECT_EQ(zoomed.Reduced(), 100);
    EXPECT_LT(zoomed.InRange(), 60); // only the records in view are in cells
    EXPECT_EQ(zoomed.CellSum(), double(zoomed.InRange()));
    const float zoomedMax = d.XMax();
    // The CSV copy takes the records in view.
    const std::string csv = plot.RecordsAsCsv(d);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + zoomed.InRange());

    // More records do not move a zoomed view.
    records.push_back(Record(1, 50.0, 101, 900.0f, 900.0f));
    WriteFeatureFile(trf, records);
    plot.Tick();
    EXPECT_EQ(d.XMax(), zoomedMax);
    EXPECT_EQ(d.ScreenReduction().Reduced(), 101);

    // Undoing the zoom fits the ranges to all records again.
    d.ZoomBack();
    EXPECT_TRUE(d.AutoRange());
    EXPECT_GT(d.XMax(), 50.0f);
    EXPECT_GT(d.YMax(), 900.0f);
    ExpectCellsHold(plot, 101);
}
