// The "Location" window: events of generated sources drawn on the specimen with the sensors at
// their places, the layout editor with its marked cells, the layout file and the settings, the
// filters, a click that opens a set, and a file that grows while the window follows it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/window/locationdiagram.h"
#include "app/window/locationwindow.h"
#include "app/window/tests/windowtestsupport.h"
#include "diagram/diacntn.h"
#include "tools/tragen/generator.h"

namespace {
TSensorLayout Plate()
{
    TSensorLayout layout;
    layout.Type = TLayoutType::Planar;
    layout.Velocity = 5000;
    layout.Sensors = {{1, {0, 0, 0}}, {2, {400, 0, 0}}, {3, {400, 200, 0}}, {4, {0, 200, 0}}};
    return layout;
}

class LocationWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Root.isValid());
        UsePrivateFolders(Root);
        Tra = Root.filePath("plate.tra").toStdString();
    }
    void Generate(const std::string &path, int sources, uint64_t seed = 1)
    {
        TGeneratorOptions options;
        options.Seed = seed;
        TLocationGenOptions location;
        location.Layout = Plate();
        location.Sources = sources;
        TLocationGenResult result;
        std::string error;
        ASSERT_TRUE(GenerateLocationFile(path, options, location, result, error)) << error;
    }
    TfmLocation &Show(const std::string &layoutFile = {})
    {
        Window = std::make_unique<TfmLocation>(Tra, layoutFile);
        Window->resize(1000, 700);
        Window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get(), testwait::HangBoundMs()));
        return *Window;
    }
    std::string WriteLayout(const TSensorLayout &layout)
    {
        const std::string path = Root.filePath("plate.json").toStdString();
        std::ofstream(path) << SensorLayoutJson(layout);
        return path;
    }

    QTemporaryDir Root;
    std::string Tra;
    std::unique_ptr<TfmLocation> Window;
};
} // namespace

TEST_F(LocationWindowTest, DrawsTheEventsAndTheSensorsAtTheirPlaces)
{
    Generate(Tra, 200);
    TfmLocation &window = Show(WriteLayout(Plate()));
    ASSERT_TRUE(window.LocateNow());
    ASSERT_EQ(window.DiagramCount(), 1);
    TLocationDiagram *map = window.Diagram(0);
    EXPECT_TRUE(map->MainAxis->Isotropic);
    EXPECT_GT(window.Summary().Located, 190);
    EXPECT_EQ(int64_t(window.View().Events.size()), window.Summary().Located);
    const QImage image = map->grab().toImage();
    EXPECT_EQ(map->Drawn(), int64_t(window.View().Events.size()));
    // Each sensor's triangle: its lower edge crosses the column just right of the sensor's point
    // within a few pixels below it, in the ink of the scheme.
    const QColor ink = map->Target().SchemeIndex != 0 ? QColor(0, 0, 0) : QColor(255, 255, 255);
    for (const TSensor &s : Plate().Sensors) {
        const TPoint at = map->ValueToPoint(float(s.Position[0]), float(s.Position[1]));
        bool edge = false;
        for (int dy = 1; dy <= 20 && !edge; ++dy)
            edge = image.pixelColor(at.x + 2, at.y + dy) == ink;
        EXPECT_TRUE(edge) << "sensor " << s.Channel;
    }
    // Each event's dot lies at its coordinates (the plate's axes at equal scale widen one range).
    for (size_t i = 0; i < 20; ++i) {
        const TLocatedEvent &e = window.View().Events[i];
        const TPoint at = map->ValueToPoint(float(e.Location.Position[0]), float(e.Location.Position[1]));
        bool dot = false;
        for (int dy = -6; dy <= 6 && !dot; ++dy)
            for (int dx = -6; dx <= 6 && !dot; ++dx)
                dot = image.valid(at.x + dx, at.y + dy) && image.pixelColor(at.x + dx, at.y + dy).saturation() > 150;
        EXPECT_TRUE(dot) << "event " << e.Number;
    }
    // The hint of an event names it.
    const TLocatedEvent &first = window.View().Events.front();
    const TPoint at = map->ValueToPoint(float(first.Location.Position[0]), float(first.Location.Position[1]));
    EXPECT_NE(map->HintAt(at.x, at.y).find("residual"), std::string::npos);

    // A click on an event asks for the set of its first hit.
    int32_t asked = 0;
    QObject::connect(&window, &TfmLocation::openSet, [&](int32_t set) { asked = set; });
    const int64_t clicked = map->EventAt(at.x, at.y);
    ASSERT_GE(clicked, 0);
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(at.x, at.y));
    EXPECT_EQ(asked, window.View().Events[size_t(clicked)].Sets.front());

    // Filters: a residual bound and the first hit's channel.
    const int64_t all = map->Drawn();
    ASSERT_TRUE(window.SetFilters("", "", "", "1"));
    map->grab();
    int64_t onOne = 0;
    for (const TLocatedEvent &e : window.View().Events)
        onOne += e.Channels.front() == 1;
    EXPECT_EQ(map->Drawn(), onOne);
    EXPECT_LT(onOne, all);
    ASSERT_TRUE(window.SetFilters("0", "", "", ""));
    map->grab();
    EXPECT_LT(map->Drawn(), all);
    EXPECT_FALSE(window.SetFilters("x", "", "", ""));
    EXPECT_TRUE(window.StatusText().contains("Residual")) << window.StatusText().toStdString();
}

