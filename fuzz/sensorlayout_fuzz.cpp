// The sensor layout parser over arbitrary bytes: it accepts a layout or says why not, never more;
// an accepted layout has what a location relies on, and what is saved of it parses to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "location/locator.h"
#include "location/sensorlayout.h"

namespace {
void check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    TSensorLayout layout;
    std::string error;
    if (!ParseSensorLayout(text, "fuzz.json", layout, error)) {
        check(error.rfind("fuzz.json: ", 0) == 0);
        return 0;
    }
    check(error.empty());
    check(static_cast<int>(layout.Sensors.size()) >= layout.MinimumHits());
    check(layout.Velocity > 0.0 && layout.LargestSensorDistance() > 0.0);
    TSensorLayout again;
    check(ParseSensorLayout(SensorLayoutJson(layout), "saved.json", again, error));
    check(SensorLayoutJson(again) == SensorLayoutJson(layout));
    // Arrivals at every sensor at once: a location either finds a place or says why not.
    std::vector<TArrival> arrivals;
    for (const TSensor &s : layout.Sensors)
        arrivals.push_back({s.Channel, 0.0});
    (void)TLocator(layout).Locate(arrivals);
    return 0;
}
