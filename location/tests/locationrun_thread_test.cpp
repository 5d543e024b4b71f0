// The location run over a file: every set read once through the pipeline on several threads, and
// each hit's arrival the one that the pick gives on the set read directly.
#include "location/locationrun.h"
#include "tools/tragen/generator.h"
#include "trfile/tropen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {
// Gives each test a folder for its generated file. The process id in the name keeps test processes
// that run side by side apart, and TearDown deletes the folder, so the next test in the same
// process can reuse the name.
class LocationRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Folder = std::filesystem::temp_directory_path() / ("kf-locationrun-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }

    // A failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    static TSensorLayout Layout(const char *json)
    {
        TSensorLayout layout;
        std::string error;
        EXPECT_TRUE(ParseSensorLayout(json, "test.json", layout, error)) << error;
        return layout;
    }
    // A file of located sources whose sets' pretriggers vary, some too short for the common place.
    std::string Generate(const TSensorLayout &layout, int sources, int pretriggerVary)
    {
        TGeneratorOptions options;
        options.SamplesPerSet = 1024;
        options.PreTrigger = 300;
        options.PreTriggerVary = pretriggerVary;
        options.Seed = 9;
        TLocationGenOptions location;
        location.Layout = layout;
        location.Sources = sources;
        TLocationGenResult result;
        std::string error;
        const std::string path = (Folder / "run.tra").string();
        EXPECT_TRUE(GenerateLocationFile(path, options, location, result, error)) << error;
        return path;
    }

    std::filesystem::path Folder;
};

const char *const Plate = R"({"type": "planar", "unit": "mm", "velocity": 5000,
 "sensors": [{"channel": 1, "x": 50, "y": 50}, {"channel": 2, "x": 450, "y": 50},
             {"channel": 3, "x": 450, "y": 250}, {"channel": 4, "x": 50, "y": 250}]})";

TEST_F(LocationRunTest, EveryHitArrivesWhereThePickOnItsOwnSetPlacesIt)
{
    const TSensorLayout plate = Layout(Plate);
    const std::string path = Generate(plate, 60, 280);
    bool exists = false;
    auto reader = OpenTransientFile(path, exists);
    ASSERT_TRUE(reader);
    // Picks count in samples and time stamps in ticks of the time base, so each needs its own
    // factor to become seconds.
    const double sampleSeconds = 1.0 / reader->SampleRate();
    const double tickSeconds = 1.0 / reader->TimeBase();
    for (const TPickMethod pick : {TPickMethod::AIC, TPickMethod::Threshold, TPickMethod::Trigger}) {
        SCOPED_TRACE(PickMethodName(pick));
        // An event window far below a sample: every hit is an event of its own, whose time is its
        // arrival.
        TLocationSettings settings;
        settings.Pick = pick;
        settings.ThresholdmV = 2.0f;
        settings.EventWindowMicroseconds = 1e-6;
        settings.Threads = 3;
        TLocationRun run(plate, settings);
        std::vector<TLocatedEvent> events;
        std::string error;
        ASSERT_TRUE(run.Run(path, [&](const TLocatedEvent &e) { events.push_back(e); return true; }, error)) << error;
        // Hits that arrive at the same instant (equal time stamps of a trigger pick) share one.
        std::int64_t fallbacks = 0, hits = 0, alone = 0;
        for (const TLocatedEvent &event : events) {
            // A planar source needs at least three arrivals, so an event of one or two sets must
            // turn up in the run's TooFewHits count.
            alone += event.Sets.size() < 3 ? 1 : 0;
            for (std::size_t j = 0; j < event.Sets.size(); ++j, ++hits) {
                const std::int32_t n = event.Sets[j];
                // The header must be read first: the pretrigger, scale, offset, time stamp and
                // channel used below are then those of set n.
                ASSERT_TRUE(reader->ReadSetHeader(n));
                const TPickRange range = PickReadRange(reader->PreTriggerSamples(), reader->SamplesPerSet());
                std::vector<std::int16_t> samples(static_cast<std::size_t>(range.Count));
                ASSERT_TRUE(reader->ReadSamples(n, range.First, samples.data(), range.Count));
                const auto arrival = PickArrival(pick, samples, range.First, reader->PreTriggerSamples(),
                                                 reader->Scale(), reader->SampleOffset(), settings.ThresholdmV);
                // An empty pick leaves the trigger time as the arrival: it counts as a fallback
                // and adds an offset of 0 samples.
                fallbacks += arrival ? 0 : 1;
                // The offset is rounded to float before it is scaled, and the tolerance is tight
                // enough for that to matter. At 1 µs per sample an offset near -200 can move by up
                // to 7.6e-6 samples, or 7.6e-12 s, which is more than the 1e-12 s allowed.
                const double expected = static_cast<double>(reader->TimeStamp()) * tickSeconds +
                                        static_cast<float>(arrival.value_or(0.0)) * sampleSeconds;
                EXPECT_NEAR(event.Time, expected, 1e-12) << "set " << n;
                EXPECT_EQ(event.Channels[j], reader->Channel());
                // The event's amplitude is that of its first hit, so the other sets are not
                // compared.
                if (j == 0) {
                    EXPECT_FLOAT_EQ(event.AmplitudedB, static_cast<float>(AmplitudedB(PeakMagnitudemV(
                                                           samples, reader->Scale(), reader->SampleOffset()))));
                }
            }
        }
        // A set lost in the pipeline or handed out twice would break this equality.
        EXPECT_EQ(hits, reader->SetCount());
        EXPECT_EQ(run.Summary().PickFallbacks, fallbacks);
        EXPECT_EQ(run.Summary().Hits, reader->SetCount());
        EXPECT_EQ(run.Summary().TooFewHits, alone);
    }
}

