// kelpfeat-cli locate: the hits of transient data files grouped into events and located from
// their arrival times on a sensor layout.
#include "app/countformat.h"
#include "cli/command.h"
#include "cli/util_numbers.h"
#include "cli/util_filelist.h"
#include "cli/util_progressline.h"
#include "location/locationrun.h"

#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {
const char *const Usage =
    "Usage: kelpfeat-cli locate FILE.tra... --layout LAYOUT.json [--pick aic|trigger|threshold]\n"
    "                           [--threshold MV] [--event-window US] [--min-hits N] [--csv]\n"
    "                           [--threads N] [--files-from LIST [-0]]\n"
    "\n"
    "Groups the hits of each transient data file into events by their arrival times across\n"
    "channels and locates each event's source on the sensor layout (a JSON file: type linear,\n"
    "planar or 3d, unit mm or m, velocity in m/s, and each sensor's channel and coordinates).\n"
    "\n"
    "  --layout FILE       the sensor layout\n"
    "  --pick METHOD       how a hit's arrival is taken from its set (default aic):\n"
    "                        trigger    the trigger sample\n"
    "                        threshold  the first sample reaching --threshold, from 256 samples\n"
    "                                   before the trigger sample on\n"
    "                        aic        the minimum of the Akaike information criterion over the\n"
    "                                   256 samples before and the 128 from the trigger sample\n"
    "  --threshold MV      the threshold of --pick threshold, in mV\n"
    "  --event-window US   hits of other channels arriving within this many µs of an event's first\n"
    "                      hit belong to it; default: 1.2 times the largest sensor distance over\n"
    "                      the velocity\n"
    "  --min-hits N        hits an event needs to be located; default and least: 2 (linear),\n"
    "                      3 (planar), 4 (3d)\n"
    "  --csv               one row per located event on standard output instead of the summary:\n"
    "                      event,time_s,x_mm,y_mm,z_mm,residual_mm,hits,channels,sets,amplitude_dB\n"
    "                      (the layout's axes and unit; a first column file with more files)\n"
    "  --threads N         threads that read and pick sets (1 ... 256); default: one per core\n"
    "  --files-from LIST   also the files named in LIST, one a line; - reads standard input\n"
    "  -0, --null          the names in LIST end with a NUL byte, not a line break\n"
    "\n"
    "A set too short for the pick (or, for threshold, one that never reaches it) takes its trigger\n"
    "time; the summary counts those. Hits of channels without a sensor are left out and counted.\n"
    "\n"
    "Exit status: 0 when every file was read to its end, 1 on errors, 2 on wrong arguments or a\n"
    "wrong layout, 130 when interrupted (Ctrl+C or SIGTERM).\n";

void PrintUsage(std::FILE *out) { std::fputs(Usage, out); }

// What the command line asks for. Settings keeps the defaults of TLocationSettings where no option
// is given, and ReadFileList later adds the names from Lists to Files.
struct TLocateArguments {
    std::vector<std::string> Files;
    std::vector<std::string> Lists;
    bool NulSeparated = false;
    std::string Layout;
    TLocationSettings Settings;
    bool Csv = false;
};

