#include "location/locator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {
TSensorLayout Layout(const char *json)
{
    TSensorLayout layout;
    std::string error;
    EXPECT_TRUE(ParseSensorLayout(json, "test.json", layout, error)) << error;
    return layout;
}

const char *const Plate = R"({"type": "planar", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
             {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]})";
const char *const Cube = R"({"type": "3d", "unit": "m", "velocity": 6000,
 "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 0}, {"channel": 2, "x": 1, "y": 0, "z": 0},
             {"channel": 3, "x": 0, "y": 1, "z": 0}, {"channel": 4, "x": 0, "y": 0, "z": 1},
             {"channel": 5, "x": 1, "y": 1, "z": 1}, {"channel": 6, "x": 1, "y": 0, "z": 1}]})";
const char *const Bar = R"({"type": "linear", "unit": "mm", "velocity": 4000,
 "sensors": [{"channel": 1, "x": 0}, {"channel": 2, "x": 200}, {"channel": 3, "x": 500}]})";

// Exact arrival times of a source at p emitted at t0, for the given channels.
std::vector<TArrival> ArrivalsFrom(const TSensorLayout &layout, const std::array<double, 3> &p, double t0,
                                   const std::vector<int> &channels)
{
    std::vector<TArrival> arrivals;
    for (const int channel : channels) {
        const TSensor *s = layout.Find(channel);
        double d = 0.0;
        for (int k = 0; k < layout.Dimensions(); ++k)
            d += (p[k] - s->Position[k]) * (p[k] - s->Position[k]);
        arrivals.push_back({channel, t0 + std::sqrt(d) / layout.UnitVelocity()});
    }
    return arrivals;
}

void ExpectAt(const TLocation &location, const std::array<double, 3> &p, int dims, double tolerance)
{
    ASSERT_TRUE(location.Located());
    for (int k = 0; k < dims; ++k)
        EXPECT_NEAR(location.Position[k], p[k], tolerance) << "axis " << k;
    EXPECT_LT(location.Residual, tolerance);
}

TEST(Locator, ExactArrivalsGiveTheSourceToAMillionthOfTheUnit)
{
    struct TCase {
        const char *Layout;
        std::vector<int> Channels;
        double Low[3], High[3];
    };
    const TCase cases[] = {
        {Plate, {1, 2, 3, 4}, {50, 50, 0}, {450, 250, 0}},
        // As many hits as unknowns, where the silent sensor is the farthest.
        {Plate, {2, 3, 4}, {260, 160, 0}, {440, 240, 0}},
        {Cube, {1, 2, 3, 4, 5, 6}, {0.05, 0.05, 0.05}, {0.95, 0.95, 0.95}},
        {Cube, {1, 2, 3, 4, 5}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9}},
        {Bar, {1, 2, 3}, {0, 0, 0}, {500, 0, 0}},
        {Bar, {2, 3}, {200, 0, 0}, {500, 0, 0}},
    };
    std::mt19937_64 random(11);
    for (const TCase &c : cases) {
        const TLocator locator(Layout(c.Layout));
        const int dims = locator.Layout().Dimensions();
        for (int trial = 0; trial < 200; ++trial) {
            std::array<double, 3> p{};
            for (int k = 0; k < dims; ++k)
                p[k] = std::uniform_real_distribution<double>(c.Low[k], c.High[k])(random);
            SCOPED_TRACE(std::string(LayoutTypeName(locator.Layout().Type)) + " trial " + std::to_string(trial) + " at " +
                         std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]));
            // Times relative to a hit, as the run hands them.
            const auto arrivals = ArrivalsFrom(locator.Layout(), p, -trial * 1e-6, c.Channels);
            ExpectAt(locator.Locate(arrivals), p, dims, 1e-6);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(Locator, LinearEventsBeyondTheOuterSensorsKeepTheirCoordinate)
{
    const TLocator locator(Layout(Bar));
    // Channel 2 hears it 10 µs (40 mm of path) later than the 200 mm between the sensors allow:
    // the coordinate is that of the two sensors' formula, half the extra path beyond sensor 1,
    // and the residual tells that the arrivals overshoot.
    const std::vector<TArrival> beyond{{1, 0.0}, {2, 200.0 / 4e6 + 10e-6}};
    const TLocation location = locator.Locate(beyond);
    ASSERT_TRUE(location.Located());
    EXPECT_NEAR(location.Position[0], -20.0, 1e-9);
    EXPECT_NEAR(location.Residual, 20.0, 1e-9);
    // With the third sensor, a source left of the bar is seen by all three in order.
    const TLocation three = locator.Locate(ArrivalsFrom(locator.Layout(), {-30.0, 0, 0}, 0.0, {3, 1, 2}));
    ASSERT_TRUE(three.Located());
    EXPECT_LE(three.Position[0], 0.0);
}

