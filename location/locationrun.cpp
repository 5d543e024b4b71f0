/*
 * Checks the settings of a location run, estimates medians from logarithmic bins, and turns a
 * transient data file into located events. Run feeds set numbers to a pipeline whose callback
 * picks arrival and amplitude into a record per set. Emit passes the records to handBack, which
 * makes hits of them for the event builder, after a second read where the common read window did
 * not suit the set. The builder groups the hits and calls back into Run, where the locator places
 * the event, the summary is updated and the caller's handler receives it. Hits must enter the
 * builder in file order, and its Finish comes last.
 */
#include "location/locationrun.h"

#include "app/countformat.h"
#include "app/extractionpipeline.h"
#include "app/trfextractor.h"
#include "location/eventbuilder.h"
#include "trfile/tropen.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// %g keeps small values readable in the messages: 1e-7 gives "1e-07", where std::to_string would
// give "0.000000".
std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The pick's result as the pipeline's record carries it: arrival (samples after the trigger
// sample; NaN where the set fell back to its trigger time) and amplitude.
constexpr int ArrivalValue = 0;
constexpr int AmplitudeValue = 1;
constexpr int OwnReadValue = 2; // 1: the set must be read in its own place
} // namespace

// Returns at the first fault found, so a caller sees one message at a time. Neither the
// constructor nor Run calls this; the caller has to do so before starting a run.
std::string CheckLocationSettings(const TLocationSettings &settings, const TSensorLayout &layout)
{
    // The negated comparison also catches NaN, and isfinite catches infinity. Zero is the default
    // of the setting, so it gets the text for a threshold that was not given.
    if (settings.Pick == TPickMethod::Threshold && !(settings.ThresholdmV > 0.0f && std::isfinite(settings.ThresholdmV)))
        return settings.ThresholdmV == 0.0f ? "--threshold: the threshold pick needs a threshold in mV above 0"
                                            : "--threshold: " + NumberText(settings.ThresholdmV) +
                                                  " is not a threshold in mV above 0";
    if (settings.EventWindowMicroseconds &&
        !(*settings.EventWindowMicroseconds > 0.0 && std::isfinite(*settings.EventWindowMicroseconds)))
        return "--event-window: " + NumberText(*settings.EventWindowMicroseconds) + " is not a time in µs above 0";
    // 0 passes because it stands for the layout's own minimum; negative numbers are refused here.
    // With a layout minimum of 3, a value of 2 fails here, and with 5 sensors a value of 6 fails
    // below.
    if (settings.MinimumHits != 0 && settings.MinimumHits < layout.MinimumHits())
        return "--min-hits: " + std::to_string(settings.MinimumHits) + " is below the " +
               std::to_string(layout.MinimumHits()) + " hits that a " + LayoutTypeName(layout.Type) +
               " location needs";
    if (settings.MinimumHits > static_cast<int>(layout.Sensors.size()))
        return "--min-hits: " + std::to_string(settings.MinimumHits) + " is more than the " +
               std::to_string(layout.Sensors.size()) + " sensors of the layout";
    if (settings.Threads < 0 || settings.Threads > 256)
        return "--threads: " + std::to_string(settings.Threads) + " is not a number of threads (1 ... 256)";
    return {};
}

// A given window is only converted: 250 µs becomes 0.00025 s. Otherwise, a largest sensor distance
// of 2 units and a velocity of 5000 units per second give 1.2 * 2 / 5000 = 0.00048 s.
double EventWindowSeconds(const TLocationSettings &settings, const TSensorLayout &layout)
{
    if (settings.EventWindowMicroseconds)
        return *settings.EventWindowMicroseconds * 1e-6;
    // The longest way a wave can take between two sensors, with room for picks that scatter.
    return 1.2 * layout.LargestSensorDistance() / layout.UnitVelocity();
}

void TMedianEstimate::Add(double value)
{
    ++Total;
    // Written as a negation so that NaN lands here too, as do negative values; log10 below needs a
    // value above 0.
    if (!(value > 0.0)) {
        ++Zeros;
        return;
    }
    // The 24000 counters are allocated at the first positive value, so an estimate that has seen
    // none stays small.
    if (Bins.empty())
        Bins.assign(static_cast<std::size_t>(Decades * BinsPerDecade), 0);
    // The decades are centred on 1: for 0.01, log10 is -2, so the place is (-2 + 12) * 1000 =
    // 10000.
    const double place = (std::log10(value) + Decades / 2.0) * BinsPerDecade;
    // Clamped before the cast, since converting an infinite or far too large double to an integer
    // is undefined. Values outside the range count in the first or last bin.
    const auto bin = static_cast<std::ptrdiff_t>(std::clamp(place, 0.0, Decades * BinsPerDecade - 1.0));
    ++Bins[static_cast<std::size_t>(bin)];
}

