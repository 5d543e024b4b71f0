#pragma once
// A location run over transient data files: every set read once through the extraction's
// pipeline (on every core), its arrival picked, the hits grouped into events and each event
// located. Events reach the handler in order, as soon as they are complete; memory does not grow
// with the number of hits.
//
// Errors are those of an extraction: a file that is missing, not a transient data file, without a
// sample rate, or that cannot be read at a set, with the same texts. The counts of the summary
// add up over the files of one run object.
//
// Not thread-safe: one object per thread (the pipeline's threads are its own).
#include "location/arrivalpick.h"
#include "location/locator.h"
#include "location/sensorlayout.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TLocationSettings {
    TPickMethod Pick = TPickMethod::AIC;
    float ThresholdmV = 0.0f; // the threshold pick's threshold; must be above 0 for it
    // The event window in µs; none: 1.2 times the largest sensor distance over the velocity.
    std::optional<double> EventWindowMicroseconds;
    int MinimumHits = 0; // 0: the layout's minimum (2, 3, 4); a smaller value is refused
    int Threads = 0;     // threads that read and pick sets; 0: one per core
};

// What is wrong with settings for a layout (empty when nothing): the option and the value.
std::string CheckLocationSettings(const TLocationSettings &settings, const TSensorLayout &layout);
// The event window in seconds that settings give for layout.
double EventWindowSeconds(const TLocationSettings &settings, const TSensorLayout &layout);

struct TLocatedEvent {
    std::int64_t Number = 0;   // 1, 2, ... within the file
    double Time = 0.0;         // arrival of its first hit, seconds on the file's time scale
    TLocation Location;
    std::vector<int> Channels; // in order of arrival
    std::vector<std::int32_t> Sets;
    float AmplitudedB = 0.0f;  // peak amplitude of the first hit
};

// The median of many non-negative values in constant memory: values are counted in bins a
// thousandth of a decade wide, so the median is known to 0.12 % (exact for 0).
class TMedianEstimate {
public:
    void Add(double value);
    void Merge(const TMedianEstimate &other);
    std::int64_t Count() const { return Total; }
    double Median() const; // 0 when empty
private:
    static constexpr int Decades = 24; // 1e-12 ... 1e12
    static constexpr int BinsPerDecade = 1000;
    std::vector<std::int64_t> Bins;
    std::int64_t Zeros = 0;
    std::int64_t Total = 0;
};

struct TLocationSummary {
    std::int64_t Hits = 0;          // sets read
    std::int64_t HitsLeftOut = 0;   // of channels not in the layout
    std::int64_t PickFallbacks = 0; // sets too short for the pick, or no crossing: trigger time
    std::int64_t Events = 0;
    std::int64_t Located = 0;
    std::int64_t TooFewHits = 0;
    std::int64_t NoSolution = 0;
    TMedianEstimate Residuals;      // of located events
};

class TLocationRun {
public:
    // False stops the run (Run then returns false with an empty error).
    using TEventHandler = std::function<bool(const TLocatedEvent &event)>;
    // Checked between sets; true stops the run as a refused event does.
    using TCancelled = std::function<bool()>;

    TLocationRun(TSensorLayout layout, TLocationSettings settings);

    // Locates the events of one file. False with the reason in error (empty when stopped).
    bool Run(const std::string &fileName, const TEventHandler &handler, std::string &error,
             const TCancelled &cancelled = {});
    const TLocationSummary &Summary() const { return FSummary; }
    const TLocator &Locator() const { return FLocator; }

private:
    TLocationSettings FSettings;
    TLocator FLocator;
    TLocationSummary FSummary;
};