TEST_F(LocationWindowTest, TheEditorMarksAWrongCellAndTheLayoutIsSavedAndKept)
{
    Generate(Tra, 20);
    TfmLocation &window = Show(WriteLayout(Plate()));
    auto *table = FindControl<QTableWidget>(window, "TbSensors");
    ASSERT_EQ(table->rowCount(), 4);
    table->item(2, 2)->setText("5O");
    EXPECT_FALSE(window.ApplyEditor());
    EXPECT_EQ(window.MarkedCell(), std::make_pair(2, 2));
    EXPECT_TRUE(window.StatusText().contains("sensors[2].y: \"5O\" is not a number")) << window.StatusText().toStdString();
    // Two sensors on one channel: the second is marked.
    table->item(2, 2)->setText("200");
    table->item(3, 0)->setText("1");
    EXPECT_FALSE(window.ApplyEditor());
    EXPECT_EQ(window.MarkedCell().first, 3);
    table->item(3, 0)->setText("4");
    FindControl<QLineEdit>(window, "EdVelocity")->setText("-5");
    EXPECT_FALSE(window.ApplyEditor());
    EXPECT_EQ(window.MarkedCell().first, -2);
    FindControl<QLineEdit>(window, "EdVelocity")->setText("6000");
    ASSERT_TRUE(window.ApplyEditor());
    EXPECT_EQ(window.MarkedCell(), std::make_pair(-1, -1));
    EXPECT_EQ(window.View().Layout.Velocity, 6000);

    // Saved as the layout file reads, and kept for the next window.
    const std::string saved = Root.filePath("saved.json").toStdString();
    ASSERT_TRUE(window.SaveLayout(saved));
    TSensorLayout read;
    std::string error;
    ASSERT_TRUE(LoadSensorLayout(saved, read, error)) << error;
    EXPECT_EQ(read.Velocity, 6000);
    EXPECT_EQ(read.Sensors.size(), 4u);
    Window.reset();
    TfmLocation kept(Tra);
    EXPECT_EQ(kept.View().Layout.Velocity, 6000);
    EXPECT_EQ(kept.View().Layout.Sensors.size(), 4u);
    // A 3-D layout gets three projections.
    TSensorLayout block = Plate();
    block.Type = TLayoutType::Volume;
    block.Sensors.push_back({5, {200, 100, 150}});
    kept.SetLayout(block);
    EXPECT_EQ(kept.DiagramCount(), 3);
    EXPECT_EQ(kept.Diagram(2)->AxisX(), 1);
    EXPECT_EQ(kept.Diagram(2)->AxisY(), 2);
}

TEST_F(LocationWindowTest, FollowsAFileThatGrows)
{
    Generate(Tra, 30, 5);
    TfmLocation &window = Show(WriteLayout(Plate()));
    ASSERT_TRUE(WaitUntil([&] { return !window.Busy() && window.Summary().Located > 0; }));
    const int64_t before = window.Summary().Hits;
    // The acquisition writes on: here a longer file of the same test takes the name's place.
    const std::string longer = Root.filePath("longer.tra").toStdString();
    Generate(longer, 120, 5);
    std::filesystem::rename(longer, Tra);
    ASSERT_TRUE(WaitUntil([&] {
        window.Look();
        return !window.Busy() && window.Summary().Hits > before;
    }));
    EXPECT_GT(window.Summary().Located, 100);
    EXPECT_EQ(window.Diagram(0)->grab().isNull(), false);
    EXPECT_TRUE(window.StatusText().contains("events located")) << window.StatusText().toStdString();
}
