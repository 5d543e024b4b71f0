#pragma once
// The sensor layout of a location: its kind (linear, planar, 3-D), the unit of its coordinates,
// the wave speed and where each channel's sensor sits. Kept as a small JSON file that people
// write by hand:
//
//   {"type": "planar", "unit": "mm", "velocity": 5000,
//    "sensors": [{"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50}, ...]}
//
// Plain values, copied freely. Parsing checks everything a location relies on, so a layout that
// parsed can be used without further checks.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TLayoutType : std::uint8_t { Linear, Planar, Volume };

struct TSensor {
    int Channel = 0; // 1 ... 65535
    std::array<double, 3> Position{}; // x, y, z in the layout's unit; unused axes are 0
};

struct TSensorLayout {
    TLayoutType Type = TLayoutType::Planar;
    std::string Unit = "mm"; // "mm" or "m"
    double Velocity = 5000.0; // m/s
    std::vector<TSensor> Sensors;

    // Axes of the coordinates: 1, 2 or 3.
    int Dimensions() const;
    // Hits an event needs at least to be located: 2, 3 or 4.
    int MinimumHits() const;
    // The wave speed in the layout's unit per second.
    double UnitVelocity() const;
    // The largest distance between two sensors, in the layout's unit.
    double LargestSensorDistance() const;
    // The sensor of a channel; null when the layout has none there.
    const TSensor *Find(int channel) const;
};

// "linear", "planar", "3d"; and the axis names "x", "y", "z".
const char *LayoutTypeName(TLayoutType type);
bool ParseLayoutType(std::string_view text, TLayoutType &type);
const char *AxisName(int axis);

// Coordinates lie within +-MaxLayoutCoordinate of the unit, the velocity at most MaxLayoutVelocity
// m/s: beyond, the squares of distances and times would overflow.
inline constexpr double MaxLayoutCoordinate = 1e9;
inline constexpr double MaxLayoutVelocity = 1e9;

// Every mistake a layout can hold, in the message form "<name>: <entry>: <what is wrong>",
// e.g. "plate.json: sensors[2].y: \"5O\" is not a number".
// name labels the messages (the file name). False with the message in error.
bool ParseSensorLayout(std::string_view json, const std::string &name, TSensorLayout &layout, std::string &error);
// Reads and parses a layout file: a regular file of at most MaxLayoutFileBytes.
inline constexpr std::int64_t MaxLayoutFileBytes = 1 << 20;
bool LoadSensorLayout(const std::string &path, TSensorLayout &layout, std::string &error);
// The checks of ParseSensorLayout on a layout built in code (the window's table): the message
// names the entry as the JSON would, with name as its first part.
bool CheckSensorLayout(const TSensorLayout &layout, const std::string &name, std::string &error);
// The JSON text of a layout, in the form ParseSensorLayout reads (two-space indent).
std::string SensorLayoutJson(const TSensorLayout &layout);
