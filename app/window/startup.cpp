/*
 * Clears leftover temporary files, turns command-line arguments into a checked request, decides
 * whether a window can be shown, and builds the version and message texts. The functions share no
 * state; TemporaryFolder and ProcessDisplayEnvironment read the process environment, while the
 * rest of the input comes in as parameters. DisplayAvailable takes the structure that
 * ProcessDisplayEnvironment fills, so its decision can also be tested with made-up values.
 * Problems come back as return values: a count, an Error text or a bool.
 */
#include "app/window/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "kelpfeat_version.h"

namespace fs = std::filesystem;

// Only composes the path and does not create the folder. With HOME=/home/ann and no usable
// XDG_CACHE_HOME it gives /home/ann/.cache/Orvane/tmp; with HOME unset or empty as well,
// /tmp/.cache/Orvane/tmp.
std::string TemporaryFolder()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char *home = std::getenv("HOME");
        base = fs::path(home != nullptr && home[0] != '\0' ? home : "/tmp") / ".cache";
    }
    return (base / "Orvane" / "tmp").string();
}

namespace {
bool IsTemporaryName(const std::string &name)
{
    const std::string suffix = ".tmp";
    // The length test must come first: sizes are unsigned, so for a shorter name the start
    // position would wrap round and compare would throw. The shortest match is "~.tmp".
    return name.size() >= 1 + suffix.size() && name.front() == '~'
        && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

int RemoveTemporaryFiles(const std::string &folder)
{
    std::error_code error;
    // With an error_code a missing or unreadable folder is reported in error instead of by an
    // exception.
    fs::directory_iterator it(folder, error);
    if (error)
        return 0;
    int removed = 0;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::path &path = it->path();
        if (!IsTemporaryName(path.filename().string()))
            continue;
        // symlink_status: judge the entry itself, never what a link points to.
        std::error_code statusError;
        if (!fs::is_regular_file(fs::symlink_status(path, statusError)) || statusError)
            continue;
        std::error_code removeError;
        // remove returns false without an error when the file is already gone, so the count holds
        // only what this call deleted.
        if (fs::remove(path, removeError) && !removeError)
            ++removed;
    }
    return removed;
}

std::string ReleaseText(int major, int minor, int patch)
{
    char text[32];
    // 1, 5, 12 gives "1.05.12" and 12345, -3, 100 gives "9999.00.99". The clamping limits the text
    // to ten characters, well inside the buffer.
    std::snprintf(text, sizeof text, "%d.%02d.%02d", std::clamp(major, 0, 9999), std::clamp(minor, 0, 99),
                  std::clamp(patch, 0, 99));
    return text;
}

std::string BuildReleaseText()
{
    return ReleaseText(KELPFEAT_VERSION_MAJOR, KELPFEAT_VERSION_MINOR, KELPFEAT_VERSION_PATCH);
}

std::string MainCaption(const std::string &applicationTitle)
{
    return applicationTitle + " R" + BuildReleaseText();
}

// Reads the arguments in one pass, then checks the combinations that need the whole line. Error
// keeps the first problem found, because it is set only while still empty. Parsing goes on after a
// problem, so other fields may be filled even when Error is set.
TProgramArguments ParseProgramArguments(const std::vector<std::string> &args)
{
    TProgramArguments result;
    bool options = true;
    bool featureFileNext = false;
    bool layoutFileNext = false;
    for (const std::string &arg : args) {
        // A pending file name is taken before options are looked at, so "--features --help" sets
        // FeatureFile to "--help" and leaves Help false.
        if (layoutFileNext) {
            layoutFileNext = false;
            if (arg.empty() && result.Error.empty())
                result.Error = "the layout file name is empty";
            result.LayoutFile = arg;
        } else if (featureFileNext) {
            featureFileNext = false;
            if (arg.empty() && result.Error.empty())
                result.Error = "the file name is empty";
            result.FeatureFile = arg;
        } else if (options && arg == "--features") {
            result.Features = true;
            featureFileNext = true;
        } else if (options && arg == "--location") {
            result.Location = true;
        } else if (options && arg == "--layout") {
            layoutFileNext = true;
        } else if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            result.Help = true;
        } else if (options && (arg == "--version" || arg == "-v")) {
            result.Version = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not get here: the length test lets it pass on as a file name.
            if (result.Error.empty())
                result.Error = "unknown option '" + arg + "'";
        } else if (!result.TRAFile.empty()) {
            if (result.Error.empty())
                result.Error = "only one transient data file can be named";
        } else if (arg.empty()) {
            if (result.Error.empty())
                result.Error = "the file name is empty";
        } else {
            result.TRAFile = arg;
        }
    }
    // A flag still set here means that the line ended right after its option.
    if (featureFileNext && result.Error.empty())
        result.Error = "--features needs a feature file (.trf)";
    if (layoutFileNext && result.Error.empty())
        result.Error = "--layout needs a sensor layout file (.json)";
    if (!result.LayoutFile.empty() && !result.Location && result.Error.empty())
        result.Error = "--layout belongs to --location";
    // The order of these checks decides the message: "--location --features a.trf" reports the
    // missing data file, not the clash of the two options.
    if (result.Location && result.TRAFile.empty() && result.Error.empty())
        result.Error = "--location needs a transient data file (.tra)";
    if (result.Location && result.Features && result.Error.empty())
        result.Error = "--location and --features each open a window on its own; name one of them";
    if (result.Features && !result.TRAFile.empty() && result.Error.empty())
        result.Error = "--features shows a feature file on its own; name no transient data file with it";
    return result;
}

