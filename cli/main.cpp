// kelpfeat-cli: the headless front of the system.
#include "cli/command.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kelpfeat_version.h"

namespace {
std::vector<TCommand> &commands()
{
    // Built on first use, because registrations run while the globals of other source files are
    // being initialised, in an order C++ leaves open; a plain global could still be unconstructed
    // at that point.
    static std::vector<TCommand> list;
    return list;
}

void printUsage(std::FILE *out)
{
    std::fprintf(out, "Usage: kelpfeat-cli COMMAND [ARGUMENTS...]\n\nCommands:\n");
    // Sorts a copy, so the registry stays untouched. Its own order follows static initialisation
    // across source files and would make the help text depend on the build.
    std::vector<TCommand> sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](const TCommand &a, const TCommand &b) { return a.name < b.name; });
    for (const auto &c : sorted)
        std::fprintf(out, "  %-40s %s\n", c.synopsis.c_str(), c.summary.c_str());
    std::fprintf(out, "\n'kelpfeat-cli COMMAND --help' describes one command.\n");
}
} // namespace

TCommandRegistration::TCommandRegistration(TCommand command) { commands().push_back(std::move(command)); }

const std::vector<TCommand> &RegisteredCommands() { return commands(); }

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(stderr);
        return 2;
    }
    const std::string &first = args.front();
    if (first == "--help" || first == "-h" || first == "help") {
        printUsage(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("kelpfeat-cli %s\n", KELPFEAT_VERSION);
        return 0;
    }
    for (const auto &c : commands()) {
        // The first match wins, so of two commands with one name the earlier registered runs.
        // "info a.tra" passes on only {"a.tra"}.
        if (c.name == first)
            return c.run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    std::fprintf(stderr, "kelpfeat-cli: unknown command '%s'\n", first.c_str());
    printUsage(stderr);
    return 2;
}
