// kelpfeat-cli extract: the extraction run of the main window, headless. Each file runs through
// the same job class as the window's Start, inside a Qt event loop, one after another.
#include "acqlink/receiver.h"
#include "app/kelpfeatjob.h"
#include "cli/command.h"
#include "cli/util_featureoptions.h"
#include "cli/util_progressline.h"
#include "cli/util_stopsignals.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
const char *const Usage =
    "Usage: kelpfeat-cli extract FILE.tra... [--offset N] [--window N] [--fft N]\n"
    "                            [--cutoff-uv X] [--cutoff-percent Y] [--no-cutoff] [--follow]\n"
    "                            [--threads N] [--features LIST] [--bands LIST] [--threshold MV]\n"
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
    "%s"
    "\n"
    "Energy, rise time, duration and counts start at the first sample whose magnitude reaches the\n"
    "threshold and end at the last one; a hit that is still above it at the end of the set ends\n"
    "there (its duration and energy are those of the part the set holds). A set that never reaches\n"
    "the threshold gives 0 for the four.\n"
    "\n"
    "Exit status: 0 when every file ran to its end, 1 on errors, 2 on wrong arguments,\n"
    "130 when interrupted before the end.\n";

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
    TFeatureOptions Features;
};

// The usage with the feature options in their place (marked "%s").
void PrintUsage(std::FILE *to)
{
    const std::string_view text = Usage;
    const std::size_t mark = text.find("%s");
    std::fwrite(text.data(), 1, mark, to);
    std::fputs(FeatureOptionsUsage, to);
    std::fwrite(text.data() + mark + 2, 1, text.size() - mark - 2, to);
}

bool ParseInteger(const std::string &text, int low, int high, int &value)
{
    int parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

bool ParseLimit(const std::string &text, double &value)
{
    double parsed = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(parsed) || parsed < 0.0)
        return false;
    value = parsed;
    return true;
}

// Parses the arguments; on error prints the reason and returns false.
bool ParseArguments(const std::vector<std::string> &args, TExtractArguments &out)
{
    const auto fail = [](const std::string &text) {
        std::fprintf(stderr, "kelpfeat-cli extract: %s\n", text.c_str());
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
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
        } else if (std::string error; TakeFeatureOption(args, i, out.Features, error)) {
            if (!error.empty())
                return fail(error);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return fail("unknown option '" + arg + "'");
        } else {
            out.Files.push_back(arg);
        }
    }
    if (out.Files.empty())
        return fail("no transient data file given");
    if (out.NoCutOff && (out.CutOffMicroV || out.CutOffPercent))
        return fail("--no-cutoff cannot be combined with --cutoff-uv or --cutoff-percent");
    return true;
}

// What the job tells the user: errors on standard error, progress on a terminal.
class TCliObserver : public TKelpfeatJobObserver {
public:
    TCliObserver() : Line(stderr) {}

    void SetJob(const TKelpfeatJob *job) { Job = job; }
    void SetLoop(QEventLoop *loop) { Loop = loop; }

    void ShowMessage(const std::string &text) override { PrintError(text); }

    void StatusText(const std::string &text, bool IsError) override
    {
        if (IsError)
            PrintError(text);
    }

    void ProgressChanged(const std::string &text, float percent) override
    {
        std::string shown = text;
        if (Job && !Job->AcquisitionStateText().empty())
            shown += " " + Job->AcquisitionStateText();
        Line.Show(shown, percent);
    }

    void RunFinished() override
    {
        Line.Finish();
        if (Loop)
            Loop->quit();
    }

private:
    void PrintError(const std::string &text)
    {
        Line.Clear();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }

    TProgressLine Line;
    const TKelpfeatJob *Job = nullptr;
    QEventLoop *Loop = nullptr;
};

int RunExtract(const std::vector<std::string> &args)
{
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

    // A file size limit must make writes fail (and be reported), not kill the process with the
    // feature file half closed.
    std::signal(SIGXFSZ, SIG_IGN);

    static int argc = 1;
    static char name[] = "kelpfeat-cli";
    static char *argv[] = {name, nullptr};
    std::optional<QCoreApplication> application;
    if (!QCoreApplication::instance())
        application.emplace(argc, argv);

    TCliObserver observer;
    TKelpfeatJob job(&observer, true);
    observer.SetJob(&job);
    job.SetSaveOnStart(false);
    job.SetForceWaitForData(arguments.Follow);
    if (arguments.Threads)
        job.SetComputingThreads(*arguments.Threads);
    job.LoadSettingValues();
    if (arguments.Offset)
        job.SetTriggerOffset(*arguments.Offset);
    if (arguments.Window)
        job.SetWindowSamples(*arguments.Window);
    if (arguments.FFT)
        job.SetFFTSamples(*arguments.FFT);
    if (arguments.CutOffMicroV)
        job.SetCutOffLimitmV(static_cast<float>(*arguments.CutOffMicroV / 1000.0));
    if (arguments.CutOffPercent)
        job.SetCutOffLimitRatio(static_cast<float>(*arguments.CutOffPercent / 100.0));
    if (arguments.CutOffMicroV || arguments.CutOffPercent)
        job.SetUseCutOffLimits(true);
    if (arguments.NoCutOff)
        job.SetUseCutOffLimits(false);
    {
        // Refused here, before any feature file is touched.
        TFeatureSelection features = job.Settings().Features;
        std::string error;
        if (!ApplyFeatureOptions(arguments.Features, features, error)) {
            std::fprintf(stderr, "kelpfeat-cli extract: %s\n", error.c_str());
            return 2;
        }
        job.SetFeatureSelection(features);
    }

    bool interrupted = false;
    TStopSignals stopSignals([&](int) {
        interrupted = true;
        job.Stop();
    });

    bool allCompleted = true;
    bool failed = false;
    for (const std::string &file : arguments.Files) {
        if (interrupted) {
            allCompleted = false; // the files after an interruption did not run
            break;
        }
        if (!job.SetInputFile(file)) {
            allCompleted = false; // the check has printed why
            continue;
        }
        // Whether the acquisition is writing this file: the initialisation file names it.
        if (job.Receiver() && job.Receiver()->Connected())
            job.Receiver()->ReadAcquisitionFile();
        QEventLoop loop;
        observer.SetLoop(&loop);
        if (!job.Start()) {
            allCompleted = false;
            continue;
        }
        if (job.Running())
            loop.exec();
        observer.SetLoop(nullptr);
        if (!job.LastRunCompleted()) {
            allCompleted = false;
            if (!job.LastErrorText().empty())
                failed = true;
            else if (!interrupted)
                std::fprintf(stderr, "Could not extract the features of %s.\n", file.c_str());
        }
    }
    // A run that failed (records not written, say) is an error even if a stop signal came too.
    if (interrupted && !allCompleted && !failed)
        return 130;
    return allCompleted ? 0 : 1;
}

const TCommandRegistration registration(TCommand{
    "extract",
    "extract FILE.tra... [options]",
    "median and peak frequency (or other chosen features) of every set into FILE.trf",
    RunExtract,
});
} // namespace
