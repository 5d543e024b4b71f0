#include "python/src/locaterun.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "location/locationrun.h"
#include "python/src/pyerrors.h"
#include "trfile/tfile.h"

namespace {
// How often the run looks for a pending signal of the interpreter (Ctrl+C).
constexpr auto SignalPoll = std::chrono::milliseconds(100);

// The located events of a run, column by column; channels and sets of row i are the entries
// First[i] ... First[i + 1] - 1 of Channels and Sets.
struct TRows {
    int Dimensions = 0;
    std::vector<std::int32_t> File;
    std::vector<std::int64_t> Event;
    std::vector<double> Time;
    std::vector<double> Position; // Dimensions per row
    std::vector<double> Residual;
    std::vector<std::int64_t> Hits;
    std::vector<float> Amplitude;
    std::vector<std::size_t> First{0};
    std::vector<int> Channels;
    std::vector<std::int32_t> Sets;

    void Add(std::int32_t file, const TLocatedEvent &event)
    {
        File.push_back(file);
        Event.push_back(event.Number);
        Time.push_back(event.Time);
        Position.insert(Position.end(), event.Location.Position.begin(),
                        event.Location.Position.begin() + Dimensions);
        Residual.push_back(event.Location.Residual);
        Hits.push_back(static_cast<std::int64_t>(event.Channels.size()));
        Amplitude.push_back(event.AmplitudedB);
        Channels.insert(Channels.end(), event.Channels.begin(), event.Channels.end());
        Sets.insert(Sets.end(), event.Sets.begin(), event.Sets.end());
        First.push_back(Channels.size());
    }
};

// The cancel check of a run: on the calling thread, at most every SignalPoll, the interpreter
// runs the handlers of the signals it caught; an exception of one (KeyboardInterrupt) stops the
// run. Other threads only see the outcome: the interpreter handles signals on its main thread
// alone.
class TSignalWatch {
public:
    bool operator()()
    {
        if (Stopped.load(std::memory_order_relaxed))
            return true;
        if (std::this_thread::get_id() != Caller)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - Last < SignalPoll)
            return false;
        Last = now;
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) {
            Pending.emplace();
            Stopped.store(true, std::memory_order_relaxed);
        }
        return Stopped.load(std::memory_order_relaxed);
    }

    std::optional<py::error_already_set> Pending;

private:
    const std::thread::id Caller = std::this_thread::get_id();
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
    std::atomic<bool> Stopped{false};
};

template <typename T> py::array_t<T> Column(const std::vector<T> &values)
{
    py::array_t<T> column(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), column.mutable_data());
    return column;
}

template <typename T> py::list Lists(const std::vector<T> &values, const std::vector<std::size_t> &first)
{
    const std::size_t rows = first.size() - 1;
    py::list lists(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        py::list row(first[i + 1] - first[i]);
        for (std::size_t k = first[i]; k < first[i + 1]; ++k)
            row[k - first[i]] = py::int_(values[k]);
        lists[i] = std::move(row);
    }
    return lists;
}

std::string NumberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A message of the settings check names the command line's option ("--min-hits: 2 is below ...");
// here it names the argument of the call instead ("min_hits: 2 is below ...").
std::string ArgumentMessage(std::string message)
{
    if (message.rfind("--", 0) != 0)
        return message;
    message.erase(0, 2);
    const std::size_t end = message.find(':');
    const auto name = message.begin() + static_cast<std::ptrdiff_t>(std::min(end, message.size()));
    std::replace(message.begin(), name, '-', '_');
    return message;
}

TSensorLayout ReadLayout(const std::string &layout, bool isJson)
{
    TSensorLayout parsed;
    std::string error;
    const bool read = isJson ? ParseSensorLayout(layout, "<dict>", parsed, error)
                             : LoadSensorLayout(layout, parsed, error);
    if (!read)
        RaiseValueError(error);
    return parsed;
}

