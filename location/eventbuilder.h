#pragma once
// Hits grouped into events by their arrival times across channels.
//
// Hits are taken in order of arrival. An event starts at the earliest hit not yet taken and takes
// the first hit of each other channel that arrives within the event window of that first hit
// (arrival - first arrival <= window). A second hit of a channel inside the window is not part of
// the event; it starts a later event unless another one takes it first.
//
// Hits come in the order of the file (trigger times rising); an arrival lies at most lookBehind
// before its trigger time, so an event is complete once a hit triggers later than its first
// arrival + window + lookBehind. Memory holds only the hits of that span.
//
// Not thread-safe; one builder per walk.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

struct THit {
    std::int32_t SetNo = 0;
    int Channel = 0;
    std::int64_t TriggerTicks = 0; // the set's normalized time stamp, in ticks of the time base
    double Offset = 0.0;           // arrival - trigger time, in seconds
    float AmplitudedB = 0.0f;      // peak amplitude of the samples read, dB re 1 µV
};

class TEventBuilder {
public:
    // Receives each event's hits in order of arrival; false stops the walk (Add and Finish then
    // return false).
    using TEventHandler = std::function<bool(std::span<const THit> hits)>;

    // window and lookBehind in seconds; tickSeconds: the length of one tick of TriggerTicks.
    TEventBuilder(double window, double lookBehind, double tickSeconds, TEventHandler handler);

    // The arrival of a hit in seconds relative to another's (exact for hits far from time 0).
    double ArrivalAfter(const THit &hit, const THit &reference) const;
    // Adds the next hit of the file. False when the handler stopped the walk.
    bool Add(const THit &hit);
    // Hands out the events still open. False when the handler stopped the walk.
    bool Finish();
    // Hits waiting for their events; bounded by the hits of one window and look-behind.
    std::size_t Pending() const { return Waiting.size(); }

private:
    // Builds and hands out the event of the earliest waiting hit.
    bool EmitFirst();

    double Window;
    double LookBehind;
    double TickSeconds;
    TEventHandler Handler;
    std::deque<THit> Waiting; // in order of arrival
    std::vector<THit> Event;
    std::vector<std::size_t> Taken;
};