std::string ProgramUsage()
{
    return "Usage: kelpfeat [OPTIONS] [FILE.tra]\n"
           "       kelpfeat --features FILE.trf\n"
           "       kelpfeat --location FILE.tra [--layout LAYOUT.json]\n"
           "Opens the main window of Orvane TR-Kelpfeat: choose a transient data file, set the window\n"
           "of samples and press Start to write the median and peak frequency of every set to a\n"
           "feature file (.trf) beside it.\n"
           "\n"
           "  FILE.tra       choose this transient data file at start, as Browse would\n"
           "  --features FILE.trf\n"
           "                 plot the median and peak frequency of a feature file, following it\n"
           "                 while it grows\n"
           "  --location FILE.tra [--layout LAYOUT.json]\n"
           "                 locate the events of a transient data file on a sensor layout (by\n"
           "                 default the one kept from the last time) and show them, following the\n"
           "                 file while it grows\n"
           "  -h, --help     this text\n"
           "  -v, --version  the program's version\n"
           "\n"
           "Qt's own options (-platform, -style, ...) are accepted too. The same run without a window:\n"
           "kelpfeat-cli extract FILE.tra.\n";
}

TDisplayEnvironment ProcessDisplayEnvironment()
{
    const auto get = [](const char *name) {
        const char *value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    // The values are matched to the members of TDisplayEnvironment by position. All four are
    // strings, so a changed order would still compile and mix them up.
    return {get("DISPLAY"), get("WAYLAND_DISPLAY"), get("WAYLAND_SOCKET"), get("QT_QPA_PLATFORM")};
}

namespace {
// Qt's platform plugins that draw without a display server.
bool IsHeadlessPlatform(const std::string &name)
{
    static const char *const headless[] = {"offscreen", "minimal", "minimalegl", "vnc",
                                           "linuxfb",   "eglfs",   "vkkhrdisplay"};
    return std::any_of(std::begin(headless), std::end(headless), [&](const char *h) { return name == h; });
}

bool PlatformUsable(const std::string &name, const std::string &display, const TDisplayEnvironment &environment)
{
    if (name == "xcb")
        return !display.empty();
    // A prefix match, so that variants such as "wayland-egl" count too.
    if (name.rfind("wayland", 0) == 0)
        return !environment.WaylandDisplay.empty() || !environment.WaylandSocket.empty();
    // Headless ones need nothing; unknown ones are Qt's to judge.
    return true;
}
} // namespace

bool DisplayAvailable(const std::vector<std::string> &args, const TDisplayEnvironment &environment)
{
    // Qt reads its options with one dash or two; the last one given wins.
    std::string platform = environment.Platform;
    std::string display = environment.Display;
    // The bound leaves room for the value read by args[++i], so "-platform" as the last argument
    // is ignored. The extra step also keeps that value from being read as an option itself.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--")
            break;
        const std::string option = args[i].rfind("--", 0) == 0 ? args[i].substr(1) : args[i];
        if (option == "-platform")
            platform = args[++i];
        else if (option == "-display")
            display = args[++i];
    }
    if (platform.empty())
        return !display.empty() || !environment.WaylandDisplay.empty() || !environment.WaylandSocket.empty();
    // "wayland;xcb" names fall-backs in order; "vnc:size=800x600" adds the plugin's own options.
    std::size_t start = 0;
    // For "wayland;xcb" the first pass takes "wayland" and moves start to 8, the second takes
    // "xcb" and moves it to 12, past the size of 11, which ends the loop. One usable entry is
    // enough; empty entries are skipped, so ";" alone gives false.
    while (start <= platform.size()) {
        const std::size_t end = std::min(platform.find(';', start), platform.size());
        const std::string entry = platform.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        if (!name.empty() && (IsHeadlessPlatform(name) || PlatformUsable(name, display, environment)))
            return true;
        start = end + 1;
    }
    return false;
}

std::string NoDisplayMessage()
{
    return "kelpfeat: the window needs a display and none is set (DISPLAY, WAYLAND_DISPLAY); "
           "without one, use kelpfeat-cli (see kelpfeat-cli --help).\n";
}

std::string DisplayFailedMessage(const std::string &display)
{
    // An empty name would show as a bare pair of quotes, so the wording changes instead.
    const std::string where = display.empty() ? std::string("this display") : "the display \"" + display + "\"";
    return "kelpfeat: cannot show the window on " + where +
           " (Qt could not start its platform plugin); without a display, use kelpfeat-cli (see kelpfeat-cli --help).\n";
}
