/*
 * Checks the reading of sensor layouts from JSON text and from files. Good layouts of each type
 * are parsed, measured, written back to JSON and parsed again, and must come out the same. Faulty
 * ones must be refused with one exact message that leads the user to the mistake. The last test
 * goes through the file system, where the loader has to turn down paths that are missing, too
 * large or not regular files.
 */
#include "location/sensorlayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {
const char *const Plate = R"({"type": "planar", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
             {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]})";

TEST(SensorLayout, GoodLayoutsOfEachType)
{
    struct TCase {
        const char *Json;
        TLayoutType Type;
        int Sensors;
        // In layout units per second: 5000 m/s becomes 5e6 for a layout in mm, while 3000 m/s
        // stays 3000 for one in m.
        double UnitVelocity;
        // The greatest distance between two sensors. For the plate it is the diagonal, sqrt(400² +
        // 200²) = 447.21; for the 3d case it is channel 3 to channel 4, sqrt(100² + 100.5²) =
        // 141.78.
        double Largest;
    };
    const TCase cases[] = {
        {Plate, TLayoutType::Planar, 4, 5e6, 447.2135954999579},
        {R"({"type": "linear", "unit": "m", "velocity": 3000, "sensors": [{"channel": 1, "x": 0}, {"channel": 7, "x": 0.3}]})",
         TLayoutType::Linear, 2, 3000.0, 0.3},
        {R"({"type": "3d", "unit": "mm", "velocity": 6000, "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 0},
            {"channel": 2, "x": 100, "y": 0, "z": 0}, {"channel": 3, "x": 0, "y": 100, "z": 0},
            {"channel": 4, "x": 0, "y": 0, "z": 100.5}]})",
         TLayoutType::Volume, 4, 6e6, 141.77535046685654},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Json);
        TSensorLayout layout;
        std::string error;
        // ASSERT ends the test here, as the checks below are of no use on a layout that failed to
        // parse.
        ASSERT_TRUE(ParseSensorLayout(c.Json, "l.json", layout, error)) << error;
        EXPECT_EQ(layout.Type, c.Type);
        EXPECT_EQ(static_cast<int>(layout.Sensors.size()), c.Sensors);
        EXPECT_DOUBLE_EQ(layout.UnitVelocity(), c.UnitVelocity);
        EXPECT_NEAR(layout.LargestSensorDistance(), c.Largest, 1e-9);
        // What the window saves reads back as the same layout.
        TSensorLayout again;
        ASSERT_TRUE(ParseSensorLayout(SensorLayoutJson(layout), "saved.json", again, error)) << error;
        EXPECT_EQ(again.Type, layout.Type);
        EXPECT_EQ(again.Unit, layout.Unit);
        // The loop below indexes both lists, so unequal lengths must end the test first.
        ASSERT_EQ(again.Sensors.size(), layout.Sensors.size());
        for (std::size_t i = 0; i < layout.Sensors.size(); ++i) {
            EXPECT_EQ(again.Sensors[i].Channel, layout.Sensors[i].Channel);
            // Positions are compared exactly, so the saved text must carry enough digits for
            // values such as 0.3 and 100.5 to read back as the same doubles.
            EXPECT_EQ(again.Sensors[i].Position, layout.Sensors[i].Position);
        }
    }
}

