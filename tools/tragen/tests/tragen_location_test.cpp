// The location mode of the generator: the hits in the file must be those that the sources of the
// truth produce at the layout's sensors, as a location run will judge them.
#include "tools/tragen/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tools/tragen/tests/tempdir.h"
#include "trfile/tropen.h"

namespace {

const char *const kPlate = R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [
    {"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
    {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]})";

TSensorLayout Layout(const std::string &json)
{
    TSensorLayout layout;
    std::string error;
    EXPECT_TRUE(ParseSensorLayout(json, "layout.json", layout, error)) << error;
    return layout;
}

struct TReadSet {
    int Channel = 0;
    int64_t TimeStamp = 0;
    int32_t PreTrigger = 0;
    std::vector<int16_t> Samples;
};

struct TReadFile {
    int32_t SampleRate = 0, TimeBase = 0;
    std::vector<TReadSet> Sets;
};

TReadFile ReadAll(const std::string &path)
{
    TReadFile file;
    bool exists = false;
    auto reader = OpenTransientFile(path, exists);
    EXPECT_TRUE(reader) << path;
    if (!reader)
        return file;
    file.SampleRate = reader->SampleRate();
    file.TimeBase = reader->TimeBase();
    for (int32_t n = 1; n <= reader->SetCount(); ++n) {
        TReadSet set;
        set.Samples.resize(size_t(reader->SamplesPerSet()));
        EXPECT_TRUE(reader->ReadSamples(n, 0, set.Samples.data(), reader->SamplesPerSet())) << n;
        set.Channel = reader->Channel();
        set.TimeStamp = reader->TimeStamp();
        set.PreTrigger = reader->PreTriggerSamples();
        file.Sets.push_back(std::move(set));
    }
    return file;
}

// Weak hits cross on a later cycle, but never this long after the wave's arrival.
constexpr double kLatestTrigger = 10e-6;

struct TRun {
    TGeneratorOptions Options;
    TLocationGenOptions Location;
    TLocationGenResult Result;
    TReadFile File;
};

// Checks what every file of hits must show: sets in order of time, trigger samples on the common
// grid at the pretrigger position, and on each channel one set at a time, triggered by the
// first sample that reaches the threshold after the channel's set before.
void CheckSets(const TReadFile &file, double threshold)
{
    int64_t lastStamp = std::numeric_limits<int64_t>::min();
    std::map<int, int64_t> setEnds; // channel -> first sample after its last set
    for (size_t n = 0; n < file.Sets.size(); ++n) {
        SCOPED_TRACE("set " + std::to_string(n + 1));
        const TReadSet &set = file.Sets[n];
        EXPECT_GE(set.TimeStamp, lastStamp); // in order of time, across channels
        lastStamp = set.TimeStamp;
        EXPECT_EQ(set.TimeStamp * int64_t(file.SampleRate) % file.TimeBase, 0);
        const auto &s = set.Samples;
        if (size_t(set.PreTrigger) >= s.size()) {
            ADD_FAILURE() << "pretrigger " << set.PreTrigger << " beyond the set";
            continue;
        }
        const int64_t start = set.TimeStamp * int64_t(file.SampleRate) / file.TimeBase - set.PreTrigger;
        const auto before = setEnds.find(set.Channel);
        const int64_t quiet = before == setEnds.end() ? 0 : before->second - start;
        EXPECT_LE(quiet, set.PreTrigger) << "the set before on channel " << set.Channel << " still records";
        setEnds[set.Channel] = start + int64_t(s.size());
        EXPECT_GE(std::abs(int(s[size_t(set.PreTrigger)])), threshold);
        const auto early = std::find_if(s.begin() + std::clamp<int64_t>(quiet, 0, set.PreTrigger), s.begin() + set.PreTrigger,
                                        [&](int16_t v) { return std::abs(int(v)) >= threshold; });
        EXPECT_EQ(early - s.begin(), set.PreTrigger) << "the threshold reached before the trigger";
    }
}

double Threshold(const TRun &run)
{
    return run.Location.TriggerThreshold > 0 ? run.Location.TriggerThreshold
                                             : DefaultTriggerThreshold(run.Options.NoiseAmplitude);
}

// Generates, reads back and checks every set against the truth: each set is the hit of exactly
// one source at its sensor, triggered at or after the wave's arrival there and soon after it,
// or a stray. Returns each set's arrival time in seconds, NaN for strays.
std::vector<double> CheckAgainstTruth(TRun &run, const std::string &path)
{
    std::string error;
    EXPECT_TRUE(GenerateLocationFile(path, run.Options, run.Location, run.Result, error)) << error;
    run.File = ReadAll(path);
    const TSensorLayout &layout = run.Location.Layout;
    const auto &sources = run.Result.Sources;
    EXPECT_EQ(sources.size(), size_t(run.Location.Sources));
    EXPECT_EQ(run.File.Sets.size(), size_t(run.Result.Sets));
    CheckSets(run.File, Threshold(run));

    std::vector<double> arrivals(run.File.Sets.size(), NAN);
    std::map<std::pair<size_t, int>, int> hitsOf; // (source, channel) -> sets
    int strays = 0;
    for (size_t n = 0; n < run.File.Sets.size(); ++n) {
        SCOPED_TRACE("set " + std::to_string(n + 1));
        const TReadSet &set = run.File.Sets[n];
        const double trigger = double(set.TimeStamp) / run.File.TimeBase; // seconds
        const TSensor *sensor = layout.Find(set.Channel);
        if (sensor == nullptr) {
            ADD_FAILURE() << "channel " << set.Channel << " is not in the layout";
            continue;
        }

        int matches = 0;
        for (size_t i = 0; i < sources.size(); ++i) {
            const double distance = std::hypot(sources[i].Position[0] - sensor->Position[0],
                                               sources[i].Position[1] - sensor->Position[1],
                                               sources[i].Position[2] - sensor->Position[2]);
            const double arrival = sources[i].Time + distance / layout.UnitVelocity();
            // The arrival may lie between samples; the trigger is a sample at or after it (1 ns
            // for rounding).
            const double delay = trigger - arrival;
            if (delay >= -1e-9 && delay <= kLatestTrigger) {
                ++matches;
                ++hitsOf[{i, set.Channel}];
                arrivals[n] = arrival;
            } else {
                EXPECT_FALSE(delay < 0 && delay > -kLatestTrigger)
                    << "triggered " << -delay * 1e6 << " us before the arrival of source " << i + 1;
            }
        }
        EXPECT_LE(matches, 1);
        strays += matches == 0;
    }
    EXPECT_EQ(strays, run.Result.StrayHits);
    for (size_t i = 0; i < sources.size(); ++i) {
        int sensors = 0;
        for (const TSensor &sensor : layout.Sensors) {
            const auto found = hitsOf.find({i, sensor.Channel});
            if (found != hitsOf.end()) {
                EXPECT_EQ(found->second, 1) << "source " << i + 1 << " channel " << sensor.Channel;
                ++sensors;
            }
        }
        EXPECT_EQ(sensors, sources[i].Sensors) << "source " << i + 1;
    }
    return arrivals;
}

// Trigger time minus arrival of each set of a source.
std::vector<double> Delays(const TReadFile &file, const std::vector<double> &arrivals)
{
    std::vector<double> delays;
    for (size_t n = 0; n < arrivals.size(); ++n)
        if (!std::isnan(arrivals[n]))
            delays.push_back(double(file.Sets[n].TimeStamp) / file.TimeBase - arrivals[n]);
    return delays;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

TEST(TragenLocation, HitsAreThoseOfTheSourcesAtTheSensors)
{
    TGenTempDir dir;
    TRun run;
    run.Location.Layout = Layout(kPlate);
    run.Location.Sources = 200;
    run.Location.StrayRate = 0.05;
    run.Options.Seed = 7;
    run.Options.ExtraAreaSize = 0;
    const std::vector<double> delays = Delays(run.File, CheckAgainstTruth(run, dir.File("plate.tra")));

    EXPECT_GT(run.Result.StrayHits, 0);
    int64_t recorded = run.Result.StrayHits;
    for (const TGeneratedSource &source : run.Result.Sources) {
        // Inside the sensors' rectangle, and in order of emission.
        EXPECT_GE(source.Position[0], 50);
        EXPECT_LE(source.Position[0], 450);
        EXPECT_GE(source.Position[1], 50);
        EXPECT_LE(source.Position[1], 250);
        EXPECT_EQ(source.Position[2], 0);
        recorded += source.Sensors;
    }
    EXPECT_EQ(recorded, run.Result.Sets);
    EXPECT_TRUE(std::is_sorted(run.Result.Sources.begin(), run.Result.Sources.end(),
                               [](const auto &a, const auto &b) { return a.Time < b.Time; }));
    // Most hits cross on the burst's first cycles: a set stamped off its trigger shows here.
    EXPECT_LT(Median(delays), 2e-6);
}

// The amplitudes fit the example plate: nearly every source reaches all four sensors, and some hits
// only just reach the threshold.
TEST(TragenLocation, AmplitudesSpanTheThreshold)
{
    TGenTempDir dir;
    TRun run;
    run.Location.Layout = Layout(kPlate);
    run.Location.Sources = 400;
    run.Location.StrayRate = 0;
    run.Options.ExtraAreaSize = 0;
    CheckAgainstTruth(run, dir.File("plate.tra"));
    const double threshold = Threshold(run);

    int allFour = 0;
    for (const TGeneratedSource &source : run.Result.Sources)
        allFour += source.Sensors == 4;
    EXPECT_GE(allFour, 360);
    int weak = 0, clipped = 0;
    for (const TReadSet &set : run.File.Sets) {
        int peak = 0;
        for (int16_t v : set.Samples)
            peak = std::max(peak, std::abs(int(v)));
        weak += peak < 2 * threshold;
        clipped += peak >= 32767;
    }
    EXPECT_GE(weak, int(run.File.Sets.size()) / 100);
    EXPECT_EQ(clipped, 0);
}

// The wave arrives between samples, and the burst starts there: without noise, every zero of a
// set's sine lies a whole number of half periods after the arrival, at a fraction of a sample.
TEST(TragenLocation, BurstsStartBetweenSamples)
{
    TGenTempDir dir;
    TRun run;
    run.Location.Layout = Layout(kPlate);
    run.Location.Sources = 20;
    run.Location.StrayRate = 0;
    run.Location.TriggerThreshold = 50;
    run.Options.NoiseAmplitude = 0;
    run.Options.FrequencyKHz = 200;
    run.Options.ExtraAreaSize = 0;
    const std::vector<double> arrivals = CheckAgainstTruth(run, dir.File("plate.tra"));
    const double fs = run.File.SampleRate, halfPeriod = fs / 400e3; // in samples
    int zeros = 0, betweenSamples = 0;
    for (size_t n = 0; n < arrivals.size(); ++n) {
        const TReadSet &set = run.File.Sets[n];
        // The arrival in samples of the set.
        const double arrival = (arrivals[n] - double(set.TimeStamp) / run.File.TimeBase) * fs + set.PreTrigger;
        const double fraction = arrival - std::floor(arrival);
        betweenSamples += fraction > 0.2 && fraction < 0.8;
        for (size_t k = size_t(set.PreTrigger); k + 1 < set.Samples.size(); ++k) {
            const double a = set.Samples[k], b = set.Samples[k + 1];
            // Steep crossings only, where rounding to whole steps moves the zero little.
            if ((a > 0) == (b > 0) || std::abs(a - b) < 40)
                continue;
            const double zero = double(k) + a / (a - b);
            const double halves = (zero - arrival) / halfPeriod;
            EXPECT_NEAR(halves, std::round(halves), 0.05 / halfPeriod) << "set " << n + 1 << " sample " << k;
            ++zeros;
        }
    }
    EXPECT_GT(zeros, 3 * int(arrivals.size()));
    EXPECT_GT(betweenSamples, int(arrivals.size()) / 3);
}

// Hits closer together than a set: the channel records one and triggers again after it, on what
// is left of the others.
TEST(TragenLocation, AChannelRecordsOneSetAtATime)
{
    TGenTempDir dir;
    TRun run;
    run.Location.Layout = Layout(kPlate);
    run.Location.Sources = 4;
    run.Location.StrayRate = 100;
    run.Options.ExtraAreaSize = 0;
    std::string error;
    ASSERT_TRUE(GenerateLocationFile(dir.File("busy.tra"), run.Options, run.Location, run.Result, error)) << error;
    run.File = ReadAll(dir.File("busy.tra"));
    CheckSets(run.File, Threshold(run));
    int32_t recorded = run.Result.StrayHits;
    for (const TGeneratedSource &source : run.Result.Sources)
        recorded += source.Sensors;
    EXPECT_EQ(recorded, int32_t(run.File.Sets.size()));
    EXPECT_LT(run.Result.StrayHits, 400); // some strays came while their channel recorded
    EXPECT_GT(run.Result.StrayHits, 100);
}

TEST(TragenLocation, LayoutsOfEveryKind)
{
    struct TCase {
        const char *Name;
        const char *Json;
        int Flavour;
        std::function<bool(const std::array<double, 3> &)> Inside;
    };
    const TCase cases[] = {
        // Channels that are not 1 ... n; the sensors not in order along the line.
        {"linear", R"({"type": "linear", "unit": "m", "velocity": 3000, "sensors": [
            {"channel": 7, "x": 1.5}, {"channel": 3, "x": -0.5}, {"channel": 12, "x": 0.25}]})",
         2, [](const auto &p) { return p[0] >= -0.5 && p[0] <= 1.5 && p[1] == 0 && p[2] == 0; }},
        // The hull, not the box: a triangle leaves half its box empty.
        {"triangle", R"({"type": "planar", "unit": "mm", "velocity": 5000, "sensors": [
            {"channel": 1, "x": 0, "y": 0}, {"channel": 2, "x": 400, "y": 0}, {"channel": 3, "x": 0, "y": 300},
            {"channel": 4, "x": 100, "y": 100}]})",
         2, [](const auto &p) { return p[0] >= 0 && p[1] >= 0 && p[0] / 400 + p[1] / 300 <= 1 + 1e-12 && p[2] == 0; }},
        // Mira: time stamps in ticks of 5 MHz at 1 MHz samples.
        {"3d", R"({"type": "3d", "unit": "mm", "velocity": 6000, "sensors": [
            {"channel": 1, "x": 0, "y": 0, "z": 0}, {"channel": 2, "x": 300, "y": 0, "z": 0},
            {"channel": 3, "x": 0, "y": 300, "z": 0}, {"channel": 4, "x": 0, "y": 0, "z": 200},
            {"channel": 5, "x": 300, "y": 300, "z": 200}]})",
         1, [](const auto &p) { return p[0] >= 0 && p[0] <= 300 && p[1] >= 0 && p[1] <= 300 && p[2] >= 0 && p[2] <= 200; }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TGenTempDir dir;
        TRun run;
        run.Location.Layout = Layout(c.Json);
        run.Location.Sources = 60;
        run.Location.StrayRate = 0.1;
        run.Options.Flavour = c.Flavour;
        run.Options.ExtraAreaSize = 0;
        CheckAgainstTruth(run, dir.File("run.tra"));
        int outside = 0, oneSide = 0, locatable = 0;
        for (const TGeneratedSource &source : run.Result.Sources) {
            outside += !c.Inside(source.Position);
            oneSide += source.Position[0] > (source.Position[1] + source.Position[2]);
            locatable += source.Sensors >= run.Location.Layout.MinimumHits();
        }
        EXPECT_EQ(outside, 0);
        EXPECT_GE(locatable, 54);
        // Spread over the region, not gathered in a corner or along one edge.
        EXPECT_GT(oneSide, 5);
        EXPECT_LT(oneSide, 55);
    }
}