// Adding the counts gives the same state as adding both sets of values to one estimate, because
// the bin limits are constants of the class. An estimate without bins contributes just its zeros
// and total.
void TMedianEstimate::Merge(const TMedianEstimate &other)
{
    if (!other.Bins.empty()) {
        if (Bins.empty())
            Bins.assign(other.Bins.size(), 0);
        for (std::size_t i = 0; i < Bins.size(); ++i)
            Bins[i] += other.Bins[i];
    }
    Zeros += other.Zeros;
    Total += other.Total;
}

double TMedianEstimate::Median() const
{
    if (Total == 0)
        return 0.0;
    // For 4 values this is the 2nd smallest, for 5 the 3rd.
    const std::int64_t middle = (Total + 1) / 2; // the lower middle of an even count
    if (middle <= Zeros)
        return 0.0;
    // Zeros sort below the bins, so counting starts from them. Total equals Zeros plus the sum of
    // the bins, so the loop reaches the middle. It returns the bin's logarithmic centre: bin 10000
    // gives 10^(10.0005 - 12), about 0.01001.
    std::int64_t seen = Zeros;
    for (std::size_t i = 0; i < Bins.size(); ++i) {
        seen += Bins[i];
        if (seen >= middle)
            return std::pow(10.0, (static_cast<double>(i) + 0.5) / BinsPerDecade - Decades / 2.0);
    }
    return 0.0;
}

// A MinimumHits of 0 needs no special case here: the locator raises it to the layout's minimum.
TLocationRun::TLocationRun(TSensorLayout layout, TLocationSettings settings)
    : FSettings(settings), FLocator(std::move(layout), settings.MinimumHits)
{
}

