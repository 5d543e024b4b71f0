// kelpfeat-cli extract: the extraction run of the main window, headless. Each file runs through
// the same job class as the window's Start, inside a Qt event loop, one after another.
#include "acqlink/receiver.h"
#include "app/kelpfeatjob.h"
#include "cli/command.h"
#include "cli/util_numbers.h"
#include "cli/util_featureoptions.h"
#include "cli/util_filelist.h"
#include "cli/util_jobslog.h"
#include "cli/util_progressline.h"
#include "cli/util_skipdone.h"
#include "cli/util_stopsignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>

#include <chrono>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Extracts the chosen features of a list of transient data files, one file at a time, with a
// single job object reused for the whole list. RunExtract parses the arguments, adds the names
// from the lists, and lays the given options over the loaded settings before the first file is
// touched. ExtractOneFile then starts the job and waits in a local event loop, which the observer
// ends when the job reports that it has finished. A stop signal sets a flag shared with
// ExtractOneFile and stops the job. Outcomes are counted for the summary, the jobs log and the
// exit status.
const char *const Usage =
    "Usage: kelpfeat-cli extract FILE.tra... [--offset N] [--window N] [--fft N]\n"
    "                            [--cutoff-uv X] [--cutoff-percent Y] [--no-cutoff] [--follow]\n"
    "                            [--threads N] [--features LIST] [--bands LIST] [--threshold MV]\n"
    "                            [--files-from LIST [-0]] [--skip-done] [--jobs-log FILE]\n"
    "\n"
    "Writes the chosen features (by default the median and peak frequency) of every set of each\n"
    "transient data file to a feature file of the same name with the extension .trf. Options left\n"
    "out take the values saved by the program (Orvane TR-Kelpfeat); nothing is saved.\n"
    "\n"
    "  --offset N          first window sample relative to the trigger sample (-4096 ... 4096)\n"
    "  --window N          samples in the window (8 ... 4096)\n"
    "  --fft N             FFT length (up to 4096); raised to the window and to a power of two\n"
    "  --cutoff-uv X       absolute cut-off limit in microvolts; turns the cut-off limits on\n"
    "  --cutoff-percent Y  relative cut-off limit in percent of the maximum; turns them on\n"
    "  --no-cutoff         turns the cut-off limits off\n"
    "  --follow            after the last set, wait for more until Ctrl+C (or SIGTERM)\n"
    "  --threads N         threads that read sets and compute spectra (1 ... 256); default: one\n"
    "                      per core\n"
    "  --files-from LIST   also the files named in LIST, one a line; - reads standard input\n"
    "  -0, --null          the names in LIST end with a NUL byte, not a line break\n"
    "  --skip-done         skip a file whose feature file is complete and was written with the\n"
    "                      same settings (recorded in FILE.trf.json beside it after each file)\n"
    "  --jobs-log FILE     append one tab-separated line per file: path, status, sets,\n"
    "                      seconds, message\n"
    "%s"
    "\n"
    "Energy, rise time, duration and counts start at the first sample whose magnitude reaches the\n"
    "threshold and end at the last one; a hit that is still above it at the end of the set ends\n"
    "there (its duration and energy are those of the part the set holds). A set that never reaches\n"
    "the threshold gives 0 for the four.\n"
    "\n"
    "The files run one after another; after a failure the next one starts. With more than one\n"
    "file (or a LIST) a summary follows on standard error, naming every failed file.\n"
    "\n"
    "Exit status: 0 when every file ran to its end (or was skipped), 1 on errors, 2 on wrong\n"
    "arguments, 130 when interrupted (Ctrl+C or SIGTERM stop the current file and start no\n"
    "other).\n";

