// tragen (installed as kelpfeat-tragen): writes Mira or Toska transient data files with sets that
// look like acoustic emission, appends sets to a Toska file at a given rate as an acquisition
// does, or writes what the sensors of a layout record from sources at known positions. It names
// itself by the name it was started with, so its help and messages match the command the user
// typed.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelpfeat_version.h"
#include "tools/tragen/generator.h"

namespace {

// The name the program was started with; messages begin with it.
std::string ProgramName = "kelpfeat-tragen";

// Keeps what follows the last slash: "/usr/bin/tragen" gives "tragen". A null argv[0], or one that
// is empty or ends in a slash, falls back to ProgramName, which still holds its initial value
// while main computes the new one.
std::string NameFromArgv0(const char *argv0)
{
    if (argv0 == nullptr)
        return ProgramName;
    std::string name = argv0;
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    return name.empty() ? ProgramName : name;
}

// Follows "Usage: <name> "; the name comes first so it is never out of step with argv[0].
const char *const kUsageBody = R"([OPTIONS] FILE.tra
Writes a transient data file of synthetic acoustic-emission sets, or appends sets to a Toska file.

Layout:
  --flavour mira|toska   file flavour (default toska)
  --sets N               number of sets (default 1000)
  --samples N            samples per set (default 2048)
  --page-size BYTES      Toska page size (default samples * 2)
  --data-bytes BYTES     Mira data bytes per set (default samples * 2; may be odd)
  --sample-rate HZ       Toska sample rate (default 10000000)
  --divisor D            Mira sample-rate divisor of 5 MHz (default 5)
  --time-base HZ         Toska time-stamp clock (default 10000000; 0 means 10 MHz)
  --extra-area BYTES     Toska area before the first set (default 36864)
  --format-version V     Toska format version field (default 256)
Signal:
  --signal KIND          burst, tones, noise, exact-bin, zero, clip or mixed (default mixed)
  --freq KHZ             burst base frequency (default random 30 ... 450 kHz per set)
  --fft N --bin K        exact-bin sine: frequency K * rate / N (default 1024, 64)
  --amplitude STEPS      peak amplitude in sample steps (default 8000)
  --noise STEPS          noise amplitude in sample steps (default 20)
  --amplitude-b B        burst peaks from --amplitude down to 40 dB below it, their number
                         above a peak A falling as 10^(-B A/20) (default: 0.3 ... 1 of it, even)
Sets:
  --pretrigger N         samples before the trigger (default 256)
  --pretrigger-vary N    vary the pretrigger by up to +-N per set (default 0)
  --channels N           channels 1 ... N (default 4)
  --first-index N        TR index of the first set (default 1)
  --gap-rate P           chance of a gap in the TR indices before a set (default 0.05)
  --set-rate HZ          mean sets per second for the time stamps (default 200)
  --start-time TICKS     time stamp of the first set (default 0)
  --gain-db G            Toska gain in dB (default 20)
  --gain-index G         Mira gain index 0 ... 15 (default 0)
  --limit-code L         amplitude limit code (default full scale)
  --limit-flag           set the limit flag of every set
  --seed S               random seed (default 1); equal options and seed give equal files
Location (the hits of sources at known positions):
  --layout FILE.json     sensor layout; the file holds the hits of --sources sources, in order of
                         time; --sets, --signal, --channels, --set-rate, --fft, --bin and
                         --append, --amplitude-b do not apply. A layout that cannot be read ends with status 2.
  --sources N            sources at random times and positions inside the sensors' hull
  --truth FILE.csv       also write the sources: source,time_s, their position in the layout's
                         axes and unit (x_mm, ...), and the number of sensors that recorded each
  --trigger-threshold STEPS
                         a sensor records a hit where its signal reaches this many sample steps
                         (default 5 times --noise)
  --stray-rate R         lone hits of no source, per source (default 0.02)
Appending (Toska):
  --append N             append N sets to FILE.tra (created if missing) instead of writing it anew
  --rate R               sets per second while appending, the set count raised after each
                         set (default: as fast as possible, the count raised after each batch
                         of up to 256 sets)
Other:
  --quiet                no progress or summary
  --help                 this text
  --version              the program's version
)";

