// The "Features" window: it follows a feature file that a run writes (checked through the reduced
// cells of its diagrams against the records the header counts), shows files without records,
// refuses foreign files, and gives each channel a colour and a legend entry. Each test has its
// own settings store, cache and runtime folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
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
        UsePrivateFolders(Root);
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

namespace {
void DragZoom(TFeaturePlotDiagram &d, float t0, float y0, float t1, float y1)
{
    d.grab(); // the axes of the current ranges
    const TPoint from = d.ValueToPoint(t0, y0), to = d.ValueToPoint(t1, y1);
    Mouse(d, QEvent::MouseButtonPress, QPoint(from.x, from.y), Qt::LeftButton, Qt::LeftButton);
    Mouse(d, QEvent::MouseMove, QPoint(to.x, to.y), Qt::NoButton, Qt::LeftButton);
    Mouse(d, QEvent::MouseButtonRelease, QPoint(to.x, to.y), Qt::LeftButton, Qt::NoButton);
}

int64_t CsvRows(const std::string &csv) { return std::count(csv.begin(), csv.end(), '\n') - 1; }

// Whether the diagram as it shows on screen draws records: pixels of a colour (the frame, grid
// and texts are grey).
bool ShowsRecords(TFeaturePlotDiagram &d)
{
    const QImage image = d.grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 40)
                return true;
        }
    return false;
}
} // namespace

TEST_F(FeaturePlotTest, ALargeFileIsReadInPortionsWhileTheWindowAnswers)
{
    // A million records of zeros, sparse on disk: four portions.
    const std::string trf = DataPath("large.trf");
    WriteFeatureFile(trf, {});
    std::vector<uint8_t> header(512);
    {
        std::ifstream in(trf, std::ios::binary);
        in.read(reinterpret_cast<char *>(header.data()), 512);
    }
    const int32_t records = 1000000;
    std::memcpy(header.data() + 154, &records, 4);
    {
        std::fstream out(trf, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char *>(header.data()), 512);
    }
    std::filesystem::resize_file(trf, 512 + 82 * (uint64_t(records) + 1));

    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    EXPECT_TRUE(plot.Busy());
    EXPECT_GT(plot.Follower().Pending(), 0);
    EXPECT_TRUE(plot.StatusText().contains("reading records")) << plot.StatusText().toStdString();
    // Something queued meanwhile runs between two portions, long before the last one.
    bool ran = false;
    int64_t pendingThen = -1;
    QTimer::singleShot(0, &plot, [&] {
        ran = true;
        pendingThen = plot.Follower().Pending();
    });
    ASSERT_TRUE(WaitUntil([&] { return ran; }, 60000));
    EXPECT_GT(pendingThen, 0);
    ASSERT_TRUE(WaitUntil([&] { return !plot.Busy(); }, 120000));
    EXPECT_EQ(plot.Follower().Count(), records);
    EXPECT_TRUE(plot.StatusText().contains("records, closed")) << plot.StatusText().toStdString();
    ExpectCellsHold(plot, records);
}

TEST_F(FeaturePlotTest, HoldingFewRecordsZoomAndCopyReadTheFileAgain)
{
    const std::string trf = DataPath("held.trf");
    std::vector<TFeatureRecord> records;
    for (int i = 0; i < 3000; ++i)
        records.push_back(Record(1 + i % 3, 0.01 * i, i + 1, 100.0f + float(i % 200), 300.0f));
    WriteFeatureFile(trf, records);
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    plot.SetHoldLimit(500);
    ASSERT_TRUE(WaitUntil([&] { return !plot.Busy(); }, 60000));
    // A paint of a new layout starts the cells over; they are folded in steps, and drawn.
    plot.Diagram(0)->grab();
    ASSERT_TRUE(WaitUntil([&] { return !plot.Busy(); }, 60000));
    EXPECT_TRUE(ShowsRecords(*plot.Diagram(0)));
    EXPECT_FALSE(plot.Follower().HoldsAll());
    EXPECT_LE(plot.Follower().Columns().size(), 500u);
    ExpectCellsHold(plot, 3000);

    // Zoomed on the first ten seconds: the cells are folded from the file again, and the copy
    // holds exactly the records in view.
    TFeaturePlotDiagram &d = *plot.Diagram(0);
    d.grab();
    DragZoom(d, 0.0f, 350.0f, 10.0f, 50.0f);
    ASSERT_TRUE(d.HasZoomHistory());
    ASSERT_TRUE(WaitUntil([&] { return !plot.Busy(); }, 60000));
    int64_t inView = 0;
    for (const TFeatureRecord &r : records) {
        const double t = double(r.Time) / 10000000.0;
        inView += t >= d.XMin() && t <= d.XMax();
    }
    EXPECT_GT(inView, 500);
    EXPECT_LT(inView, 1100);
    const std::string csv = plot.RecordsAsCsv(d);
    EXPECT_EQ(CsvRows(csv), inView);
    EXPECT_EQ(csv.rfind("Channel,Time [s],TRIndex,MedianFrequency [kHz],PeakFrequency [kHz]\r\n1,0,1,100,300\r\n", 0), 0u);
    const TFeaturePlotReduction &cells = d.ScreenReduction();
    EXPECT_EQ(cells.Reduced(), 3000);
    EXPECT_EQ(cells.CellSum(), double(cells.InRange()));
    EXPECT_GE(cells.InRange(), inView - 5); // the rows of the top and bottom edge may differ
    EXPECT_LE(cells.InRange(), inView);
}