TEST(Locator, ThreeHitsOnAPlateChooseTheSolutionThatTheSilentSensorAndTheHullAllow)
{
    const TLocator locator(Layout(Plate));
    // Sources near the fourth sensor's corner seen by the other three only would be nearer to
    // it; sources inside seen by three sensors have a twin outside the plate.
    const std::array<double, 3> sources[] = {{100, 60, 0}, {250, 150, 0}, {420, 70, 0}, {300, 230, 0}, {60, 240, 0}};
    for (const auto &p : sources) {
        SCOPED_TRACE(std::to_string(p[0]) + ", " + std::to_string(p[1]));
        // The three sensors nearest the source hit; the farthest stays silent.
        std::vector<std::pair<double, int>> order;
        for (const TSensor &s : locator.Layout().Sensors)
            order.push_back({std::hypot(p[0] - s.Position[0], p[1] - s.Position[1]), s.Channel});
        std::sort(order.begin(), order.end());
        const std::vector<int> channels{order[0].second, order[1].second, order[2].second};
        ExpectAt(locator.Locate(ArrivalsFrom(locator.Layout(), p, 0.0, channels)), p, 2, 1e-6);
    }
}

TEST(Locator, OneStrayArrivalAmongSixIsDroppedAndTooFewOrCollinearHitsAreNotLocated)
{
    const TLocator locator(Layout(Cube));
    const std::array<double, 3> p{0.3, 0.6, 0.4};
    auto arrivals = ArrivalsFrom(locator.Layout(), p, 0.0, {1, 2, 3, 4, 5, 6});
    arrivals[4].Time += 40e-6; // a late pick: 0.24 m of path at 6000 m/s
    const TLocation location = locator.Locate(arrivals);
    ASSERT_TRUE(location.Located());
    EXPECT_EQ(location.HitsUsed, 5);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(location.Position[k], p[k], 1e-6);

    EXPECT_EQ(locator.Locate(ArrivalsFrom(locator.Layout(), p, 0.0, {1, 2, 3})).Why, TNotLocated::TooFewHits);
    EXPECT_EQ(TLocator(Layout(Cube), 5).Locate(ArrivalsFrom(locator.Layout(), p, 0.0, {1, 2, 3, 4})).Why,
              TNotLocated::TooFewHits);
    // Channels without a sensor do not count.
    auto stray = ArrivalsFrom(locator.Layout(), p, 0.0, {1, 2, 3});
    stray.push_back({9, 1e-6});
    EXPECT_EQ(locator.Locate(stray).Why, TNotLocated::TooFewHits);

    // Three sensors of a plate in a line cannot tell the sides of that line apart.
    const TLocator line(Layout(R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [
        {"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 100, "y": 0}, {"channel": 3, "x": 200, "y": 0},
        {"channel": 4, "x": 100, "y": 100}]})"));
    EXPECT_EQ(line.Locate(ArrivalsFrom(line.Layout(), {80, 30, 0}, 0.0, {1, 2, 3})).Why, TNotLocated::NoSolution);
}
} // namespace