// Accepts text only if all of it is one decimal number within low ... high, both included. "12x"
// stops at the x and an empty string converts nothing, so both fail. On failure value keeps what
// it had.
bool ParseInteger(const char *text, long long low, long long high, long long &value)
{
    char *end = nullptr;
    // strtoll reports overflow through errno and returns the nearest limit, which would pass the
    // range check where high is that same limit, as for --seed. It does not clear errno itself, so
    // a stale value would reject good input.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Overflow needs no errno check here: strtod then returns infinity, which isfinite refuses
// together with the literal words "inf" and "nan". As in ParseInteger, trailing characters fail
// and value is left alone.
bool ParseReal(const char *text, double &value)
{
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Returns the exit status 1 so that callers can report and leave in one statement. Status 2 is
// kept for a layout that cannot be loaded, see Locate.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), message.c_str());
    return 1;
}

// Writes the text to path; false with the reason in error.
bool WriteText(const std::string &path, const std::string &text, std::string &error)
{
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // The outcome is kept instead of returning at once, so the file is closed on both paths.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Saved before fclose, which may overwrite errno with its own result.
    const int writeErrno = errno;
    // Buffered data may reach the disk only in fclose, so a full disk can show up here after a
    // complete fwrite. fclose stands first in the condition because a failed write would otherwise
    // short-circuit it and leak the file.
    if (std::fclose(out) != 0 || !written) {
        // If the write went through, the failure is that of fclose and errno is current; otherwise
        // the saved value names the cause.
        error = "cannot write " + path + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

// The location mode: the hits of sources at known positions, and their truth.
int Locate(const TGeneratorOptions &o, const std::string &layoutPath, int32_t sources, TLocationGenOptions location,
           const std::string &path, const std::string &truthPath, bool quiet)
{
    std::string error;
    // location is this function's own copy, so filling in the layout and source count leaves the
    // caller's options as they were.
    if (!LoadSensorLayout(layoutPath, location.Layout, error)) {
        std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), error.c_str());
        return 2;
    }
    location.Sources = sources;
    TLocationGenResult result;
    if (!GenerateLocationFile(path, o, location, result, error))
        return Fail(error);
    // The truth comes from the result of the generation, so it can be written only after the data
    // file. If the CSV fails, the data file stays on disk although the exit status is 1.
    if (!truthPath.empty() && !WriteText(truthPath, LocationTruthCsv(location.Layout, result.Sources), error))
        return Fail(error);
    // The count comes from result.Sets, because this mode does not use o.Sets: how many sets arise
    // depends on which sensors the sources reach. The summary goes to stderr, as the progress
    // does.
    if (!quiet)
        std::fprintf(stderr, "%s: wrote %d %s sets of %d samples from %d sources (%d stray hits) to %s\n",
                     ProgramName.c_str(), result.Sets, o.Flavour == 1 ? "Mira" : "Toska", o.SamplesPerSet, sources,
                     result.StrayHits, path.c_str());
    return 0;
}

} // namespace