TEST_F(FeaturePlotTest, HostileValuesAndAMissingFeatureAreLeftOutAndSaidSo)
{
    const std::string trf = DataPath("hostile.trf");
    std::vector<TFeatureRecord> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(Record(1, 0.1 * i, i + 1, 100.0f + float(i), 300.0f));
    records[50].Features[0] = 3.4e38f;
    records[51].Features[0] = std::numeric_limits<float>::quiet_NaN();
    records[52].Features[0] = -std::numeric_limits<float>::infinity();
    WriteFeatureFile(trf, records);
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    TFeaturePlotDiagram &median = *plot.Diagram(0);
    EXPECT_TRUE(std::isfinite(median.YMax()));
    EXPECT_LE(median.YMax(), 500.0f); // fitted to the 97 others
    EXPECT_EQ(median.ScreenReduction().InRange(), 97);
    EXPECT_TRUE(ShowsRecords(median));
    EXPECT_TRUE(plot.StatusText().contains(" 3 frequency values not shown (not finite or outside 0 to 50")) << plot.StatusText().toStdString();

    // Only the peak frequency in the file: the median plot shows no records and says why.
    const std::string peakOnly = DataPath("peak.trf");
    {
        const uint8_t codes[] = {PeakFrequency};
        TFeatureFile file(peakOnly);
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
        for (int i = 0; i < 20; ++i) {
            TFeatureRecord r = Record(2, 0.5 * i, i + 1, 250.0f, 0);
            r.FeatureCount = 1;
            ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
        }
    }
    plot.SetFile(peakOnly, 10000000.0);
    EXPECT_TRUE(median.FeatureAbsent());
    EXPECT_FALSE(plot.Diagram(1)->FeatureAbsent());
    EXPECT_EQ(median.ScreenReduction().InRange(), 0);
    EXPECT_EQ(plot.Diagram(1)->ScreenReduction().InRange(), 20);
    EXPECT_EQ(median.AbsentText(), "This file holds no median frequency (feature code 90).");
    EXPECT_TRUE(median.HintAt(median.width() / 2, median.height() / 2).empty());
    // Nothing of the channel's colour is drawn in it.
    const QImage image = median.grab().toImage();
    bool coloured = false;
    for (int y = 0; y < image.height() && !coloured; ++y)
        for (int x = 0; x < image.width() && !coloured; ++x)
            coloured = (image.pixel(x, y) & 0xFFFFFF) == (ChannelColour(2, false).rgb() & 0xFFFFFF);
    EXPECT_FALSE(coloured);
}

