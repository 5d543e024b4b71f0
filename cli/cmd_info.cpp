// kelpfeat-cli info: what a transient data file holds, from its header and its first and last set.
#include "cli/command.h"
#include "trfile/tropen.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
const char *const Usage =
    "Usage: kelpfeat-cli info FILE.tra\n"
    "\n"
    "Shows the flavour of a transient data file, its number of sets, samples per set, page size,\n"
    "sample rate and time base, and the TR index and time of its first and last set.\n"
    "\n"
    "Exit status: 0 on success, 1 when the file cannot be read, 2 on wrong arguments.\n";

class TStderrNotifier : public TNotifier {
public:
    void ShowMessage(const std::string &text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// "TR index 7, time   0  0:00:01 500.0000", or the reader's error when the set cannot be read.
bool DescribeSet(TTRBasicFile &reader, int32_t n, std::string &text)
{
    // TRIndex() and TimeText() take no set number and speak of the set read last, so they may be
    // asked only after this call succeeded for n.
    if (!reader.ReadSetHeader(n)) {
        // On failure text carries the error, with a sentence of our own when the reader has none,
        // so RunInfo never prints an empty message.
        text = reader.GetErrorText();
        if (text.empty())
            text = "Set " + std::to_string(n) + " cannot be read.";
        return false;
    }
    text = "TR index " + std::to_string(reader.TRIndex()) + ", time " + reader.TimeText();
    return true;
}

// Checks the arguments, opens the file, prints the header's values, then reads the first and last
// set. Exit codes are 0, 1 for a file or set that cannot be read and 2 for wrong arguments.
int RunInfo(const std::vector<std::string> &args)
{
    std::string path;
    for (const auto &arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // A second file name and any option but help end alike; a lone "-" counts as a file name.
        if (!path.empty() || (arg.size() > 1 && arg[0] == '-')) {
            std::fputs(Usage, stderr);
            return 2;
        }
        path = arg;
    }
    if (path.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Filled in by OpenTransientFile, so that a missing file and one of another format get
    // different messages.
    bool exists = false;
    auto reader = OpenTransientFile(path, exists);
    if (!reader) {
        TStderrNotifier notifier;
        notifier.ShowMessage(path + (exists ? " is not a valid transient data file." : " not found."));
        return 1;
    }
    const char *flavour = reader->FileKind() == 1 ? "Mira" : reader->FileKind() == 2 ? "Toska" : "unknown";
    std::printf("File: %s\n", path.c_str());
    std::printf("Flavour: %s\n", flavour);
    std::printf("Sets: %d\n", reader->SetCount());
    std::printf("Samples per set: %d\n", reader->SamplesPerSet());
    std::printf("Page size: %d bytes\n", reader->PageSize());
    std::printf("Sample rate: %d Hz\n", reader->SampleRate());
    std::printf("Time base: %d Hz\n", reader->TimeBase());
    const int32_t count = reader->SetCount();
    // Sets are numbered from 1, so with a count below 1 there is none to read; such a file still
    // ends with 0.
    if (count < 1) {
        std::printf("First set: none\nLast set: none\n");
        return 0;
    }
    std::string first, last;
    // Both sets are read even when the first fails, so the report keeps its two lines. With a
    // single set both describe set 1.
    const bool firstOk = DescribeSet(*reader, 1, first);
    const bool lastOk = DescribeSet(*reader, count, last);
    std::printf("First set: %s\n", firstOk ? first.c_str() : "unreadable");
    std::printf("Last set: %s\n", lastOk ? last.c_str() : "unreadable");
    if (!firstOk || !lastOk) {
        // One message is enough: the first set's error goes before the last's.
        std::fprintf(stderr, "%s\n", (!firstOk ? first : last).c_str());
        return 1;
    }
    return 0;
}

TCommandRegistration registration({"info", "info FILE.tra", "flavour, sets and rates of a transient data file",
                                   RunInfo});
} // namespace