TEST(SensorLayout, EveryMistakeNamesTheFileTheEntryAndTheValue)
{
    struct TCase {
        const char *Json;
        const char *Message;
    };
    // Many of these inputs also have an empty sensor list, so the expected text fixes an order
    // too: type, unit and velocity are reported before the number of sensors. Numbers are echoed
    // as parsed, not as typed: 3e9 comes back as 3000000000.0. In the planar case on one line,
    // (100, 50) and (300, 150) point the same way from the first sensor, as 100 * 150 - 50 * 300 =
    // 0. In the flat 3d case every z is 5. A coordinate of 1e308 is a valid double, but its square
    // would overflow in a distance.
    const TCase cases[] = {
        {R"({"type": "round", "unit": "mm", "velocity": 1, "sensors": []})",
         "p.json: type: \"round\" is not a layout type (linear, planar or 3d)"},
        {R"({"type": "linear", "unit": "inch", "velocity": 1, "sensors": []})", "p.json: unit: \"inch\" is not a unit (mm or m)"},
        {R"({"type": "linear", "unit": "mm", "velocity": 0, "sensors": []})", "p.json: velocity: 0 is not a speed above 0 m/s"},
        {R"({"type": "linear", "unit": "mm", "velocity": -5000, "sensors": []})",
         "p.json: velocity: -5000 is not a speed above 0 m/s"},
        {R"({"type": "linear", "unit": "mm", "velocity": "fast", "sensors": []})", "p.json: velocity: \"fast\" is not a number"},
        {R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 1}]})",
         "p.json: sensors[1].y: is missing (a planar layout needs x and y)"},
        {R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 0, "y": "5O"}]})",
         "p.json: sensors[0].y: \"5O\" is not a number"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 3, "x": 0}, {"channel": 3, "x": 9}]})",
         "p.json: sensors[1].channel: channel 3 is given twice"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 0, "x": 0}]})",
         "p.json: sensors[0].channel: 0 is not a channel (1 ... 65535)"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1.5, "x": 0}]})",
         "p.json: sensors[0].channel: 1.5 is not a channel (1 ... 65535)"},
        {R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 1, "y": 0}]})",
         "p.json: sensors: a planar layout needs at least 3 sensors, 2 given"},
        {R"({"type": "3d", "unit": "m", "velocity": 5000, "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 0}]})",
         "p.json: sensors: a 3d layout needs at least 4 sensors, 1 given"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 4}, {"channel": 2, "x": 4}]})",
         "p.json: sensors: all sensors lie on one point; a linear layout needs them to span a line"},
        {R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 0, "y": 0},
            {"channel": 2, "x": 100, "y": 50}, {"channel": 3, "x": 300, "y": 150}]})",
         "p.json: sensors: all sensors lie on one line; a planar layout needs them to span a plane"},
        {R"({"type": "3d", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 5},
            {"channel": 2, "x": 100, "y": 0, "z": 5}, {"channel": 3, "x": 0, "y": 100, "z": 5}, {"channel": 4, "x": 70, "y": 70, "z": 5}]})",
         "p.json: sensors: all sensors lie in one plane; a 3d layout needs them to span a volume"},
        {R"({"unit": "mm", "velocity": 5000, "sensors": []})", "p.json: type: is missing (linear, planar or 3d)"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [{"channel": 1, "x": 1e308}]})",
         "p.json: sensors[0].x: 1e+308 is not a coordinate within +-1e+09"},
        {R"({"type": "linear", "unit": "mm", "velocity": 3e9, "sensors": []})",
         "p.json: velocity: 3000000000.0 is not a speed up to 1e+09 m/s"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": {}})", "p.json: sensors: {} is not a list of sensors"},
        {R"({"type": "linear", "unit": "mm", "velocity": 5000, "sensors": [7]})", "p.json: sensors[0]: 7 is not a sensor"},
        {R"([1, 2])", "p.json: (file): is not a JSON object"},
        {R"({"type": "linear",)", "p.json: (file): is not valid JSON"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Json);
        TSensorLayout layout;
        std::string error;
        EXPECT_FALSE(ParseSensorLayout(c.Json, "p.json", layout, error));
        // The whole text is compared: file name, place of the entry with sensors counted from 0,
        // then the problem. A change of wording in the parser has to be made in the table too.
        EXPECT_EQ(error, c.Message);
    }
}

TEST(SensorLayout, FilesThatAreNoLayoutsAreRefusedWithoutBlocking)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kf-layout-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string good = (folder / "plate.json").string();
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so its
    // content is written out before the load below.
    std::ofstream(good) << Plate;
    const std::string large = (folder / "large.json").string();
    // One byte over the limit is the smallest size that must be refused.
    std::ofstream(large) << std::string(static_cast<std::size_t>(MaxLayoutFileBytes) + 1, ' ');
    const std::string fifo = (folder / "fifo.json").string();
    // Opening a pipe for reading normally waits for a writer, and none comes here. A loader that
    // opened it that way before checking its kind would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    TSensorLayout layout;
    std::string error;
    EXPECT_TRUE(LoadSensorLayout(good, layout, error)) << error;
    EXPECT_EQ(layout.Sensors.size(), 4u);
    const std::pair<std::string, std::string> refused[] = {
        {(folder / "none.json").string(), "layout file not found"},
        {folder.string(), "is not a regular file"},
        {fifo, "is not a regular file"},
        {large, "is too large"},
    };
    for (const auto &[path, text] : refused) {
        EXPECT_FALSE(LoadSensorLayout(path, layout, error)) << path;
        // The folder name changes with the process id, so the message is searched for the path and
        // the reason instead of being compared whole.
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(text), std::string::npos) << error;
    }
    std::filesystem::remove_all(folder);
}
} // namespace