TEST_F(FeaturePlotTest, ADayIntoTheClockZoomsToMilliseconds)
{
    const std::string trf = DataPath("day.trf");
    std::vector<TFeatureRecord> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(Record(1, 86400.0 + 0.001 * i, i + 1, 100.0f + float(i % 5) * 10.0f, 300.0f));
    WriteFeatureFile(trf, records);
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    TFeaturePlotDiagram &d = *plot.Diagram(0);
    d.grab();
    EXPECT_EQ(plot.Container(0)->HeaderBot()->Caption(), "Time [s] after 86400.000000 s");
    // To the records' 0.1 s, then 10 ms from 20 ms on: ten records, each in a column of its own.
    DragZoom(d, 0.0f, 160.0f, 0.1f, 90.0f);
    DragZoom(d, 0.0195f, 160.0f, 0.0295f, 90.0f);
    ASSERT_TRUE(d.HasZoomHistory()) << d.XMin() << " " << d.XMax() << " " << d.YMin() << " " << d.YMax();
    EXPECT_NEAR(d.XMax() - d.XMin(), 0.010, 0.002);
    const TFeaturePlotReduction &cells = d.ScreenReduction();
    EXPECT_EQ(cells.InRange(), 10);
    std::set<int32_t> columns;
    for (int i = 20; i < 30; ++i) {
        int32_t column = 0, row = 0;
        ASSERT_TRUE(cells.CellOf(plot.Follower().RelativeSeconds(i), plot.Follower().Median()[size_t(i)], column, row)) << i;
        columns.insert(column);
    }
    EXPECT_EQ(columns.size(), 10u);
    const std::string csv = plot.RecordsAsCsv(d);
    EXPECT_EQ(CsvRows(csv), 10);
    EXPECT_NE(csv.find("\r\n1,86400.02,21,"), std::string::npos) << csv;
}

TEST_F(FeaturePlotTest, AFileRewrittenWithTheSameLengthShowsTheNewRun)
{
    const std::string trf = DataPath("rewritten.trf");
    std::vector<TFeatureRecord> first, second;
    for (int i = 0; i < 500; ++i) {
        first.push_back(Record(1, 0.1 * i, i + 1, 100.0f, 300.0f));
        second.push_back(Record(1, 0.1 * i, i + 1, i == 0 ? 100.0f : 200.0f, 300.0f));
    }
    WriteFeatureFile(trf, first);
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    ASSERT_EQ(plot.Follower().Count(), 500);
    WriteFeatureFile(trf, second);
    plot.Tick();
    EXPECT_EQ(plot.Follower().Generation(), 1u);
    const std::string csv = plot.RecordsAsCsv(*plot.Diagram(0));
    EXPECT_NE(csv.find("\r\n1,0.1,2,200,300\r\n"), std::string::npos) << csv.substr(0, 300);
    EXPECT_EQ(csv.find("\r\n1,0.1,2,100,300\r\n"), std::string::npos);
    int32_t column = 0, row = 0;
    const TFeaturePlotReduction &cells = plot.Diagram(0)->ScreenReduction();
    ASSERT_TRUE(cells.CellOf(plot.Follower().RelativeSeconds(100), 200.0f, column, row));
    float count = 0;
    int channel = 0;
    EXPECT_TRUE(cells.Cell(column, row, count, channel));
    EXPECT_EQ(cells.InRange(), 500);
}

TEST_F(FeaturePlotTest, EachDiagramPlotsTheFeatureChosenForIt)
{
    // All fourteen features; energy (99) and counts (102) are far outside any frequency range.
    const std::string trf = DataPath("all.trf");
    {
        std::vector<uint8_t> codes;
        for (uint8_t code = 90; code <= 103; ++code)
            codes.push_back(code);
        TFeatureFile file(trf);
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
        for (int i = 0; i < 40; ++i) {
            TFeatureRecord r = Record(1 + i % 2, 0.01 * i, i + 1, 100.0f, 200.0f);
            r.FeatureCount = 14;
            for (size_t k = 2; k < 14; ++k)
                r.Features[k] = float(k);
            r.Features[9] = 1.0e6f * float(i + 1); // energy in aJ
            r.Features[12] = float(10 * i);        // counts
            ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
        }
    }
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    ASSERT_EQ(plot.Follower().Count(), 40);
    EXPECT_EQ(plot.Container(0)->HeaderLeft()->Caption(), "Median frequency [kHz]");

    // Through the box, as the user chooses.
    auto *upper = plot.findChild<QComboBox *>("CobFeature1");
    ASSERT_NE(upper, nullptr);
    upper->setCurrentIndex(upper->findData(99));
    plot.SetPlottedFeature(1, 102);
    EXPECT_EQ(plot.Follower().PlottedCode(0), 99);
    EXPECT_EQ(plot.Follower().PlottedCode(1), 102);
    EXPECT_EQ(plot.findChild<QComboBox *>("CobFeature2")->currentData().toInt(), 102);
    ASSERT_TRUE(WaitUntil([&] { return plot.Follower().Count() == 40 && !plot.Busy(); }));
    EXPECT_EQ(plot.Container(0)->HeaderLeft()->Caption(), "Energy [aJ]");
    EXPECT_EQ(plot.Container(1)->HeaderLeft()->Caption(), "Counts");
    EXPECT_EQ(plot.Follower().Median()[39], 4.0e7f);
    EXPECT_EQ(plot.Follower().Peak()[3], 30.0f);
    // Every value is plausible for its own feature and lands in a cell.
    EXPECT_EQ(plot.Follower().Stats().Invalid[0] + plot.Follower().Stats().Invalid[1], 0);
    ExpectCellsHold(plot, 40);
    const std::string csv = plot.RecordsAsCsv(*plot.Diagram(0));
    EXPECT_EQ(csv.substr(0, csv.find('\r')), "Channel,Time [s],TRIndex,Energy [aJ],Counts");
}

