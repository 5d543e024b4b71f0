/*
 * Turns a JSON layout file into a checked TSensorLayout and back into text. A file passes from
 * LoadSensorLayout, which reads it up to a size limit, to ParseSensorLayout, which checks the JSON
 * value by value and fills a local layout, and then to CheckSensorLayout, which applies the rules
 * that concern the layout as a whole. Parsing stops at the first mistake, and the caller's layout
 * is replaced only after the last check has passed. The functions share no state, and the vector
 * helpers at the top serve the distance and degeneracy computations.
 */
#include "location/sensorlayout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using json = nlohmann::json;

// A value as the message shows it: JSON's own text, cut short for a long one.
std::string Shown(const json &value)
{
    std::string text = value.dump();
    // A text of 50 characters keeps its first 37 and gains three dots, so what is shown never
    // exceeds 40.
    if (text.size() > 40)
        text = text.substr(0, 37) + "...";
    return text;
}

std::string NumberText(double value)
{
    char text[32];
    // Six significant digits, so the limit 1e9 reads "1e+09"; even the longest double in this form
    // fits the buffer.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

double Dot(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::array<double, 3> Minus(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The result is perpendicular to both vectors and its length is the area they span: zero when they
// are parallel. SpannedDimensions relies on both properties.
std::array<double, 3> Cross(const std::array<double, 3> &a, const std::array<double, 3> &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// How many independent directions the sensors span (0: one point, 1: a line, 2: a plane, 3),
// judged relative to the layout's size so that the unit does not matter.
int SpannedDimensions(const std::vector<TSensor> &sensors)
{
    double size = 0.0;
    for (const TSensor &a : sensors)
        for (const TSensor &b : sensors)
            size = std::max(size, std::sqrt(Dot(Minus(a.Position, b.Position), Minus(a.Position, b.Position))));
    // Also true for an empty list, so front() below always has an element.
    if (size == 0.0)
        return 0;
    // Relative to the layout's size: areas are compared with size squared and volumes with size
    // cubed, so the same layout in mm and in m gives the same answer.
    const double tolerance = 1e-9;
    const std::array<double, 3> &origin = sensors.front().Position;
    // The sensor farthest from the first gives the line; the one farthest from that line the plane.
    std::array<double, 3> along{};
    double best = 0.0;
    for (const TSensor &s : sensors) {
        const auto d = Minus(s.Position, origin);
        if (const double length = std::sqrt(Dot(d, d)); length > best) {
            best = length;
            along = d;
        }
    }
    std::array<double, 3> normal{};
    best = 0.0;
    // The length of the cross product is the length of along times the sensor's distance from that
    // line. As along is fixed, the largest area belongs to the sensor farthest from the line.
    for (const TSensor &s : sensors) {
        const auto c = Cross(along, Minus(s.Position, origin));
        if (const double area = std::sqrt(Dot(c, c)); area > best) {
            best = area;
            normal = c;
        }
    }
    // With a size of 500 the limit is 1e-9 * 500 * 500 = 2.5e-4; if along is also 500 long, the
    // sensors count as in line up to an offset of 5e-7.
    if (best <= tolerance * size * size)
        return 1;
    for (const TSensor &s : sensors) {
        // The product is the length of normal times the sensor's height above the plane, a volume.
        // For sensors at the origin and at 100 on each axis, normal is (0, 0, 10000) and the last
        // sensor gives 1e6, far above the limit of about 0.0028, so the result is 3.
        if (std::abs(Dot(normal, Minus(s.Position, origin))) > tolerance * size * size * size)
            return 3;
    }
    return 2;
}
} // namespace

int TSensorLayout::Dimensions() const
{
    switch (Type) {
    case TLayoutType::Linear: return 1;
    case TLayoutType::Planar: return 2;
    case TLayoutType::Volume: return 3;
    }
    return 2;
}

// One unknown per axis plus the emission time: a planar event has x, y and t0, hence 3 hits.
int TSensorLayout::MinimumHits() const { return Dimensions() + 1; }

// Velocity stays in m/s whatever the unit, so 5000 becomes 5000000 for a layout in mm. Speed times
// time is then a distance in the unit of the coordinates.
double TSensorLayout::UnitVelocity() const { return Unit == "mm" ? Velocity * 1000.0 : Velocity; }

double TSensorLayout::LargestSensorDistance() const
{
    double largest = 0.0;
    for (const TSensor &a : Sensors)
        for (const TSensor &b : Sensors)
            largest = std::max(largest, std::sqrt(Dot(Minus(a.Position, b.Position), Minus(a.Position, b.Position))));
    return largest;
}

// The pointer refers into Sensors, so it is valid only while the layout lives and that vector is
// not changed.
const TSensor *TSensorLayout::Find(int channel) const
{
    for (const TSensor &s : Sensors)
        if (s.Channel == channel)
            return &s;
    return nullptr;
}

// These names are also the file format: ParseLayoutType compares with them and SensorLayoutJson
// writes them, so changing one makes existing files unreadable.
const char *LayoutTypeName(TLayoutType type)
{
    switch (type) {
    case TLayoutType::Linear: return "linear";
    case TLayoutType::Planar: return "planar";
    case TLayoutType::Volume: return "3d";
    }
    return "planar";
}

// The match is exact, including case; type is left as it was when nothing matches.
bool ParseLayoutType(std::string_view text, TLayoutType &type)
{
    for (const TLayoutType t : {TLayoutType::Linear, TLayoutType::Planar, TLayoutType::Volume}) {
        if (text == LayoutTypeName(t)) {
            type = t;
            return true;
        }
    }
    return false;
}

// The names serve as the JSON keys of the coordinates, for reading as well as writing, and as the
// last part of an entry in messages.
const char *AxisName(int axis)
{
    static const char *const names[] = {"x", "y", "z"};
    return axis >= 0 && axis < 3 ? names[axis] : "?";
}

bool CheckSensorLayout(const TSensorLayout &layout, const std::string &name, std::string &error)
{
    const auto fail = [&](const std::string &entry, const std::string &text) {
        error = name + ": " + entry + ": " + text;
        return false;
    };
    if (layout.Unit != "mm" && layout.Unit != "m")
        return fail("unit", "\"" + layout.Unit + "\" is not a unit (mm or m)");
    // NaN compares false with both limits, so only the isfinite test refuses it.
    if (!std::isfinite(layout.Velocity) || layout.Velocity <= 0.0 || layout.Velocity > MaxLayoutVelocity)
        return fail("velocity", NumberText(layout.Velocity) + " is not a speed above 0 m/s");
    std::set<int> channels;
    for (std::size_t i = 0; i < layout.Sensors.size(); ++i) {
        const TSensor &s = layout.Sensors[i];
        const std::string entry = "sensors[" + std::to_string(i) + "]";
        if (s.Channel < 1 || s.Channel > 65535)
            return fail(entry + ".channel", std::to_string(s.Channel) + " is not a channel (1 ... 65535)");
        // Find returns the first sensor of a channel, so a second one with the same number could
        // never be reached.
        if (!channels.insert(s.Channel).second)
            return fail(entry + ".channel", "channel " + std::to_string(s.Channel) + " is given twice");
        for (int axis = 0; axis < layout.Dimensions(); ++axis) {
            const double value = s.Position[static_cast<std::size_t>(axis)];
            // Beyond this the squares of distances would overflow; no specimen is that large.
            if (!std::isfinite(value) || std::abs(value) > MaxLayoutCoordinate)
                return fail(entry + "." + AxisName(axis), NumberText(value) + " is not a coordinate within +-" +
                                                              NumberText(MaxLayoutCoordinate));
        }
    }
    // Counting comes before the geometry, so that too few sensors are reported as such and not as
    // lying on a point or a line.
    const auto needed = static_cast<std::size_t>(layout.MinimumHits());
    if (layout.Sensors.size() < needed)
        return fail("sensors", std::string("a ") + LayoutTypeName(layout.Type) + " layout needs at least " +
                                   std::to_string(needed) + " sensors, " + std::to_string(layout.Sensors.size()) +
                                   " given");
    // Enough sensors may still leave the position undetermined: a planar layout with (0, 0), (100,
    // 0) and (200, 0) spans 1 direction and is refused as "on one line". As spanned is below the
    // dimensions here, it is at most 2 and stays within shapes.
    const int spanned = SpannedDimensions(layout.Sensors);
    if (spanned < layout.Dimensions()) {
        static const char *const shapes[] = {"on one point", "on one line", "in one plane"};
        return fail("sensors", std::string("all sensors lie ") + shapes[spanned] + "; a " +
                                   LayoutTypeName(layout.Type) + " layout needs them to span " +
                                   (layout.Dimensions() == 1   ? "a line"
                                    : layout.Dimensions() == 2 ? "a plane"
                                                               : "a volume"));
    }
    return true;
}

bool ParseSensorLayout(std::string_view text, const std::string &name, TSensorLayout &layout, std::string &error)
{
    const auto fail = [&](const std::string &entry, const std::string &what) {
        error = name + ": " + entry + ": " + what;
        return false;
    };
    // With exceptions switched off, a syntax error yields a discarded value instead of a throw.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded())
        return fail("(file)", "is not valid JSON");
    if (!document.is_object())
        return fail("(file)", "is not a JSON object");
    TSensorLayout parsed;
    // The type is read first because it decides which coordinates the sensor entries must have.
    const auto type = document.find("type");
    if (type == document.end())
        return fail("type", "is missing (linear, planar or 3d)");
    // The is_string test must come first, since get would throw on a value of another kind; the
    // later checks keep the same order.
    if (!type->is_string() || !ParseLayoutType(type->get<std::string>(), parsed.Type))
        return fail("type", Shown(*type) + " is not a layout type (linear, planar or 3d)");
    const auto unit = document.find("unit");
    if (unit == document.end())
        return fail("unit", "is missing (mm or m)");
    if (!unit->is_string() || (unit->get<std::string>() != "mm" && unit->get<std::string>() != "m"))
        return fail("unit", Shown(*unit) + " is not a unit (mm or m)");
    parsed.Unit = unit->get<std::string>();
    const auto velocity = document.find("velocity");
    if (velocity == document.end())
        return fail("velocity", "is missing (the wave speed in m/s)");
    if (!velocity->is_number())
        return fail("velocity", Shown(*velocity) + " is not a number");
    parsed.Velocity = velocity->get<double>();
    // The message depends on the side that is missed: 2e9 names the upper limit, while 0 or -5 is
    // told that the speed must be above 0.
    if (!(parsed.Velocity > 0.0) || !std::isfinite(parsed.Velocity) || parsed.Velocity > MaxLayoutVelocity)
        return fail("velocity", Shown(*velocity) + (parsed.Velocity > MaxLayoutVelocity
                                                        ? " is not a speed up to " + NumberText(MaxLayoutVelocity) + " m/s"
                                                        : std::string(" is not a speed above 0 m/s")));
    const auto sensors = document.find("sensors");
    if (sensors == document.end())
        return fail("sensors", "is missing");
    if (!sensors->is_array())
        return fail("sensors", Shown(*sensors) + " is not a list of sensors");
    for (std::size_t i = 0; i < sensors->size(); ++i) {
        const json &entry = (*sensors)[i];
        const std::string where = "sensors[" + std::to_string(i) + "]";
        if (!entry.is_object())
            return fail(where, Shown(entry) + " is not a sensor");
        TSensor sensor;
        const auto channel = entry.find("channel");
        if (channel == entry.end())
            return fail(where + ".channel", "is missing");
        // A number written as 1.0 is not an integer to the JSON library and is refused. The range
        // is tested on 64 bits, before the cast to int could cut a large number down to a valid
        // channel.
        if (!channel->is_number_integer() || channel->get<std::int64_t>() < 1 || channel->get<std::int64_t>() > 65535)
            return fail(where + ".channel", Shown(*channel) + " is not a channel (1 ... 65535)");
        sensor.Channel = static_cast<int>(channel->get<std::int64_t>());
        // Only the axes of the type are read: a "z" in a planar layout is ignored and stays 0,
        // which SpannedDimensions needs because it measures in all three axes.
        for (int axis = 0; axis < parsed.Dimensions(); ++axis) {
            const auto value = entry.find(AxisName(axis));
            const std::string at = where + "." + AxisName(axis);
            if (value == entry.end())
                return fail(at, std::string("is missing (a ") + LayoutTypeName(parsed.Type) + " layout needs " +
                                    (parsed.Dimensions() == 1   ? "x"
                                     : parsed.Dimensions() == 2 ? "x and y"
                                                                : "x, y and z") +
                                    ")");
            if (!value->is_number())
                return fail(at, Shown(*value) + " is not a number");
            sensor.Position[static_cast<std::size_t>(axis)] = value->get<double>();
        }
        parsed.Sensors.push_back(sensor);
    }
    // Adds what the steps above do not test: duplicate channels, the coordinate range, the number
    // of sensors and the directions they span.
    if (!CheckSensorLayout(parsed, name, error))
        return false;
    layout = std::move(parsed);
    return true;
}

bool LoadSensorLayout(const std::string &path, TSensorLayout &layout, std::string &error)
{
    // Non-blocking, so that a FIFO named as a layout is refused instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + (errno == ENOENT ? std::string("layout file not found") : std::strerror(errno));
        return false;
    }
    struct stat status{};
    std::string text;
    // The status comes from the open descriptor, not from the path, so it describes the very file
    // that is read below even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && !S_ISREG(status.st_mode)) {
        error = path + ": is not a regular file";
        ok = false;
    } else if (ok && status.st_size > MaxLayoutFileBytes) {
        error = path + ": a layout file of " + std::to_string(status.st_size) + " bytes is too large (at most " +
                std::to_string(MaxLayoutFileBytes) + ")";
        ok = false;
    }
    if (ok) {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // A signal interrupted the read before any data came; this is no error and the read is
            // repeated.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                error = path + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            if (got == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(got));
            // The size is checked again because the file may have grown since fstat. The text
            // passes the limit by at most one buffer before reading stops.
            if (static_cast<std::int64_t>(text.size()) > MaxLayoutFileBytes) {
                error = path + ": the layout file is too large (at most " + std::to_string(MaxLayoutFileBytes) +
                        " bytes)";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    // The path becomes the name in the parser's messages; nothing is parsed after a failed read.
    return ok && ParseSensorLayout(text, path, layout, error);
}

// The layout is written unchecked. A coordinate that is not finite would come out as null, which
// ParseSensorLayout refuses, so a layout built in code should pass CheckSensorLayout first.
std::string SensorLayoutJson(const TSensorLayout &layout)
{
    json document;
    document["type"] = LayoutTypeName(layout.Type);
    document["unit"] = layout.Unit;
    document["velocity"] = layout.Velocity;
    // An explicit array, so that a layout without sensors gives [] and not null.
    json sensors = json::array();
    for (const TSensor &s : layout.Sensors) {
        json entry;
        entry["channel"] = s.Channel;
        for (int axis = 0; axis < layout.Dimensions(); ++axis)
            entry[AxisName(axis)] = s.Position[static_cast<std::size_t>(axis)];
        sensors.push_back(entry);
    }
    document["sensors"] = sensors;
    return document.dump(2) + "\n";
}
