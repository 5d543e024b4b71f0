#pragma once
// Start-up chores of the GUI program and the texts that name it. No widgets here, so that the
// clean-up and the caption can be tested without a display.
#include <string>
#include <vector>

// The application title: the caption's first part and the name of the program's settings section.
inline constexpr const char *KelpfeatApplicationTitle = "Orvane TR-Kelpfeat";

// The folder of our temporary files: $XDG_CACHE_HOME/Orvane/tmp, ~/.cache/Orvane/tmp when the
// variable is unset or not absolute (the XDG rule for relative values).
std::string TemporaryFolder();

// Deletes the files "~*.tmp" that an earlier session left in folder. Only regular files are
// touched: symbolic links, folders, sockets and hidden entries are skipped, so a link planted in
// the folder can never make us delete something elsewhere. Files that cannot be deleted stay.
// Returns the number of files deleted; a missing folder is not an error.
int RemoveTemporaryFiles(const std::string &folder);

// "<major>.<minor:02>.<patch:02>": up to four digits, a point and two two-digit numbers. Values
// outside that shape are clamped so that the caption never shows a malformed release.
std::string ReleaseText(int major, int minor, int patch);

// The release text of this build, from the project's version.
std::string BuildReleaseText();

// The main window's caption: application title, " R" and the release text.
std::string MainCaption(const std::string &applicationTitle);

// What the command line of kelpfeat asks for, once Qt has taken its own options out.
struct TProgramArguments {
    bool Help = false;
    bool Version = false;
    std::string TRAFile; // the transient data file to choose at start; empty when none is named
    bool Features = false;    // --features FILE.trf: only the "Features" window of that file
    std::string FeatureFile;  // the feature file named after --features
    bool Location = false;    // --location FILE.tra: only the "Location" window of that file
    std::string LayoutFile;   // --layout LAYOUT.json with it
    std::string Error;   // why the arguments cannot be used; empty when they can
};

// Reads the arguments after the program name: --help (-h), --version (-v), --features FILE.trf,
// --location [--layout LAYOUT.json],
// at most one transient data file, and "--" after which every argument is a file name.
TProgramArguments ParseProgramArguments(const std::vector<std::string> &args);

// The text of kelpfeat --help.
std::string ProgramUsage();

// What decides whether the window can be shown: the display variables and the platform Qt is told
// to use (QT_QPA_PLATFORM). Empty means unset.
struct TDisplayEnvironment {
    std::string Display;        // DISPLAY
    std::string WaylandDisplay; // WAYLAND_DISPLAY
    std::string WaylandSocket;  // WAYLAND_SOCKET, a socket a compositor handed down
    std::string Platform;       // QT_QPA_PLATFORM
};

// The display variables of this process.
TDisplayEnvironment ProcessDisplayEnvironment();

// Whether Qt can be started with these arguments (all of them, Qt's options included) in this
// environment without a display it could not open. Qt aborts on a missing display, so the program
// asks first: true when a platform that needs no display is chosen (offscreen, vnc, ...), when the
// chosen or default platform finds its display variable, or when the platform is one we do not
// know (Qt then judges it itself).
bool DisplayAvailable(const std::vector<std::string> &args, const TDisplayEnvironment &environment);

// The one line kelpfeat writes when there is no display at all.
std::string NoDisplayMessage();

// The one line kelpfeat writes when Qt could not start its platform on the display given.
std::string DisplayFailedMessage(const std::string &display);