TEST(TragenLocation, SameSeedSameFileOtherSeedOtherFile)
{
    TGenTempDir dir;
    TGeneratorOptions o;
    o.SamplesPerSet = 512;
    o.PreTriggerVary = 20;
    TLocationGenOptions location;
    location.Layout = Layout(kPlate);
    location.Sources = 30;
    location.StrayRate = 0.2;
    std::string error;
    TLocationGenResult a, b, c;
    ASSERT_TRUE(GenerateLocationFile(dir.File("a.tra"), o, location, a, error)) << error;
    ASSERT_TRUE(GenerateLocationFile(dir.File("b.tra"), o, location, b, error)) << error;
    o.Seed = 2;
    ASSERT_TRUE(GenerateLocationFile(dir.File("c.tra"), o, location, c, error)) << error;
    EXPECT_EQ(ReadWholeFile(dir.File("a.tra")), ReadWholeFile(dir.File("b.tra")));
    EXPECT_NE(ReadWholeFile(dir.File("a.tra")), ReadWholeFile(dir.File("c.tra")));
    EXPECT_EQ(LocationTruthCsv(location.Layout, a.Sources), LocationTruthCsv(location.Layout, b.Sources));
    EXPECT_NE(LocationTruthCsv(location.Layout, a.Sources), LocationTruthCsv(location.Layout, c.Sources));
}

