/*
 * Runs one feature extraction for a Python call and turns its outcome into a returned path or a
 * Python exception. Extract checks the arguments, sets up the job, starts it and waits in a local
 * Qt event loop with the interpreter lock released. The job reports back through TPyObserver,
 * which takes the lock again before it touches Python, keeps the first exception in Pending and
 * asks the job to stop. Once the loop has ended, Extract looks at Pending, then at the job's own
 * result, and only then returns the output name.
 */
#include "python/src/extractrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/featureset.h"
#include "app/kelpfeatjob.h"
#include "python/src/pyerrors.h"
#include "trfile/tfile.h"

namespace {
// How often the run looks for a pending signal of the interpreter (Ctrl+C).
constexpr int SignalPollMs = 100;

// A Qt application for the run's event loop and thread hand-overs, created once per process
// and kept. Qt sets the process locale from the environment; the interpreter's is put back.
void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before Qt changes the locale.
    const char *current = std::setlocale(LC_ALL, nullptr);
    const std::string saved = current ? current : "C";
    // QCoreApplication keeps references to argc and argv, so both must live as long as the
    // application; hence static.
    static int argc = 1;
    static char name[] = "kelpfeat";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
    std::setlocale(LC_ALL, saved.c_str());
}

// What the job reports, collected for the exception; progress goes to the Python callable.
class TPyObserver : public TKelpfeatJobObserver {
public:
    // Job is a reference to the caller's pointer, not a copy: the observer must exist before the
    // job, and it sees the job as soon as Extract fills in the pointer. Until then the callbacks
    // that need a job return early.
    TPyObserver(TKelpfeatJob *&job, py::object progress) : Job(job), Progress(std::move(progress)) {}

    void ShowMessage(const std::string &text) override { Messages.push_back(text); }
    void StatusText(const std::string &text, bool IsError) override
    {
        // Ordinary status texts are dropped, so that LastMessage cannot mistake one for the reason
        // of a failure.
        if (IsError)
            Messages.push_back(text);
    }
    void ProgressChanged(const std::string &, float) override
    {
        // This test needs no interpreter lock, as it only compares pointers and flags. Once an
        // exception is pending, the callable is not called again, so a later error cannot replace
        // the first.
        if (Progress.is_none() || !Job || !Job->Extractor() || Pending)
            return;
        py::gil_scoped_acquire locked;
        try {
            const py::object answer =
                Progress(Job->Extractor()->SetsProcessed(), Job->Extractor()->SetsTotal());
            // None lets the run go on, so a callable without a return statement does not stop it;
            // False or another false value such as 0 does. An answer that cannot become a bool
            // throws a cast error, handled by the second catch.
            if (!answer.is_none() && !answer.cast<bool>()) {
                StoppedByCaller = true;
                Job->Stop();
            }
        } catch (py::error_already_set &error) {
            // The exception is stored rather than thrown through the job's code; Extract throws it
            // after the loop has ended.
            Pending = std::move(error);
            Job->Stop();
        } catch (const std::exception &error) {
            Pending.reset();
            // error_already_set takes over the interpreter's current error, so that error has to
            // be set before the object is built.
            PyErr_SetString(PyExc_RuntimeError, error.what());
            Pending = py::error_already_set();
            Job->Stop();
        }
    }
    void RunFinished() override
    {
        if (Loop)
            Loop->quit();
    }

    // Called by the signal timer: a signal the interpreter has caught becomes its exception.
    void CheckSignals()
    {
        if (Pending || !Job)
            return;
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() != 0) {
            Pending = py::error_already_set();
            Job->Stop();
        }
    }

    TKelpfeatJob *&Job;
    py::object Progress;
    // Null except from just before Start until the wait is over; RunFinished then has no loop to
    // quit.
    QEventLoop *Loop = nullptr;
    std::vector<std::string> Messages;
    std::optional<py::error_already_set> Pending;
    bool StoppedByCaller = false;
};

// Prefers the job's own error text, then the newest collected message; the result is empty if
// there is neither, and callers supply their own wording.
std::string LastMessage(const TPyObserver &observer, const TKelpfeatJob &job)
{
    if (!job.LastErrorText().empty())
        return job.LastErrorText();
    return observer.Messages.empty() ? std::string() : observer.Messages.back();
}

// The exception type is chosen from the text alone: an exact match for denied access, a prefix
// match (rfind at position 0) for a failed write, ValueError for the rest. Rewording those
// messages in the job would change the type Python sees.
[[noreturn]] void RaiseRunError(const TKelpfeatJob &job, const std::string &text)
{
    if (text == TKelpfeatJob::WriteAccessMessage(job.OutputFileName()))
        RaiseOSError(feAccessDenied, text);
    if (text.rfind("Could not write set ", 0) == 0)
        RaiseOSError(feWriteError, text);
    RaiseValueError(text);
}