// Prints its own message and returns false on the first wrong argument; RunLocate adds the usage
// and exit code 2. Tests that involve two options stand after the loop, so the order of the
// options does not matter.
bool ParseArguments(const std::vector<std::string> &args, TLocateArguments &out)
{
    // Returns false so that a branch can report and leave in one statement.
    const auto fail = [](const std::string &text) {
        std::fprintf(stderr, "kelpfeat-cli locate: %s\n", text.c_str());
        return false;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Moves i on to the option's value, so that the loop does not see it again. At the end of
        // the arguments it leaves the target as it was; text is then still empty, and the messages
        // below omit the part that quotes it.
        const auto value = [&](std::string &into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string text;
        double number = 0.0;
        int whole = 0;
        if (arg == "--layout") {
            if (!value(out.Layout) || out.Layout.empty())
                return fail("--layout needs a file name");
        } else if (arg == "--pick") {
            if (!value(text) || !ParsePickMethod(text, out.Settings.Pick))
                return fail("--pick needs aic, trigger or threshold" + (text.empty() ? "" : ", not '" + text + "'"));
        } else if (arg == "--threshold") {
            // Written as "not above 0" instead of "0 or below", a form that would refuse a NaN
            // too.
            if (!value(text) || !ParseFiniteNumber(text, number) || !(number > 0.0))
                return fail("--threshold needs a number of millivolts above 0" +
                            (text.empty() ? "" : ", not '" + text + "'"));
            out.Settings.ThresholdmV = static_cast<float>(number);
        } else if (arg == "--event-window") {
            if (!value(text) || !ParseFiniteNumber(text, number) || !(number > 0.0))
                return fail("--event-window needs a number of microseconds above 0" +
                            (text.empty() ? "" : ", not '" + text + "'"));
            out.Settings.EventWindowMicroseconds = number;
        } else if (arg == "--min-hits") {
            // The layout is not loaded yet, so only the general range 2 ... 65535 can be tested
            // here.
            if (!value(text) || !ParseInteger(text, 2, 65535, whole))
                return fail("--min-hits needs a whole number of hits, 2 or more" +
                            (text.empty() ? "" : ", not '" + text + "'"));
            out.Settings.MinimumHits = whole;
        } else if (arg == "--threads") {
            if (!value(text) || !ParseInteger(text, 1, 256, whole))
                return fail("--threads needs a whole number from 1 to 256");
            out.Settings.Threads = whole;
        } else if (arg == "--csv") {
            out.Csv = true;
        } else if (arg == "--files-from") {
            if (!value(text))
                return fail("--files-from needs a file name, or - for standard input");
            out.Lists.push_back(text);
        } else if (arg == "-0" || arg == "--null") {
            // This branch has to stand before the one for unknown options, which would refuse "-0"
            // for its dash.
            out.NulSeparated = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return fail("unknown option '" + arg + "'");
        } else {
            out.Files.push_back(arg);
        }
    }
    if (out.Files.empty() && out.Lists.empty())
        return fail("no transient data file given");
    if (out.Layout.empty())
        return fail("--layout is needed: the sensor layout (a JSON file)");
    if (out.NulSeparated && out.Lists.empty())
        return fail("-0 needs --files-from");
    // A threshold above 0 serves as the mark that --threshold was given, since the loop accepts no
    // other. It relies on the default in TLocationSettings not being above 0.
    if (out.Settings.Pick != TPickMethod::Threshold && out.Settings.ThresholdmV > 0.0f)
        return fail("--threshold belongs to --pick threshold");
    return true;
}

// Numbers of the table in the C locale's form whatever the user's: other programs read it.
std::string Number(double value, int decimals)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // The text does not fit when the number is very large: 1e60 with 7 decimals needs 69
    // characters, and "nan" is returned for it.
    if (error != std::errc())
        return "nan";
    std::string shown(text, end);
    // Takes the sign off when only zeros are left after rounding: -0.0004 with 3 decimals is
    // "-0.000" and becomes "0.000". Texts such as "nan" or "-0.001" hold another character than
    // these and stay as they are.
    if (shown == "-0" || shown.find_first_not_of("-0.") == std::string::npos)
        shown.erase(0, shown[0] == '-' ? 1 : 0); // no "-0.000"
    return shown;
}

// A CSV field: quoted where it holds a comma, a quote or a line break.
std::string CsvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted field is doubled: 5" pipe becomes "5"" pipe".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// One position column per dimension of the layout, so tables of different layouts differ in width.
// The order has to match CsvRow, and withFile has to be true exactly when CsvRow gets a file name.
std::string CsvHeader(const TSensorLayout &layout, bool withFile)
{
    std::string header = withFile ? "file,event,time_s" : "event,time_s";
    for (int axis = 0; axis < layout.Dimensions(); ++axis)
        header += std::string(",") + AxisName(axis) + "_" + layout.Unit;
    return header + ",residual_" + layout.Unit + ",hits,channels,sets,amplitude_dB";
}