TEST_F(LocationRunTest, AnyNumberOfThreadsGivesTheSameEventsAndAStopEndsTheRun)
{
    const TSensorLayout plate = Layout(Plate);
    const std::string path = Generate(plate, 200, 0);
    // Writes each event as one line of text, its number included, so comparing two results also
    // compares the order in which the events were handed over.
    const auto locate = [&](int threads) {
        TLocationSettings settings;
        settings.Threads = threads;
        TLocationRun run(plate, settings);
        std::vector<std::string> rows;
        std::string error;
        EXPECT_TRUE(run.Run(path,
                            [&](const TLocatedEvent &e) {
                                char row[160];
                                std::snprintf(row, sizeof row, "%lld %.12f %.9f %.9f %.9f %zu",
                                              static_cast<long long>(e.Number), e.Time, e.Location.Position[0],
                                              e.Location.Position[1], e.Location.Residual, e.Sets.size());
                                rows.emplace_back(row);
                                return true;
                            },
                            error))
            << error;
        // More than 190 of the 200 sources must be located, so equal rows cannot come from runs
        // that locate nothing.
        EXPECT_GT(run.Summary().Located, 190);
        return rows;
    };
    const auto one = locate(1);
    EXPECT_EQ(locate(2), one);
    EXPECT_EQ(locate(5), one);

    // A handler that refuses, and a cancel: the run ends at once, without an error.
    TLocationRun run(plate, TLocationSettings{});
    std::string error;
    int seen = 0;
    // The handler returns false on its tenth event. Run must then return false and make no further
    // call, or seen would pass 10; the empty error text tells a stop from a failure.
    EXPECT_FALSE(run.Run(path, [&](const TLocatedEvent &) { return ++seen < 10; }, error));
    EXPECT_EQ(seen, 10);
    EXPECT_TRUE(error.empty()) << error;
    int checks = 0;
    // The last argument is asked repeatedly during the run and cancels it on the fourth call, when
    // checks reaches 4.
    EXPECT_FALSE(run.Run(path, [](const TLocatedEvent &) { return true; }, error, [&] { return ++checks > 3; }));
    EXPECT_TRUE(error.empty()) << error;
}
} // namespace
