// kelpfeat-cli dump: the ASCII text of one set, as the waveform window copies it.
#include "cli/command.h"
#include "trfile/tropen.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

namespace {
// Prints one set of a transient data file as text on standard output. RunDump first reduces the
// arguments to a path and a set number, then opens the file and gathers the file block, the set
// block and the samples as three lists of lines. Printing starts after that, so a failure in one
// of the two header blocks leaves standard output empty. The registration object at the end ties
// the command name to RunDump.
const char *const Usage =
    "Usage: kelpfeat-cli dump FILE.tra --set N\n"
    "\n"
    "Writes the text of set N (1 ... number of sets) of a transient data file to standard\n"
    "output: the [FILEINFO] block, the [SETINFO] block and the samples in millivolts from [DATA]\n"
    "to [ENDDATA].\n"
    "\n"
    "Exit status: 0 on success, 1 when the file or the set cannot be read, 2 on wrong arguments.\n";

void PrintLines(const TStringList &lines)
{
    for (const auto &line : lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
}

// Prefers the reader's own error text and takes the fallback when that is empty. The result is the
// exit status, so callers can return it directly.
int Failure(const TTRBasicFile &reader, const std::string &fallback)
{
    std::string text = reader.GetErrorText();
    std::fprintf(stderr, "%s\n", (text.empty() ? fallback : text).c_str());
    return 1;
}

int RunDump(const std::vector<std::string> &args)
{
    std::string path;
    int32_t set = 0;
    bool haveSet = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--set" && i + 1 < args.size()) {
            const std::string &value = args[++i];
            const auto result = std::from_chars(value.data(), value.data() + value.size(), set);
            // The end pointer is checked because from_chars stops at the first foreign character:
            // "3x" yields 3 and leaves "x". A value such as -1 passes here and is refused by the
            // range check below, with status 1.
            if (result.ec != std::errc() || result.ptr != value.data() + value.size()) {
                std::fprintf(stderr, "kelpfeat-cli dump: invalid set number '%s'\n", value.c_str());
                return 2;
            }
            haveSet = true;
            continue;
        }
        // A second path, an unknown option and a final --set without its value end here.
        if (!path.empty() || (arg.size() > 1 && arg[0] == '-')) {
            std::fputs(Usage, stderr);
            return 2;
        }
        path = arg;
    }
    if (path.empty() || !haveSet) {
        std::fputs(Usage, stderr);
        return 2;
    }
    bool exists = false;
    auto reader = OpenTransientFile(path, exists);
    if (!reader) {
        std::fprintf(stderr, "%s\n", (path + (exists ? " is not a valid transient data file." : " not found.")).c_str());
        return 1;
    }
    TStringList fileInfo, setInfo, data;
    if (!reader->FileInfoToStrings(fileInfo))
        return Failure(*reader, path + " is not a valid transient data file.");
    if (set < 1 || set > reader->SetCount()) {
        std::fprintf(stderr, "Set %d is not in %s, which holds sets 1 to %d.\n", set, path.c_str(),
                     reader->SetCount());
        return 1;
    }
    if (!reader->SetInfoToStrings(set, setInfo))
        return Failure(*reader, "Set " + std::to_string(set) + " cannot be read.");
    // The outcome is held back until after printing, so that the lines gathered before a read
    // error still reach the output.
    const bool complete = reader->SetDataToStrings(set, data);
    PrintLines(fileInfo);
    PrintLines(setInfo);
    PrintLines(data);
    // Flushed first so that the text goes out before a message on standard error.
    std::fflush(stdout);
    if (!complete)
        return Failure(*reader, "Set " + std::to_string(set) + " cannot be read to its end.");
    return 0;
}

TCommandRegistration registration({"dump", "dump FILE.tra --set N", "the text of one set, [FILEINFO] to [ENDDATA]",
                                   RunDump});
} // namespace