bool TLocationRun::Run(const std::string &fileName, const TEventHandler &handler, std::string &error,
                       const TCancelled &cancelled)
{
    error.clear();
    bool exists = false;
    std::unique_ptr<TTRBasicFile> reader = OpenTransientFile(fileName, exists);
    if (!reader) {
        error = exists ? fileName + " is not a valid transient data file." : fileName + " not found.";
        return false;
    }
    // Must come before the sample length is computed, which divides by the rate.
    if (reader->SampleRate() <= 0) {
        error = NoSampleRateMessage(fileName);
        return false;
    }
    reader->SetReadAhead();
    const TSensorLayout &layout = FLocator.Layout();
    const double sampleSeconds = 1.0 / reader->SampleRate();
    // Normalized time stamps count 10 MHz ticks where the clock runs at 8 MHz.
    const double tickSeconds = 1.0 / (reader->TimeBase() == 8000000 ? 10000000.0 : static_cast<double>(reader->TimeBase()));
    const TCountFormat format = TCountFormat::FromLocale();
    TSetFeatureExtraction engine;

    // Every set is read in the same place relative to its trigger sample, as the file's first
    // set places it; a set whose pretrigger differs so much that this does not fit is read here.
    // (A pretrigger may be the set header's: the first set's is loaded for it.)
    if (reader->SetCount() > 0 && !reader->ReadSetHeader(1)) {
        error = engine.Message(TSetFeatureExtraction::srReadError, *reader, 1, format);
        return false;
    }
    const std::int32_t pretrigger = reader->PreTriggerSamples();
    const TPickRange range = PickReadRange(pretrigger, reader->SamplesPerSet());
    // Kept relative to the trigger sample so that it can be applied to sets with another
    // pretrigger. With a pretrigger of 500 and a range starting at sample 100 it is -400.
    const std::int32_t readOffset = range.Count > 0 ? range.First - pretrigger : 0;
    // At least one sample is asked for even if the first set has nothing to pick from; sets with
    // an empty range of their own are sent to redoSet anyway.
    const std::int32_t readSamples = std::max(range.Count, 1);
    // The next power of two that holds the window: 1000 samples give 1024.
    int transformLength = 1;
    while (transformLength < readSamples)
        transformLength *= 2;
    if (!engine.Setup(readOffset, readSamples, transformLength)) {
        error = "Could not set up the reading of " + fileName + ".";
        return false;
    }
    const TPickMethod method = FSettings.Pick;
    const float threshold = FSettings.ThresholdmV;
    // Shared by the pipeline's callback and redoSet, so both ways of reading a set give the same
    // result. It captures copies and writes only to the record it is given.
    const auto pick = [method, threshold](std::span<const std::int16_t> samples, std::int32_t trigger,
                                          const TSetSampleScale &scale, TTRFeatures &record) {
        const auto arrival = PickArrival(method, samples, 0, trigger, scale.Scale, scale.SampleOffset, threshold);
        record.FeatureCount = 2;
        record.Features[OwnReadValue] = 0.0f; // records of a block are used again
        record.Features[ArrivalValue] = arrival ? static_cast<float>(*arrival) : std::numeric_limits<float>::quiet_NaN();
        record.Features[AmplitudeValue] =
            static_cast<float>(AmplitudedB(PeakMagnitudemV(samples, scale.Scale, scale.SampleOffset)));
    };
    TExtractionPipeline pipeline(
        *reader, engine, FSettings.Threads,
        [&](TSetFeatureExtraction &, const std::int16_t *const *windows, int count, const TSetSampleScale *scales,
            TTRFeatures *records) {
            for (int i = 0; i < count; ++i) {
                // The window lies where the first set's samples would; a set whose own samples to
                // read differ takes the part of it they cover, or is read again by the run.
                TTRFeatures &record = records[i];
                const TPickRange own = PickReadRange(record.PreTrigger, record.SamplesPerSet);
                // With a readOffset of -400, a set with pretrigger 600 has its window start at
                // sample 200. If its own range starts at 250, skip is 50 and the trigger lies at
                // 600 - 250 = 350 in the samples passed on. The 64-bit type keeps the sums in the
                // comparison from overflowing.
                const std::int64_t windowFirst = std::int64_t{record.PreTrigger} + readOffset;
                if (own.Count == 0 || own.First < windowFirst || own.First + own.Count > windowFirst + readSamples) {
                    record.Features[OwnReadValue] = 1.0f;
                    continue;
                }
                const auto skip = static_cast<std::size_t>(own.First - windowFirst);
                pick({windows[i] + skip, static_cast<std::size_t>(own.Count)}, record.PreTrigger - own.First, scales[i],
                     record);
            }
        });

    // Tells a stop by the handler or by cancellation from a read error, which leaves its text in
    // error instead.
    bool stopped = false;
    std::int64_t eventNumber = 0;
    std::vector<TArrival> arrivals;
    // The look-behind must cover the earliest arrival a pick can give before its trigger; were it
    // shorter, an event could be handed out before one of its hits was read.
    TEventBuilder builder(EventWindowSeconds(FSettings, layout), PickSamplesBefore * sampleSeconds, tickSeconds,
                          [&](std::span<const THit> hits) {
                              TLocatedEvent event;
                              // Numbers restart with each call of Run, while the counts in
                              // FSummary go on over several files.
                              event.Number = ++eventNumber;
                              const THit &first = hits.front();
                              event.Time = static_cast<double>(first.TriggerTicks) * tickSeconds + first.Offset;
                              event.AmplitudedB = first.AmplitudedB;
                              arrivals.clear();
                              for (const THit &h : hits) {
                                  event.Channels.push_back(h.Channel);
                                  event.Sets.push_back(h.SetNo);
                                  // Times relative to the first hit, not differences of event.Time
                                  // values, which as large doubles could lose the fraction of a
                                  // sample.
                                  arrivals.push_back({h.Channel, builder.ArrivalAfter(h, first)});
                              }
                              event.Location = FLocator.Locate(arrivals);
                              ++FSummary.Events;
                              switch (event.Location.Why) {
                              case TNotLocated::None:
                                  ++FSummary.Located;
                                  FSummary.Residuals.Add(event.Location.Residual);
                                  break;
                              case TNotLocated::TooFewHits: ++FSummary.TooFewHits; break;
                              case TNotLocated::NoSolution: ++FSummary.NoSolution; break;
                              }
                              if (!handler(event)) {
                                  // The false returned next travels through the builder's Add and
                                  // takeHit back to the pipeline's Emit and ends the loop over the
                                  // sets.
                                  stopped = true;
                                  return false;
                              }
                              return true;
                          });

    std::vector<std::int16_t> ownSamples;
    // A hit from the record of a set: into the builder, unless its channel has no sensor.
    const auto takeHit = [&](const TTRFeatures &record) {
        // Counted before the sensor check, so Hits includes those left out; PickFallbacks counts
        // only channels that have a sensor.
        ++FSummary.Hits;
        if (!layout.Find(record.SourceChannel)) {
            ++FSummary.HitsLeftOut;
            return true;
        }
        const float arrival = record.Features[ArrivalValue];
        if (std::isnan(arrival))
            ++FSummary.PickFallbacks;
        THit hit;
        hit.SetNo = record.SetNo;
        hit.Channel = record.SourceChannel;
        hit.TriggerTicks = record.Time;
        // At 2 MHz an arrival of -40 samples gives -20 µs. Without a pick the trigger time itself
        // serves as the arrival.
        hit.Offset = std::isnan(arrival) ? 0.0 : static_cast<double>(arrival) * sampleSeconds;
        hit.AmplitudedB = record.Features[AmplitudeValue];
        return builder.Add(hit);
    };
    // A set the pipeline could not read in the common place: read here in its own.
    const auto redoSet = [&](int setNo) {
        TTRBasicFile &file = *reader;
        file.File().DropReadAhead();
        TTRFeatures record;
        record.SetNo = setNo;
        TSetSampleScale scale;
        if (!file.ReadSetHeader(setNo)) {
            error = engine.Message(TSetFeatureExtraction::srReadError, file, setNo, format);
            return false;
        }
        if (const auto values = TSetFeatureExtraction::SetValues(file, scale, record);
            values != TSetFeatureExtraction::srOk) {
            error = engine.Message(values, file, setNo, format);
            return false;
        }
        const TPickRange own = PickReadRange(file.PreTriggerSamples(), file.SamplesPerSet());
        ownSamples.resize(static_cast<std::size_t>(own.Count));
        if (own.Count > 0 && !file.ReadSamplesOfLoadedSet(setNo, own.First, ownSamples.data(), own.Count)) {
            error = engine.Message(TSetFeatureExtraction::srReadError, file, setNo, format);
            return false;
        }
        pick(ownSamples, file.PreTriggerSamples() - own.First, scale, record);
        return takeHit(record);
    };
    // A set that failed in the pipeline is tried once more here, and only a second failure ends
    // the run with a message. Redoing it at this point, before the next record is taken, keeps the
    // hits in file order for the builder.
    const auto handBack = [&](const TTRFeatures &record, TSetFeatureExtraction::TResult result) {
        if (result != TSetFeatureExtraction::srOk || record.Features[OwnReadValue] != 0.0f)
            return redoSet(record.SetNo);
        return takeHit(record);
    };
    // The default argument is an empty function, which must not be called.
    const auto isCancelled = [&] { return cancelled && cancelled(); };

    const std::int32_t sets = reader->SetCount();
    for (std::int32_t n = 1; n <= sets; ++n) {
        // Add needs a free place, so a full pipeline is emptied with Room first. At a block's
        // start with places left, Ready is asked for instead, and cancellation is checked at the
        // same moments.
        if (!pipeline.HasRoom() || pipeline.AtBlockStart()) {
            if (isCancelled()) {
                stopped = true;
                break;
            }
            if (!pipeline.Emit(pipeline.HasRoom() ? TExtractionPipeline::Ready : TExtractionPipeline::Room, handBack,
                               isCancelled))
                break;
        }
        pipeline.Add(n);
    }
    // Hands back the sets still in the pipeline. Its result is not needed, since error, stopped
    // and isCancelled are looked at below.
    if (error.empty() && !stopped && !isCancelled())
        pipeline.Emit(TExtractionPipeline::All, handBack, isCancelled);
    pipeline.Cancel();
    if (!error.empty())
        return false;
    if (stopped || isCancelled())
        return false;
    // Reached only after the whole file went in: events still open in a stopped or failed run
    // might lack hits, so they are not handed out. False here means the handler refused one of the
    // last events, and error stays empty.
    return builder.Finish();
}