// Reads all arguments into the option structs, then checks which options go together, then runs
// one of three modes: location, appending or a new file. Exit status is 0 on success, 1 for bad
// usage or a failed write, and 2 for an unreadable layout.
int main(int argc, char **argv)
{
    // Comes before anything that can fail, since every message begins with this name. argc may be
    // 0, in which case argv[0] is no usable name.
    ProgramName = NameFromArgv0(argc > 0 ? argv[0] : nullptr);
    TGeneratorOptions o;
    std::string path;
    // -1 means the option was not given. 0 is a real request: the file is opened or created, no
    // set is added and its count is reported.
    long long append = -1;
    double rate = 0;
    bool quiet = false;
    std::string layoutPath, truthPath;
    TLocationGenOptions location;
    // -1 marks a missing --sources; the parser refuses negative values, so it cannot come from the
    // user.
    long long sources = -1;
    std::set<std::string> given; // options with a value, for those that do not go together
    constexpr long long i32max = std::numeric_limits<int32_t>::max();
    constexpr long long i32min = std::numeric_limits<int32_t>::min();

    // Arguments are taken from left to right. A repeated option overwrites the earlier value, and
    // --help or --version ends the program before later arguments are looked at.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("Usage: %s %s", ProgramName.c_str(), kUsageBody);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", ProgramName.c_str(), KELPFEAT_VERSION);
            return 0;
        }
        // Options without a value must be handled above the point where the next argument is
        // consumed, or they would swallow the file name.
        if (arg == "--limit-flag") {
            o.LimitFlag = true;
            continue;
        }
        if (arg == "--quiet") {
            quiet = true;
            continue;
        }
        // rfind from position 0 can match only at the start, so this is a prefix test. Anything
        // without two leading dashes counts as the file name, a single-dash word other than -h
        // included.
        if (arg.rfind("--", 0) != 0) {
            if (!path.empty())
                return Fail("more than one file name given; see --help");
            path = arg;
            continue;
        }
        // The next argument is taken as the value whatever it looks like, so "--first-index -5"
        // works. This comes before the name is checked: an unknown option at the very end is
        // reported as lacking a value.
        if (i + 1 >= argc)
            return Fail("option " + arg + " needs a value; see --help");
        const char *value = argv[++i];
        // Records that the option was typed, which its value cannot tell: "--sets 1000" equals the
        // default and must still clash with --layout.
        given.insert(arg);
        long long n = 0;
        double x = 0;
        auto badValue = [&] { return Fail("invalid value '" + std::string(value) + "' for " + arg); };
        if (arg == "--flavour") {
            if (std::strcmp(value, "mira") == 0)
                o.Flavour = 1;
            else if (std::strcmp(value, "toska") == 0)
                o.Flavour = 2;
            else
                return badValue();
        } else if (arg == "--signal") {
            if (!ParseSignalKind(value, o.Signal))
                return badValue();
        } else if (arg == "--sets") {
            if (!ParseInteger(value, 0, i32max, n))
                return badValue();
            o.Sets = int32_t(n);
        } else if (arg == "--samples") {
            // 1 << 24 samples at two bytes each make 1 << 25 bytes, the upper limit of --page-size
            // and --data-bytes below, so the derived default sizes stay in the same range.
            if (!ParseInteger(value, 0, 1 << 24, n))
                return badValue();
            o.SamplesPerSet = int32_t(n);
        } else if (arg == "--page-size") {
            // Starts at 1 because 0 in the options stands for a size derived from the samples;
            // leaving the option out gives that.
            if (!ParseInteger(value, 1, 1 << 25, n))
                return badValue();
            o.PageSize = int32_t(n);
        } else if (arg == "--data-bytes") {
            if (!ParseInteger(value, 1, 1 << 25, n))
                return badValue();
            o.DataBytes = int32_t(n);
        } else if (arg == "--sample-rate") {
            if (!ParseInteger(value, i32min, i32max, n))
                return badValue();
            o.SampleRate = int32_t(n);
        } else if (arg == "--divisor") {
            if (!ParseInteger(value, 0, 255, n))
                return badValue();
            o.RateDivisor = uint8_t(n);
        } else if (arg == "--time-base") {
            if (!ParseInteger(value, i32min, i32max, n))
                return badValue();
            o.TimeBase = int32_t(n);
        } else if (arg == "--extra-area") {
            if (!ParseInteger(value, 0, 65535, n))
                return badValue();
            o.ExtraAreaSize = uint16_t(n);
        } else if (arg == "--format-version") {
            if (!ParseInteger(value, 0, 65535, n))
                return badValue();
            o.Version = uint16_t(n);
        } else if (arg == "--freq") {
            // 0 is accepted and means a random frequency for each set, the same as leaving the
            // option out.
            if (!ParseReal(value, x) || x < 0)
                return badValue();
            o.FrequencyKHz = x;
        } else if (arg == "--fft") {
            if (!ParseInteger(value, 1, i32max, n))
                return badValue();
            o.FFTLength = int32_t(n);
        } else if (arg == "--bin") {
            if (!ParseInteger(value, 0, i32max, n))
                return badValue();
            o.Bin = int32_t(n);
        } else if (arg == "--amplitude") {
            if (!ParseReal(value, x))
                return badValue();
            o.Amplitude = x;
        } else if (arg == "--amplitude-b") {
            // 0 would mean that the power law is off, so it is refused here. With B = 1, ten times
            // as many sets lie above a peak 20 dB lower.
            if (!ParseReal(value, x) || !(x > 0) || x > 10)
                return badValue();
            o.AmplitudeB = x;
        } else if (arg == "--noise") {
            if (!ParseReal(value, x) || x < 0)
                return badValue();
            o.NoiseAmplitude = x;
        } else if (arg == "--pretrigger") {
            if (!ParseInteger(value, 0, i32max, n))
                return badValue();
            o.PreTrigger = int32_t(n);
        } else if (arg == "--pretrigger-vary") {
            if (!ParseInteger(value, 0, 1 << 24, n))
                return badValue();
            o.PreTriggerVary = int32_t(n);
        } else if (arg == "--channels") {
            // The upper limit is the largest number the 16-bit channel field of a set can hold.
            if (!ParseInteger(value, 1, 65535, n))
                return badValue();
            o.Channels = int(n);
        } else if (arg == "--first-index") {
            if (!ParseInteger(value, i32min, i32max, n))
                return badValue();
            o.FirstTRIndex = int32_t(n);
        } else if (arg == "--gap-rate") {
            if (!ParseReal(value, x) || x < 0 || x > 1)
                return badValue();
            o.GapRate = x;
        } else if (arg == "--set-rate") {
            if (!ParseReal(value, x) || x <= 0)
                return badValue();
            o.SetRate = x;
        } else if (arg == "--start-time") {
            // Half the 64-bit range is left free, because the time stamps grow from this value
            // with each set.
            if (!ParseInteger(value, 0, std::numeric_limits<int64_t>::max() / 2, n))
                return badValue();
            o.StartTime = n;
        } else if (arg == "--gain-db") {
            if (!ParseReal(value, x))
                return badValue();
            o.GainDB = float(x);
        } else if (arg == "--gain-index") {
            if (!ParseInteger(value, 0, 15, n))
                return badValue();
            o.GainIndex = uint8_t(n);
        } else if (arg == "--limit-code") {
            // The -1 that stands for full scale cannot be typed; it applies when the option is
            // left out.
            if (!ParseInteger(value, 0, 65535, n))
                return badValue();
            o.LimitCode = int32_t(n);
        } else if (arg == "--seed") {
            // Parsing goes through a signed type, so seeds reach 2^63 - 1 and not the full range
            // of the unsigned field.
            if (!ParseInteger(value, 0, std::numeric_limits<long long>::max(), n))
                return badValue();
            o.Seed = uint64_t(n);
        } else if (arg == "--append") {
            if (!ParseInteger(value, 0, i32max, append))
                return badValue();
        } else if (arg == "--rate") {
            if (!ParseReal(value, rate) || rate < 0)
                return badValue();
        } else if (arg == "--layout") {
            layoutPath = value;
        } else if (arg == "--sources") {
            if (!ParseInteger(value, 0, 1000000, sources))
                return badValue();
        } else if (arg == "--truth") {
            truthPath = value;
        } else if (arg == "--trigger-threshold") {
            // 0 is refused because in TLocationGenOptions it selects the default threshold derived
            // from the noise.
            if (!ParseReal(value, x) || x <= 0)
                return badValue();
            location.TriggerThreshold = x;
        } else if (arg == "--stray-rate") {
            if (!ParseReal(value, x) || x < 0 || x > 1000)
                return badValue();
            location.StrayRate = x;
        } else {
            return Fail("unknown option " + arg + "; see --help");
        }
    }
    // Checked after the loop, since the file name may stand anywhere among the options.
    if (path.empty())
        return Fail("no output file given; see --help");

    // The combinations are checked once all arguments are read, so their order on the command line
    // does not matter. These checks run before any file is touched.
    if (!layoutPath.empty()) {
        if (sources < 0)
            return Fail("--layout needs --sources; see --help");
        for (const char *other : {"--sets", "--signal", "--channels", "--set-rate", "--fft", "--bin", "--append", "--rate",
                                  "--amplitude-b"})
            if (given.count(other))
                return Fail(std::string(other) + " does not go with --layout; see --help");
    } else {
        for (const char *other : {"--sources", "--truth", "--trigger-threshold", "--stray-rate"})
            if (given.count(other))
                return Fail(std::string(other) + " needs --layout; see --help");
    }

    std::string error;
    // --append was refused together with --layout above, so the order of these two branches hides
    // no request.
    if (!layoutPath.empty())
        return Locate(o, layoutPath, int32_t(sources), location, path, truthPath, quiet);
    if (append >= 0) {
        if (o.Flavour != 2)
            return Fail("appending works on Toska files only");
        TToskaAppender appender;
        // An existing file keeps the layout in its header, and the layout options apply only when
        // the file is created here.
        const bool opened = FileExists(path) ? appender.Open(path, o, error) : appender.Create(path, o, error);
        if (!opened)
            return Fail(error);
        const auto start = std::chrono::steady_clock::now();
        // Without a rate, 600 sets go out as 256, 256 and 88. An append count of 0 skips the loop.
        for (long long k = 0; k < append;) {
            // Without a rate, sets go out in batches; with one, one at a time on schedule.
            const int32_t count = rate > 0 ? 1 : int32_t(std::min<long long>(append - k, 256));
            // A failure ends the run, but batches appended before it remain in the file and in its
            // set count.
            if (!appender.AppendSets(count, error))
                return Fail(error);
            k += count;
            // No wait follows the last set, so the program ends as soon as it is written.
            if (rate > 0 && k < append) {
                // The due time is counted from the start and not from the previous set, so the
                // time spent writing does not add up: at 200 sets per second, set 50 is followed
                // by a wait until 0.25 s. If writing falls behind, sleep_until returns at once and
                // the loop catches up.
                const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(double(k) / rate));
                std::this_thread::sleep_until(due);
            }
        }
        // SetCount covers the whole file, including the sets it held before this run.
        if (!quiet)
            std::fprintf(stderr, "%s: %s now holds %d sets\n", ProgramName.c_str(), path.c_str(),
                         appender.SetCount());
        return 0;
    }

    // -1 differs from every percentage, so 0% is drawn too, and it tells afterwards whether a
    // progress line was drawn at all.
    int lastPercent = -1;
    auto progress = [&](int32_t done, int32_t total) {
        // Widened to 64 bits because done * 100 would overflow 32 bits from 21474837 sets on. A
        // total of 0 counts as complete and avoids the division.
        const int percent = total ? int(int64_t(done) * 100 / total) : 100;
        // Redraws only when the whole percentage changes, however often the callback runs. The
        // carriage return overwrites the same line, which suits a terminal but would clutter a
        // log, hence the isatty test on stderr.
        if (!quiet && percent != lastPercent && isatty(2)) {
            std::fprintf(stderr, "\r%s: %d%%", ProgramName.c_str(), percent);
            lastPercent = percent;
        }
    };
    if (!GenerateFile(path, o, error, progress))
        return Fail(error);
    if (!quiet) {
        // Ends the progress line, which has no newline of its own, so the summary starts on a
        // fresh one.
        if (lastPercent >= 0)
            std::fputc('\n', stderr);
        std::fprintf(stderr, "%s: wrote %d %s sets of %d samples to %s\n", ProgramName.c_str(), o.Sets,
                     o.Flavour == 1 ? "Mira" : "Toska", o.SamplesPerSet, path.c_str());
    }
    return 0;
}