// Null for file leaves out the file column. Four decimals of a millimetre and seven of a metre are
// the same step, 0.1 µm, so positions keep their resolution in either unit.
std::string CsvRow(const TLocatedEvent &event, const TSensorLayout &layout, const std::string *file)
{
    // Micrometres in either unit; the time to a nanosecond.
    const int decimals = layout.Unit == "mm" ? 4 : 7;
    std::string row = file ? CsvField(*file) + "," : std::string();
    row += std::to_string(event.Number) + "," + Number(event.Time, 9);
    for (int axis = 0; axis < layout.Dimensions(); ++axis)
        row += "," + Number(event.Location.Position[static_cast<std::size_t>(axis)], decimals);
    // The hits column is the number of entries in Channels, the list that follows it in the row.
    row += "," + Number(event.Location.Residual, decimals) + "," + std::to_string(event.Channels.size()) + ",";
    // Channels are parted by blanks, not commas, so that the list stays one CSV field: channels 1,
    // 3 and 4 give "1 3 4".
    for (std::size_t i = 0; i < event.Channels.size(); ++i)
        row += (i ? " " : "") + std::to_string(event.Channels[i]);
    row += ",";
    // Same form as the channels: one field, parted by blanks.
    for (std::size_t i = 0; i < event.Sets.size(); ++i)
        row += (i ? " " : "") + std::to_string(event.Sets[i]);
    return row + "," + Number(event.AmplitudedB, 2);
}

// 0 until a signal arrives, then its number. A volatile sig_atomic_t is a type that a signal
// handler may write while the program reads it.
volatile std::sig_atomic_t StopSignal = 0;
// Does nothing but store the number, since hardly any library call is allowed in a signal handler.
// The file loop and the callback given to Run look at the variable.
extern "C" void OnStopSignal(int signal) { StopSignal = signal; }