py::dict Locate(const std::vector<py::object> &traObjects, const std::string &layoutText, bool layoutIsJson,
                const std::string &pick, std::optional<double> threshold, std::optional<double> eventWindow,
                std::optional<long> minimumHits, std::optional<long> threads)
{
    const TSensorLayout layout = ReadLayout(layoutText, layoutIsJson);
    TLocationSettings settings;
    if (!ParsePickMethod(pick, settings.Pick))
        RaiseValueError("pick: \"" + pick + "\" is not a pick method (trigger, threshold, aic)");
    // As on the command line: a threshold that the pick would not use is a mistake, not ignored.
    if (threshold && settings.Pick != TPickMethod::Threshold)
        RaiseValueError("threshold: " + NumberText(*threshold) + " is for pick \"threshold\", not \"" + pick + "\"");
    if (threshold)
        settings.ThresholdmV = static_cast<float>(*threshold);
    settings.EventWindowMicroseconds = eventWindow;
    if (minimumHits) {
        // The settings take 0 for the layout's minimum; here that is None, and 0 is too few.
        if (*minimumHits < 1)
            RaiseValueError("min_hits: " + std::to_string(*minimumHits) + " is below the " +
                            std::to_string(layout.MinimumHits()) + " hits that a " + LayoutTypeName(layout.Type) +
                            " location needs");
        settings.MinimumHits = static_cast<int>(std::min<long>(*minimumHits, std::numeric_limits<int>::max()));
    }
    // As for extract: None is one thread per core, and 0 is refused rather than meaning the same.
    if (threads) {
        if (*threads < 1 || *threads > 256)
            RaiseValueError("threads must be a whole number from 1 to 256, not " + std::to_string(*threads));
        settings.Threads = static_cast<int>(*threads);
    }
    if (const std::string problem = CheckLocationSettings(settings, layout); !problem.empty())
        RaiseValueError(ArgumentMessage(problem));

    std::vector<std::string> files;
    for (const py::object &tra : traObjects)
        files.push_back(PathText(tra));
    // A name mistyped among many files fails before the others are read.
    for (const std::string &file : files)
        if (!FileExists(file))
            RaiseOSError(feNotFound, file + " not found.");

    TRows rows;
    rows.Dimensions = layout.Dimensions();
    TLocationRun run(layout, settings);
    TSignalWatch watch;
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::string error;
        bool done = false;
        {
            py::gil_scoped_release unlocked;
            done = run.Run(
                files[f],
                [&rows, f](const TLocatedEvent &event) {
                    if (event.Location.Located())
                        rows.Add(static_cast<std::int32_t>(f), event);
                    return true;
                },
                error, [&watch] { return watch(); });
        }
        if (watch.Pending)
            throw *watch.Pending;
        if (!done) {
            if (!FileExists(files[f]))
                RaiseOSError(feNotFound, error);
            RaiseValueError(error.empty() ? "The location of " + files[f] + " stopped." : error);
        }
    }

    const TLocationSummary &summary = run.Summary();
    py::dict counts;
    counts["hits"] = summary.Hits;
    counts["hits_left_out"] = summary.HitsLeftOut;
    counts["pick_fallbacks"] = summary.PickFallbacks;
    counts["events"] = summary.Events;
    counts["located"] = summary.Located;
    counts["too_few_hits"] = summary.TooFewHits;
    counts["no_solution"] = summary.NoSolution;
    counts["median_residual"] = summary.Residuals.Median();

    py::list axes;
    for (int axis = 0; axis < rows.Dimensions; ++axis)
        axes.append(AxisName(axis));
    py::array_t<double> position(
        {static_cast<py::ssize_t>(rows.Event.size()), static_cast<py::ssize_t>(rows.Dimensions)});
    std::copy(rows.Position.begin(), rows.Position.end(), position.mutable_data());

    py::dict result;
    result["axes"] = axes;
    result["unit"] = layout.Unit;
    result["layout"] = SensorLayoutJson(layout);
    result["event_window_s"] = EventWindowSeconds(settings, layout);
    result["files"] = files;
    result["file"] = Column(rows.File);
    result["event"] = Column(rows.Event);
    result["time_s"] = Column(rows.Time);
    result["position"] = position;
    result["residual"] = Column(rows.Residual);
    result["hits"] = Column(rows.Hits);
    result["channels"] = Lists(rows.Channels, rows.First);
    result["sets"] = Lists(rows.Sets, rows.First);
    result["amplitude_dB"] = Column(rows.Amplitude);
    result["summary"] = counts;
    return result;
}
} // namespace

void RegisterLocate(py::module_ &module)
{
    module.def("locate", &Locate, py::arg("tra"), py::arg("layout"), py::arg("layout_is_json"), py::arg("pick"),
               py::arg("threshold"), py::arg("event_window"), py::arg("min_hits"), py::arg("threads"),
               "Runs the location of kelpfeat-cli locate over transient data files; returns the located events "
               "as columns and the run's counts (kelpfeat.locate makes the DataFrame).");
}