void CheckRange(const char *name, long value, long low, long high)
{
    // Both ends are allowed: with 1 to 4096, the values 1 and 4096 pass while 0 and 4097 are
    // refused.
    if (value < low || value > high)
        RaiseValueError(std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", not " + std::to_string(value));
}

double Limit(const py::handle &value, const char *what)
{
    const double number = value.cast<double>();
    // NaN would pass a plain comparison with 0, so finiteness is tested as well.
    if (!std::isfinite(number) || number < 0.0)
        RaiseValueError(std::string("cutoff: the ") + what + " must be a finite number, 0 or more");
    return number;
}

// The feature choice of one call: features as "90,91,centroid" or a sequence of codes and names,
// bands as "0-150,..." or four (lower, upper) pairs in kHz, threshold in mV; None keeps the default.
TFeatureSelection FeatureChoice(const py::object &features, const py::object &bands, const py::object &threshold)
{
    const auto refuse = [](const char *what, const TFeatureSelectionProblem &problem) {
        RaiseValueError(std::string(what) + ": " + problem.Text);
    };
    TFeatureSelection chosen;
    if (!features.is_none()) {
        std::string text;
        // A Python str is itself a sequence, so it must be tested first; otherwise "90" would be
        // joined as "9,0".
        if (py::isinstance<py::str>(features)) {
            text = features.cast<std::string>();
        } else {
            // Items are joined into the text form, so [90, "centroid"] becomes "90,centroid" and
            // both forms go through the same parser.
            for (const py::handle item : features.cast<py::sequence>())
                text += (text.empty() ? "" : ",") + py::str(item).cast<std::string>();
        }
        std::vector<std::uint8_t> codes;
        if (const TFeatureSelectionProblem problem = ParseFeatureList(text, codes))
            refuse("features", problem);
        if (const TFeatureSelectionProblem problem = SetFeatureCodes(chosen, codes))
            refuse("features", problem);
    }
    if (!bands.is_none()) {
        std::string text;
        if (py::isinstance<py::str>(bands)) {
            text = bands.cast<std::string>();
        } else {
            for (const py::handle band : bands.cast<py::sequence>()) {
                const py::sequence pair = band.cast<py::sequence>();
                if (pair.size() != 2)
                    RaiseValueError("bands: each band is a pair (lower, upper) in kHz");
                text += (text.empty() ? "" : ",") + FeatureNumberText(pair[0].cast<double>()) + "-" +
                        FeatureNumberText(pair[1].cast<double>());
            }
        }
        if (const TFeatureSelectionProblem problem = ParseBandList(text, chosen.Bands))
            refuse("bands", problem);
    }
    if (!threshold.is_none()) {
        const double value = threshold.cast<double>();
        if (!std::isfinite(value))
            RaiseValueError("threshold must be a finite number of millivolts");
        chosen.ThresholdmV = static_cast<float>(value);
    }
    // Checks the selection as a whole, including parts left at their defaults; the problem's Value
    // decides which argument the message names, with "features" for anything else.
    if (const TFeatureSelectionProblem problem = CheckFeatureSelection(chosen)) {
        const char *what = problem.Value == TFeatureSelectionProblem::Bands       ? "bands"
                           : problem.Value == TFeatureSelectionProblem::Threshold ? "threshold"
                                                                                  : "features";
        refuse(what, problem);
    }
    return chosen;
}