// The optional members tell "not given" from a given value: an empty one leaves the loaded setting
// alone, while a given 0 is a real value, as in --offset 0.
struct TExtractArguments {
    std::vector<std::string> Files;
    std::optional<int> Offset;
    std::optional<int> Window;
    std::optional<int> FFT;
    std::optional<double> CutOffMicroV;
    std::optional<double> CutOffPercent;
    bool NoCutOff = false;
    bool Follow = false;
    std::optional<int> Threads;
    std::vector<std::string> Lists; // --files-from, in order
    bool NulSeparated = false;
    bool SkipDone = false;
    std::optional<std::string> JobsLog;
    TFeatureOptions Features;
};

// The usage with the feature options in their place (marked "%s").
void PrintUsage(std::FILE *to)
{
    const std::string_view text = Usage;
    // The marker must stay in Usage: the lengths of both writes derive from its position, and find
    // would return npos without it.
    const std::size_t mark = text.find("%s");
    std::fwrite(text.data(), 1, mark, to);
    std::fputs(FeatureOptionsUsage, to);
    // The 2 skips the two characters of the marker itself.
    std::fwrite(text.data() + mark + 2, 1, text.size() - mark - 2, to);
}

// Accepts finite numbers from 0 upwards. The target is written on success and keeps its old
// content otherwise.
bool ParseLimit(const std::string &text, double &value)
{
    double parsed = 0.0;
    if (!ParseFiniteNumber(text, parsed) || parsed < 0.0)
        return false;
    value = parsed;
    return true;
}