TEST(TragenLocation, TruthNamesTheLayoutsAxesInItsUnit)
{
    TGeneratedSource source;
    source.Time = 0.0123456789012;
    source.Position = {1234.56789012, -0.000123456789012, 2.5};
    source.Sensors = 3;
    struct TCase {
        const char *Json, *Csv;
    };
    const TCase cases[] = {
        {R"({"type": "linear", "unit": "m", "velocity": 3000, "sensors": [{"channel": 1, "x": 0}, {"channel": 2, "x": 1}]})",
         "source,time_s,x_m,sensors\n1,0.012345679,1234.56789,3\n2,0.012345679,1234.56789,3\n"},
        {kPlate, "source,time_s,x_mm,y_mm,sensors\n1,0.012345679,1234.56789,-0.000123456789,3\n"
                 "2,0.012345679,1234.56789,-0.000123456789,3\n"},
        {R"({"type": "3d", "unit": "mm", "velocity": 6000, "sensors": [{"channel": 1, "x": 0, "y": 0, "z": 0},
            {"channel": 2, "x": 1, "y": 0, "z": 0}, {"channel": 3, "x": 0, "y": 1, "z": 0}, {"channel": 4, "x": 0, "y": 0, "z": 1}]})",
         "source,time_s,x_mm,y_mm,z_mm,sensors\n1,0.012345679,1234.56789,-0.000123456789,2.5,3\n"
         "2,0.012345679,1234.56789,-0.000123456789,2.5,3\n"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(LocationTruthCsv(Layout(c.Json), {source, source}), c.Csv);
}

} // namespace