py::str Extract(const py::object &traObject, const py::object &trfObject, long offset, long window, long fft,
                const py::object &cutoff, const py::object &threads, const py::object &progress, bool follow,
                const py::object &features, const py::object &bands, const py::object &threshold)
{
    // The ranges are checked while the values are still long, before the casts to int below could
    // cut them.
    CheckRange("offset", offset, TExtractionSettings::MinTriggerOffset, TExtractionSettings::MaxTriggerOffset);
    CheckRange("window", window, TExtractionSettings::MinWindowSamples, TExtractionSettings::MaxWindowSamples);
    CheckRange("fft", fft, 1, 4096);
    // 0 stands for None here, which is why an explicit 0 is refused by the range from 1.
    long threadCount = 0;
    if (!threads.is_none()) {
        threadCount = threads.cast<long>();
        CheckRange("threads", threadCount, 1, 256);
    }
    // cutoff: None (off), microvolts, or (microvolts, percent of the spectrum's maximum).
    std::optional<std::pair<double, double>> limits;
    if (!cutoff.is_none()) {
        if (py::isinstance<py::tuple>(cutoff) || py::isinstance<py::list>(cutoff)) {
            const py::sequence pair = cutoff;
            if (pair.size() != 2)
                RaiseValueError("cutoff must be None, microvolts, or (microvolts, percent)");
            limits.emplace(Limit(pair[0], "microvolts"), Limit(pair[1], "percent"));
        } else {
            // A single number sets the microvolt limit and leaves the percentage at 0.
            limits.emplace(Limit(cutoff, "microvolts"), 0.0);
        }
    }
    const TFeatureSelection featureChoice = FeatureChoice(features, bands, threshold);
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable or None");
    const std::string tra = PathText(traObject);
    const std::string trf = trfObject.is_none() ? std::string() : PathText(trfObject);

    // Must come before the event loop and the timer, which need an application object.
    EnsureCoreApplication();
    TKelpfeatJob *jobPointer = nullptr;
    // The observer is declared before the job and so destroyed after it, which keeps the job's
    // pointer to it valid throughout.
    TPyObserver observer(jobPointer, progress);
    // No acquisition link: a call from Python runs on the file as it is (or follows it when asked).
    TKelpfeatJob job(&observer, false);
    jobPointer = &job;
    job.SetSaveOnStart(false);
    job.SetForceWaitForData(follow);
    job.SetComputingThreads(static_cast<int>(threadCount));
    job.SetTriggerOffset(static_cast<int>(offset));
    job.SetWindowSamples(static_cast<int>(window));
    job.SetFFTSamples(static_cast<int>(fft));
    job.SetUseCutOffLimits(limits.has_value());
    if (limits) {
        // Microvolts become millivolts and percent becomes a ratio: (50, 10) is passed on as 0.05
        // and 0.1.
        job.SetCutOffLimitmV(static_cast<float>(limits->first / 1000.0));
        job.SetCutOffLimitRatio(static_cast<float>(limits->second / 100.0));
    }
    job.SetFeatureSelection(featureChoice);
    if (!job.SetInputFile(tra)) {
        const std::string text = LastMessage(observer, job);
        if (!FileExists(tra))
            RaiseOSError(feNotFound, text.empty() ? tra + " not found." : text);
        RaiseValueError(text.empty() ? tra + " is not a valid transient data file." : text);
    }
    if (!trf.empty())
        job.SetOutputFileName(trf);

    QEventLoop loop;
    // Set before Start, so that a run that ends early already finds the loop.
    observer.Loop = &loop;
    if (!job.Start()) {
        const std::string text = LastMessage(observer, job);
        RaiseValueError(text.empty() ? "The extraction of " + tra + " could not start." : text);
    }
    QTimer signalTimer;
    // The timer fires on the calling thread while the loop runs; Python runs signal handlers only
    // on its main thread.
    QObject::connect(&signalTimer, &QTimer::timeout, [&observer] { observer.CheckSignals(); });
    signalTimer.start(SignalPollMs);
    {
        py::gil_scoped_release unlocked;
        // A quit before exec has no effect, so a run that already ended during Start must not
        // enter the loop, or the wait would never end.
        if (job.Running())
            loop.exec();
    }
    signalTimer.stop();
    observer.Loop = nullptr;
    // The feature file is closed here, whatever ended the run.
    if (observer.Pending)
        throw *observer.Pending;
    if (!job.LastRunCompleted()) {
        const std::string text = LastMessage(observer, job);
        if (!text.empty())
            RaiseRunError(job, text);
        // A stop asked for by the progress callable, with no message left, is a normal end: the
        // path is returned.
        if (!observer.StoppedByCaller)
            RaiseOSError(feReadError, "Could not extract the features of " + tra + ".");
    }
    return py::str(job.OutputFileName());
}
} // namespace

void RegisterExtract(py::module_ &module)
{
    // pybind11 pairs these names with Extract's parameters by position, so both lists must keep
    // the same order.
    module.def("extract", &Extract, py::arg("tra"), py::arg("trf") = py::none(), py::arg("offset") = 0,
               py::arg("window") = 256, py::arg("fft") = 256, py::arg("cutoff") = py::none(),
               py::arg("threads") = py::none(), py::arg("progress") = py::none(), py::arg("follow") = false,
               py::arg("features") = py::none(), py::arg("bands") = py::none(), py::arg("threshold") = py::none(),
               "Runs the extraction of kelpfeat-cli extract on a transient data file; returns the feature file's "
               "path.");
}