// Parses the arguments; on error prints the reason and returns false.
bool ParseArguments(const std::vector<std::string> &args, TExtractArguments &out)
{
    // Returns false so that a branch can print its reason and leave the parser in one statement.
    const auto fail = [](const std::string &text) {
        std::fprintf(stderr, "kelpfeat-cli extract: %s\n", text.c_str());
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Takes the next argument and advances the loop index, so the value is not parsed again as
        // an option. It is taken whatever it looks like, which lets "--offset -100" work although
        // -100 starts with a dash. At the end of the arguments it returns false and changes
        // nothing.
        const auto value = [&](std::string &into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string text;
        int number = 0;
        double limit = 0.0;
        if (arg == "--offset") {
            if (!value(text) || !ParseInteger(text, TExtractionSettings::MinTriggerOffset,
                                              TExtractionSettings::MaxTriggerOffset, number))
                return fail("--offset needs a whole number from -4096 to 4096");
            out.Offset = number;
        } else if (arg == "--window") {
            if (!value(text) || !ParseInteger(text, TExtractionSettings::MinWindowSamples,
                                              TExtractionSettings::MaxWindowSamples, number))
                return fail("--window needs a whole number from 8 to 4096");
            out.Window = number;
        } else if (arg == "--fft") {
            if (!value(text) || !ParseInteger(text, 1, 4096, number))
                return fail("--fft needs a whole number from 1 to 4096");
            out.FFT = number;
        } else if (arg == "--cutoff-uv") {
            if (!value(text) || !ParseLimit(text, limit))
                return fail("--cutoff-uv needs a number of microvolts, 0 or more");
            out.CutOffMicroV = limit;
        } else if (arg == "--cutoff-percent") {
            if (!value(text) || !ParseLimit(text, limit))
                return fail("--cutoff-percent needs a number of percent, 0 or more");
            out.CutOffPercent = limit;
        } else if (arg == "--no-cutoff") {
            out.NoCutOff = true;
        } else if (arg == "--follow") {
            out.Follow = true;
        } else if (arg == "--threads") {
            if (!value(text) || !ParseInteger(text, 1, 256, number))
                return fail("--threads needs a whole number from 1 to 256");
            out.Threads = number;
        } else if (arg == "--files-from") {
            if (!value(text))
                return fail("--files-from needs a file name, or - for standard input");
            // Lists add up when the option is repeated, whereas a repeated number option keeps its
            // last value: --window 512 --window 1024 gives 1024.
            out.Lists.push_back(text);
        } else if (arg == "-0" || arg == "--null") {
            out.NulSeparated = true;
        } else if (arg == "--skip-done") {
            out.SkipDone = true;
        } else if (arg == "--jobs-log") {
            if (!value(text) || text.empty())
                return fail("--jobs-log needs a file name");
            out.JobsLog = text;
        } else if (std::string error; TakeFeatureOption(args, i, out.Features, error)) {
            // A true result means that the option belonged to the feature options, even if it was
            // faulty; the error text tells the two cases apart.
            if (!error.empty())
                return fail(error);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // A single "-" is not treated as an option and is added to the files below.
            return fail("unknown option '" + arg + "'");
        } else {
            out.Files.push_back(arg);
        }
    }
    // Rules that involve several options wait until the loop is over, so the order in which the
    // options were typed does not matter.
    if (out.Files.empty() && out.Lists.empty())
        return fail("no transient data file given");
    if (out.NulSeparated && out.Lists.empty())
        return fail("-0 needs --files-from");
    if (out.NoCutOff && (out.CutOffMicroV || out.CutOffPercent))
        return fail("--no-cutoff cannot be combined with --cutoff-uv or --cutoff-percent");
    return true;
}

// What the job tells the user: errors on standard error, progress on a terminal.
class TCliObserver : public TKelpfeatJobObserver {
public:
    TCliObserver() : Line(stderr) {}

    // The job takes the observer's address in its constructor, so the observer has to exist first
    // and learns of the job afterwards. The pointer is borrowed and may be null.
    void SetJob(const TKelpfeatJob *job) { Job = job; }
    // Points to a loop on the stack of ExtractOneFile, which must set it back to null before that
    // loop goes out of scope.
    void SetLoop(QEventLoop *loop) { Loop = loop; }
    // A batch names the file in the progress line and keeps no finished line per file.
    void SetProgressPrefix(const std::string &prefix) { ProgressPrefix = prefix; }
    void SetKeepFinishedLine(bool keep) { KeepFinishedLine = keep; }
    // The first error shown since the last call: what the summary and the jobs log say of a file.
    std::string TakeFirstError()
    {
        std::string text;
        // The swap also empties FirstError, so that the next file can record its own first error.
        text.swap(FirstError);
        return text;
    }
    // An error of the command itself, shown and counted as the file's like the job's own.
    void ShowError(const std::string &text) { PrintError(text); }

    void ShowMessage(const std::string &text) override { PrintError(text); }

    // Status texts that are not errors are dropped; progress reaches the user through
    // ProgressChanged.
    void StatusText(const std::string &text, bool IsError) override
    {
        if (IsError)
            PrintError(text);
    }

    void ProgressChanged(const std::string &text, float percent) override
    {
        std::string shown = ProgressPrefix + text;
        // The acquisition state is appended when there is one; the job pointer is tested because
        // it is set after construction.
        if (Job && !Job->AcquisitionStateText().empty())
            shown += " " + Job->AcquisitionStateText();
        Line.Show(shown, percent);
    }

    void RunFinished() override
    {
        if (KeepFinishedLine)
            Line.Finish();
        else
            Line.Clear();
        // Wakes ExtractOneFile, which is waiting in this loop. The pointer is null when no file is
        // being run.
        if (Loop)
            Loop->quit();
    }

private:
    void PrintError(const std::string &text)
    {
        // The progress line is cleared first so that the message does not run into it.
        Line.Clear();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        // Later errors are printed but not kept, since the first one is what the summary and the
        // jobs log give as the reason.
        if (FirstError.empty())
            FirstError = text;
    }

    TProgressLine Line;
    const TKelpfeatJob *Job = nullptr;
    QEventLoop *Loop = nullptr;
    std::string ProgressPrefix;
    bool KeepFinishedLine = true;
    std::string FirstError;
};

// The order matters: RunExtract uses the values as indexes into an array of four counts, and its
// summary reads them by position, 0 for done up to 3 for stopped. A new outcome needs room there
// and a name in OutcomeName.
enum class TFileOutcome { Done, Skipped, Failed, Stopped };

const char *OutcomeName(TFileOutcome outcome)
{
    switch (outcome) {
    case TFileOutcome::Done: return "done";
    case TFileOutcome::Skipped: return "skipped";
    case TFileOutcome::Failed: return "failed";
    case TFileOutcome::Stopped: return "stopped";
    }
    return "failed";
}

// Starts out as Failed, so that the early returns of ExtractOneFile need to add just the message.
struct TFileResult {
    TFileOutcome Outcome = TFileOutcome::Failed;
    std::int64_t Sets = 0; // records written by this run, or found in a skipped feature file
    std::string Message;   // the first error shown for the file
};

// Error texts end with a space at times ("... detected. "); the summary and the log do not.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// One file, exactly as a single call runs it; with skipDone the finished feature file is
// recognised and recorded.
TFileResult ExtractOneFile(const std::string &file, TKelpfeatJob &job, TCliObserver &observer, bool skipDone,
                           const bool &interrupted)
{
    TFileResult result;
    // Taken once before the run, so that the comparison with an earlier record and the new record
    // written at the end use the same settings.
    const QJsonObject settings = skipDone ? RecordSettings(job) : QJsonObject();
    const std::string featureFile = OutputFileNameFor(file);
    if (skipDone) {
        std::int32_t records = 0;
        if (FeatureFileDone(file, featureFile, settings, records)) {
            result.Outcome = TFileOutcome::Skipped;
            // For a skipped file this is the number of records found, not written; RunExtract
            // leaves it out of its total.
            result.Sets = records;
            return result;
        }
    }
    if (!job.SetInputFile(file)) {
        result.Message = Trimmed(observer.TakeFirstError()); // the check has printed why
        return result;
    }
    // The record of an earlier run goes before the feature file is started over, so that a run
    // killed now leaves nothing that claims the file is done.
    if (skipDone)
        ::unlink(SideFileName(featureFile).c_str());
    // Whether the acquisition is writing this file: the initialisation file names it.
    if (job.Receiver() && job.Receiver()->Connected())
        job.Receiver()->ReadAcquisitionFile();
    QEventLoop loop;
    // Set before Start, so that the observer already has the loop if the job finishes while it is
    // starting.
    observer.SetLoop(&loop);
    if (!job.Start()) {
        observer.SetLoop(nullptr);
        result.Message = Trimmed(observer.TakeFirstError());
        return result;
    }
    // A job that finished inside Start has already called quit, which has no effect on a loop not
    // yet running. Entering exec then would wait for a second quit that does not come.
    if (job.Running())
        loop.exec();
    observer.SetLoop(nullptr);
    // Read before the completion check, so that a stopped or failed run also reports the records
    // it wrote.
    result.Sets = job.LastRunRecords();
    if (!job.LastRunCompleted()) {
        // An interrupted run counts as stopped when the job has no error text. If it has one, the
        // file is reported as failed even though a stop was requested too.
        if (job.LastErrorText().empty() && interrupted) {
            result.Outcome = TFileOutcome::Stopped;
        } else {
            // Gives a failure without any text a message of its own, so that the summary and the
            // jobs log have a reason to show.
            if (job.LastErrorText().empty())
                observer.ShowError("Could not extract the features of " + file + ".");
            result.Message = Trimmed(observer.TakeFirstError());
        }
        return result;
    }
    result.Outcome = TFileOutcome::Done;
    std::string error;
    // The record is written after a completed run, as it marks the feature file as done. If
    // writing it fails, the file counts as failed, though its sets stay in the total.
    if (skipDone && !WriteSideFile(file, featureFile, settings, error)) {
        observer.ShowError(error);
        result.Outcome = TFileOutcome::Failed;
    }
    // Taken for a finished file as well: it empties the observer for the next file and passes on
    // an error shown during a run that still completed.
    result.Message = Trimmed(observer.TakeFirstError());
    return result;
}

int RunExtract(const std::vector<std::string> &args)
{
    // Help is looked for in a pass of its own, so it wins over wrong arguments elsewhere:
    // "--window --help" prints the usage with status 0.
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
    }
    TExtractArguments arguments;
    if (!ParseArguments(args, arguments)) {
        PrintUsage(stderr);
        return 2;
    }
    for (const std::string &list : arguments.Lists) {
        std::string error;
        // The names join the files given directly, so the main loop makes no difference between
        // the two sources.
        if (!ReadFileList(list, arguments.NulSeparated, arguments.Files, error)) {
            std::fprintf(stderr, "kelpfeat-cli extract: %s\n", error.c_str());
            return 2;
        }
    }
    TJobsLog jobsLog;
    if (arguments.JobsLog) {
        std::string error;
        // Opened before the job exists, so a log that cannot be opened ends the command with
        // status 2 before any extraction.
        if (!jobsLog.Open(*arguments.JobsLog, error)) {
            std::fprintf(stderr, "kelpfeat-cli extract: %s\n", error.c_str());
            return 2;
        }
    }
    // A batch reports a summary; one file named alone stays as quiet as it always was.
    const bool batch = arguments.Files.size() > 1 || !arguments.Lists.empty();

    // A file size limit must make writes fail (and be reported), not kill the process with the
    // feature file half closed.
    std::signal(SIGXFSZ, SIG_IGN);

    // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "kelpfeat-cli";
    static char *argv[] = {name, nullptr};
    // Stays empty when the process already has an application object. Being declared before the
    // observer and the job, it is destroyed after them.
    std::optional<QCoreApplication> application;
    if (!QCoreApplication::instance())
        application.emplace(argc, argv);

    TCliObserver observer;
    observer.SetKeepFinishedLine(!batch);
    TKelpfeatJob job(&observer, true);
    observer.SetJob(&job);
    job.SetSaveOnStart(false);
    job.SetForceWaitForData(arguments.Follow);
    if (arguments.Threads)
        job.SetComputingThreads(*arguments.Threads);
    // The loaded values come first and the options after them; the other way round, loading could
    // overwrite what the user typed.
    job.LoadSettingValues();
    if (arguments.Offset)
        job.SetTriggerOffset(*arguments.Offset);
    if (arguments.Window)
        job.SetWindowSamples(*arguments.Window);
    if (arguments.FFT)
        job.SetFFTSamples(*arguments.FFT);
    // The option is in microvolts and the setting in millivolts: 50 becomes 0.05.
    if (arguments.CutOffMicroV)
        job.SetCutOffLimitmV(static_cast<float>(*arguments.CutOffMicroV / 1000.0));
    // The setting is a ratio, so 5 percent becomes 0.05.
    if (arguments.CutOffPercent)
        job.SetCutOffLimitRatio(static_cast<float>(*arguments.CutOffPercent / 100.0));
    // Giving one limit turns the limits on, and the other limit keeps its loaded value.
    // ParseArguments has refused a mix with --no-cutoff, so this and the next step cannot
    // contradict each other.
    if (arguments.CutOffMicroV || arguments.CutOffPercent)
        job.SetUseCutOffLimits(true);
    if (arguments.NoCutOff)
        job.SetUseCutOffLimits(false);
    {
        // Refused here, before any feature file is touched.
        TFeatureSelection features = job.Settings().Features;
        std::string error;
        // Works on a copy of the loaded selection, which is handed back to the job after it has
        // been accepted.
        if (!ApplyFeatureOptions(arguments.Features, features, error)) {
            std::fprintf(stderr, "kelpfeat-cli extract: %s\n", error.c_str());
            return 2;
        }
        job.SetFeatureSelection(features);
    }

    bool interrupted = false;
    // The handler holds references to the flag and the job. It is declared after both, so it is
    // destroyed before them. ExtractOneFile sees the same flag and can tell a stop from a failure.
    TStopSignals stopSignals([&](int) {
        interrupted = true;
        job.Stop();
    });

    using Clock = std::chrono::steady_clock;
    const Clock::time_point batchStart = Clock::now();
    std::size_t counts[4] = {0, 0, 0, 0}; // by TFileOutcome
    std::int64_t sets = 0;
    std::vector<std::pair<std::string, std::string>> failures; // file, message
    std::size_t notStarted = 0;
    bool jobsLogFailed = false;
    const std::size_t total = arguments.Files.size();
    for (std::size_t i = 0; i < total; ++i) {
        // A stop that came between two files (no event loop ran) is seen here, before the next
        // feature file is touched.
        stopSignals.Poll();
        if (interrupted) {
            // Includes the current file, which has not been touched: a stop seen at index 2 of 5
            // files leaves 3 not started.
            notStarted = total - i;
            break;
        }
        const std::string &file = arguments.Files[i];
        if (batch)
            observer.SetProgressPrefix(std::to_string(i + 1) + "/" + std::to_string(total) + " " + file + ": ");
        const Clock::time_point fileStart = Clock::now();
        const TFileResult result = ExtractOneFile(file, job, observer, arguments.SkipDone, interrupted);
        const double seconds = std::chrono::duration<double>(Clock::now() - fileStart).count();
        ++counts[static_cast<int>(result.Outcome)];
        // The total covers records written by this call, including those of failed and stopped
        // files.
        if (result.Outcome != TFileOutcome::Skipped)
            sets += result.Sets;
        if (result.Outcome == TFileOutcome::Failed)
            failures.emplace_back(file, result.Message);
        // After one failed write the log is not tried again, so the message appears once. The
        // remaining files still run, and the exit status reports the failure.
        if (jobsLog.IsOpen() && !jobsLogFailed &&
            !jobsLog.Append(file, OutcomeName(result.Outcome), result.Sets, seconds, result.Message)) {
            jobsLogFailed = true;
            std::fprintf(stderr, "kelpfeat-cli extract: could not write to the jobs log %s\n", jobsLog.Path().c_str());
        }
    }

    if (batch) {
        const TCountFormat format = TCountFormat::FromLocale();
        const double seconds = std::chrono::duration<double>(Clock::now() - batchStart).count();
        std::string summary = "Files: " + format.Format(static_cast<std::int64_t>(counts[0])) + " done, " +
                              format.Format(static_cast<std::int64_t>(counts[1])) + " skipped, " +
                              format.Format(static_cast<std::int64_t>(counts[2])) + " failed";
        // Stopped and not started files are mentioned when there are any, so an uninterrupted
        // batch shows the three basic counts.
        if (counts[3] > 0)
            summary += ", " + format.Format(static_cast<std::int64_t>(counts[3])) + " stopped";
        if (notStarted > 0)
            summary += ", " + format.Format(static_cast<std::int64_t>(notStarted)) + " not started";
        char time[64];
        std::snprintf(time, sizeof time, "%.1f", seconds); // the locale's decimal separator
        summary += "; " + format.Format(sets) + " sets in " + time + " s.";
        std::fprintf(stderr, "%s\n", summary.c_str());
        for (const auto &[file, message] : failures)
            std::fprintf(stderr, "Failed: %s: %s\n", file.c_str(), message.c_str());
        std::fflush(stderr);
    }
    // A signal that arrives too late to stop a file or hold one back does not count as an
    // interruption; the ordinary status applies. Otherwise 130 takes precedence over 1, even if
    // files failed before the stop.
    if (interrupted && (counts[static_cast<int>(TFileOutcome::Stopped)] > 0 || notStarted > 0))
        return 130;
    // The condition covers both parts: a failed file or a failed jobs log gives 1.
    return counts[static_cast<int>(TFileOutcome::Failed)] > 0 || jobsLogFailed ? 1 : 0;
}

const TCommandRegistration registration(TCommand{
    "extract",
    "extract FILE.tra... [options]",
    "median and peak frequency (or other chosen features) of every set into FILE.trf",
    RunExtract,
});
} // namespace
