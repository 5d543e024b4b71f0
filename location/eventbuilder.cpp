#include "location/eventbuilder.h"

#include <algorithm>
#include <utility>

TEventBuilder::TEventBuilder(double window, double lookBehind, double tickSeconds, TEventHandler handler)
    : Window(window), LookBehind(std::max(0.0, lookBehind)), TickSeconds(tickSeconds), Handler(std::move(handler))
{
}

double TEventBuilder::ArrivalAfter(const THit &hit, const THit &reference) const
{
    // Tick counts are subtracted as integers first: hours into a test, a time in seconds as a
    // double would already have lost the fraction of a sample that a location needs.
    return static_cast<double>(hit.TriggerTicks - reference.TriggerTicks) * TickSeconds + (hit.Offset - reference.Offset);
}

bool TEventBuilder::Add(const THit &hit)
{
    // Most hits arrive after every waiting one: the search from the back ends at once.
    auto place = Waiting.end();
    while (place != Waiting.begin() && ArrivalAfter(hit, *std::prev(place)) < 0.0)
        --place;
    Waiting.insert(place, hit);
    // No later hit of the file (triggering at or after this one) can arrive before
    // hit's trigger time - LookBehind: events whose window ends before that are complete.
    while (!Waiting.empty()) {
        const THit &first = Waiting.front();
        const double sinceFirst = static_cast<double>(hit.TriggerTicks - first.TriggerTicks) * TickSeconds - first.Offset;
        if (sinceFirst - LookBehind <= Window)
            break;
        if (!EmitFirst())
            return false;
    }
    return true;
}

bool TEventBuilder::Finish()
{
    while (!Waiting.empty()) {
        if (!EmitFirst())
            return false;
    }
    return true;
}

bool TEventBuilder::EmitFirst()
{
    Event.clear();
    Taken.clear();
    const THit &first = Waiting.front();
    Event.push_back(first);
    Taken.push_back(0);
    for (std::size_t i = 1; i < Waiting.size(); ++i) {
        const THit &hit = Waiting[i];
        if (ArrivalAfter(hit, first) > Window)
            break;
        // Only the first hit of each channel belongs to the event.
        const bool seen = std::any_of(Event.begin(), Event.end(), [&](const THit &h) { return h.Channel == hit.Channel; });
        if (seen)
            continue;
        Event.push_back(hit);
        Taken.push_back(i);
    }
    for (auto i = Taken.rbegin(); i != Taken.rend(); ++i)
        Waiting.erase(Waiting.begin() + static_cast<std::ptrdiff_t>(*i));
    return Handler(Event);
}
