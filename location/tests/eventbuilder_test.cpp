/*
 * Checks how a stream of hits is cut into events by arrival time, which is the trigger time plus
 * the hit's offset. A helper feeds hits to the builder in file order, flushes it and writes each
 * event as its set numbers, so that a table can compare groupings as text. Two more tests cover
 * the stop signal with the number of hits held back, and the precision of arrival differences.
 */
#include "location/eventbuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Hits given as (set, channel, trigger tick, offset in ticks); one tick is a microsecond, the
// window 50 µs and arrivals at most 10 µs before their trigger.
struct THitSpec {
    int Set, Channel;
    std::int64_t Tick;
    double OffsetTicks;
};

std::vector<std::string> Events(const std::vector<THitSpec> &hits, double window = 50e-6)
{
    std::vector<std::string> events;
    TEventBuilder builder(window, 10e-6, 1e-6, [&](std::span<const THit> event) {
        std::string text;
        for (const THit &h : event)
            text += (text.empty() ? "" : " ") + std::to_string(h.SetNo);
        events.push_back(text);
        return true;
    });
    for (const THitSpec &h : hits) {
        THit hit;
        hit.SetNo = h.Set;
        hit.Channel = h.Channel;
        hit.TriggerTicks = h.Tick;
        hit.Offset = h.OffsetTicks * 1e-6;
        EXPECT_TRUE(builder.Add(hit));
    }
    // No later hit comes to close the last event, so it has to be flushed here.
    EXPECT_TRUE(builder.Finish());
    return events;
}

TEST(EventBuilder, GroupsHitsByArrivalAcrossChannels)
{
    struct TCase {
        const char *Name;
        std::vector<THitSpec> Hits;
        std::vector<std::string> Events;
    };
    // In the repeated-channel case set 3 does not close the first event: set 4 at 30 µs still
    // joins it. The next window runs from set 3's 20 µs to 70 µs and takes set 5 at 65 µs.
    const TCase cases[] = {
        {"two separate events", {{1, 1, 0, 0}, {2, 2, 20, 0}, {3, 3, 45, 0}, {4, 2, 1000, 0}, {5, 1, 1030, 0}},
         {"1 2 3", "4 5"}},
        {"the window ends 50 µs after its first hit's arrival", {{1, 1, 0, 0}, {2, 2, 49, 0}, {3, 3, 51, 0}},
         {"1 2", "3"}},
        {"a channel twice: the second hit starts the next event",
         {{1, 1, 0, 0}, {2, 2, 10, 0}, {3, 1, 20, 0}, {4, 3, 30, 0}, {5, 2, 65, 0}}, {"1 2 4", "3 5"}},
        {"a stray hit long after is an event of its own", {{1, 1, 0, 0}, {2, 2, 5, 0}, {3, 4, 500, 0}},
         {"1 2", "3"}},
        {"overlapping events: the second begins inside the first's window",
         {{1, 1, 0, 0}, {2, 2, 40, 0}, {3, 2, 45, 0}, {4, 1, 60, 0}, {5, 3, 90, 0}}, {"1 2", "3 4 5"}},
        // Set 2 triggered after set 1 but its wave arrived 8 µs earlier: it leads the event.
        {"order of arrival, not of the file", {{1, 1, 100, 0}, {2, 2, 102, -8}, {3, 3, 140, 0}}, {"2 1 3"}},
        {"a hit that triggers after the window but arrives inside it belongs to the event",
         {{1, 1, 0, 0}, {2, 2, 59, -9.5}, {3, 3, 60, 0}}, {"1 2", "3"}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Events(c.Hits), c.Events);
    }
}

TEST(EventBuilder, KeepsOnlyTheHitsOfOneWindowAndStopsWhenTold)
{
    int handed = 0;
    // The hits lie 1 ms apart against a 50 µs window, so each is an event alone. The handler
    // refuses the third, and Add must pass that on as false.
    TEventBuilder builder(50e-6, 10e-6, 1e-6, [&](std::span<const THit>) { return ++handed < 3; });
    THit hit;
    bool going = true;
    for (int i = 0; i < 100 && going; ++i) {
        hit.SetNo = i + 1;
        hit.Channel = 1 + i % 4;
        hit.TriggerTicks = 1000LL * i;
        going = builder.Add(hit);
        EXPECT_LE(builder.Pending(), 2u);
    }
    EXPECT_FALSE(going);
    EXPECT_EQ(handed, 3);
}

TEST(EventBuilder, ArrivalsFarFromTimeZeroKeepTheirFraction)
{
    // Ten hours at 10 MHz: the difference of two arrivals still resolves a hundredth of a sample.
    TEventBuilder builder(1e-3, 0.0, 1e-7, [](std::span<const THit>) { return true; });
    THit a, b;
    a.TriggerTicks = 360'000'000'000LL;
    a.Offset = 0.013e-7;
    b.TriggerTicks = a.TriggerTicks + 3;
    b.Offset = -0.5e-7;
    // 3e-7 less 0.5e-7 less 0.013e-7 is 2.487e-7. Doubles near 36000 s lie about 7e-12 s apart, so
    // the ticks must be subtracted before scaling to seconds.
    EXPECT_NEAR(builder.ArrivalAfter(b, a), 2.487e-7, 1e-18);
}
} // namespace