TEST_F(FeaturePlotTest, ValuesOfAnotherFeatureNotShownAreNotCalledFrequencies)
{
    const std::string trf = DataPath("energy.trf");
    {
        const uint8_t codes[] = {MedianFrequency, PeakFrequency, 99};
        TFeatureFile file(trf);
        ASSERT_TRUE(file.CreateFile(MakeFeatureFileLayout(codes)));
        for (int i = 0; i < 20; ++i) {
            TFeatureRecord r = Record(1, 0.01 * i, i + 1, 100.0f, 200.0f);
            r.FeatureCount = 3;
            r.Features[2] = i == 5 ? -1.0f : i == 6 ? std::numeric_limits<float>::quiet_NaN() : 1000.0f * float(i + 1);
            ASSERT_TRUE(file.AppendRecord(EncodeFeatureRecord(r)));
        }
    }
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    plot.SetPlottedFeature(1, 99); // energy in the lower diagram
    ASSERT_TRUE(WaitUntil([&] { return plot.Follower().Count() == 20 && !plot.Busy(); }));
    EXPECT_EQ(plot.Follower().Stats().Invalid[1], 2);
    EXPECT_TRUE(plot.StatusText().contains(" 2 values not shown (not finite or outside the range of their feature)."))
        << plot.StatusText().toStdString();
    EXPECT_FALSE(plot.StatusText().contains("frequency values")) << plot.StatusText().toStdString();
}

TEST_F(FeaturePlotTest, ZoomingOneDiagramsTimeZoomsTheOtherAndUndoUndoesBoth)
{
    const std::string trf = DataPath("linked.trf");
    std::vector<TFeatureRecord> records;
    for (int i = 0; i < 100; ++i)
        records.push_back(Record(1, 0.1 * i, i + 1, 200.0f + float(i), 800.0f - float(i)));
    WriteFeatureFile(trf, records);
    TfmFeaturePlot &plot = ShowPlot(trf, 10000000.0);
    TFeaturePlotDiagram &median = *plot.Diagram(0), &peak = *plot.Diagram(1);
    median.grab();
    peak.grab();
    const float peakYMin = peak.YMin(), peakYMax = peak.YMax();

    DragZoom(median, 1.0f, 290.0f, 4.0f, 210.0f);
    ASSERT_TRUE(median.HasZoomHistory());
    EXPECT_EQ(peak.XMin(), median.XMin());
    EXPECT_EQ(peak.XMax(), median.XMax());
    EXPECT_NEAR(median.XMax(), 4.0, 0.1);
    // The frequency axes stay their own.
    EXPECT_EQ(peak.YMin(), peakYMin);
    EXPECT_EQ(peak.YMax(), peakYMax);
    EXPECT_NEAR(median.YMax(), 290.0, 2.0);

    // A second zoom from the other diagram, then undone from the first one's menu: both step back.
    DragZoom(peak, 2.0f, 795.0f, 3.0f, 705.0f);
    EXPECT_EQ(median.XMin(), peak.XMin());
    EXPECT_EQ(median.XMax(), peak.XMax());
    plot.Container(0)->UndoZoomItem()->trigger();
    EXPECT_NEAR(median.XMax(), 4.0, 0.1);
    EXPECT_EQ(peak.XMax(), median.XMax());
    EXPECT_EQ(peak.YMin(), peakYMin);
    plot.Container(1)->UndoZoomItem()->trigger();
    EXPECT_TRUE(median.AutoRange());
    EXPECT_TRUE(peak.AutoRange());
    EXPECT_FALSE(median.HasZoomHistory());
    EXPECT_FALSE(peak.HasZoomHistory());
}