// Everything that can be wrong with arguments, lists, layout or settings is tested first and ends
// with 2, before a signal handler is set or a line of the table written. After that the files run
// one by one through the same TLocationRun, which keeps the summary of all of them.
int RunLocate(const std::vector<std::string> &args)
{
    // Looked for before anything is parsed, so --help works beside wrong or missing arguments too.
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
    }
    // Counts in the summary are grouped as the user's locale groups them (the table is not).
    std::setlocale(LC_ALL, "");
    TLocateArguments arguments;
    if (!ParseArguments(args, arguments)) {
        PrintUsage(stderr);
        return 2;
    }
    // Names from the lists follow those of the command line, list by list. One list that cannot be
    // read ends the command before any file is opened.
    for (const std::string &list : arguments.Lists) {
        std::string error;
        if (!ReadFileList(list, arguments.NulSeparated, arguments.Files, error)) {
            std::fprintf(stderr, "kelpfeat-cli locate: %s\n", error.c_str());
            return 2;
        }
    }
    TSensorLayout layout;
    std::string error;
    if (!LoadSensorLayout(arguments.Layout, layout, error)) {
        std::fprintf(stderr, "kelpfeat-cli locate: %s\n", error.c_str());
        return 2;
    }
    // Needs the loaded layout and therefore comes after it; an empty text means that the settings
    // fit.
    if (const std::string problem = CheckLocationSettings(arguments.Settings, layout); !problem.empty()) {
        std::fprintf(stderr, "kelpfeat-cli locate: %s\n", problem.c_str());
        return 2;
    }
    // A list counts as several files even if it names just one, so the table's columns depend on
    // how the command was called and not on the length of the list.
    const bool several = arguments.Files.size() > 1 || !arguments.Lists.empty();

    // Zeroed, so sa_flags has no SA_RESTART: a system call that blocks when the signal comes may
    // return early instead of going on.
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInt{}, previousTerm{};
    // From here to the restoring calls below, Ctrl+C and SIGTERM only set StopSignal, which lets
    // the command finish its output in order.
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);

    // Made after setlocale, so that the locale in force is the user's and not "C".
    const TCountFormat format = TCountFormat::FromLocale();
    TProgressLine progress(stderr);
    TLocationRun run(layout, arguments.Settings);
    // Printed before the first file, so a run without a located event still gives a table with its
    // heading.
    if (arguments.Csv) {
        std::printf("%s\n", CsvHeader(layout, several).c_str());
    }
    std::size_t failed = 0;
    bool writeFailed = false;
    using Clock = std::chrono::steady_clock;
    Clock::time_point shown = Clock::now();
    const std::size_t total = arguments.Files.size();
    // An unreadable file does not end the loop, the others still run; a signal or a failed write
    // does.
    for (std::size_t i = 0; i < total && !StopSignal && !writeFailed; ++i) {
        const std::string &file = arguments.Files[i];
        // The summary counts on across files, so the progress line subtracts what was there before
        // this one.
        const std::int64_t hitsBefore = run.Summary().Hits;
        // Called with the events as the run delivers them. It returns false only when a row could
        // not be written, and sets writeFailed to tell this from other ends.
        const auto handler = [&](const TLocatedEvent &event) {
            // Events without a location get no row; they appear only in the summary's counts.
            if (arguments.Csv && event.Location.Located()) {
                const std::string row = CsvRow(event, layout, several ? &file : nullptr);
                if (std::printf("%s\n", row.c_str()) < 0) {
                    writeFailed = true;
                    return false;
                }
            }
            // Redrawn at most four times a second, so that drawing does not slow down files with
            // many events.
            if (progress.Enabled() && Clock::now() - shown > std::chrono::milliseconds(250)) {
                shown = Clock::now();
                // The percentage counts finished files only: during the third of four files i is 2
                // and it shows 50, however far that file has got.
                progress.Show((several ? std::to_string(i + 1) + "/" + std::to_string(total) + " " : std::string()) +
                                  file + ": " + format.Format(run.Summary().Hits - hitsBefore) + " hits",
                              static_cast<float>(100.0 * static_cast<double>(i) / static_cast<double>(total)));
            }
            return true;
        };
        // The last argument lets the run notice a signal in the middle of a file. A false result
        // with an empty error does not count as a failed file, as when a stop was asked for.
        if (!run.Run(file, handler, error, [] { return StopSignal != 0; }) && !error.empty()) {
            // The progress line and the message share standard error; without this the message
            // would be appended to the line.
            progress.Clear();
            std::fprintf(stderr, "%s\n", error.c_str());
            ++failed;
        }
    }
    progress.Clear();
    // Restores what was in force before, so a further Ctrl+C acts as it did when the command
    // started.
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    // Rows may still sit in stdout's buffer, so the flush is part of the test. A table that could
    // not be written gives 1, even if a signal came as well.
    if (std::fflush(stdout) != 0 || writeFailed) {
        std::fprintf(stderr, "kelpfeat-cli locate: could not write the table to standard output\n");
        return 1;
    }

    // Also printed after an interruption, with what was counted up to then.
    if (!arguments.Csv) {
        const TLocationSummary &s = run.Summary();
        const auto count = [&](std::int64_t value) { return format.Format(value); };
        std::printf("Hits: %s\n", count(s.Hits).c_str());
        std::printf("Hits left out (channel not in the layout): %s\n", count(s.HitsLeftOut).c_str());
        std::printf("Picks that fell back to the trigger time: %s\n", count(s.PickFallbacks).c_str());
        std::printf("Events: %s\n", count(s.Events).c_str());
        std::printf("Located: %s\n", count(s.Located).c_str());
        // The first number is the sum of the other two: 5 with too few hits and 2 without a
        // solution show as 7.
        std::printf("Not located: %s (%s with too few hits, %s without a solution)\n",
                    count(s.TooFewHits + s.NoSolution).c_str(), count(s.TooFewHits).c_str(),
                    count(s.NoSolution).c_str());
        // Without a residual there is no median to ask for.
        if (s.Residuals.Count() > 0) {
            // The locale's decimal separator: this is text for people.
            std::printf("Median residual: %.3g %s\n", s.Residuals.Median(), layout.Unit.c_str());
        } else {
            std::printf("Median residual: none (no event located)\n");
        }
        std::fflush(stdout);
    }
    // 130 is the shell's usual value for an end by Ctrl+C, 128 + 2; SIGTERM gives the same here.
    // It goes before the count of failed files.
    if (StopSignal)
        return 130;
    return failed > 0 ? 1 : 0;
}

// The constructor hands over the command's name, its syntax, its description and RunLocate;
// nothing else here refers to that function.
const TCommandRegistration registration(TCommand{
    "locate",
    "locate FILE.tra... --layout L.json",
    "hits grouped into events and located on a sensor layout",
    RunLocate,
});
} // namespace
