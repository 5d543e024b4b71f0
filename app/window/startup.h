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
    std::string Error;   // why the arguments cannot be used; empty when they can
};

// Reads the arguments after the program name: --help (-h), --version (-v), --features FILE.trf,
// at most one transient data file, and "--" after which every argument is a file name.
TProgramArguments ParseProgramArguments(const std::vector<std::string> &args);

// The text of kelpfeat --help.
std::string ProgramUsage();
