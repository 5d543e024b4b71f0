#pragma once
// The commands of kelpfeat-cli. Each cmd_*.cpp registers one command with a static
// TCommandRegistration; main() dispatches on the first argument.
#include <string>
#include <vector>

struct TCommand {
    std::string name;     // first argument that selects it, e.g. "info"
    std::string synopsis; // one line for the overview of --help, e.g. "info FILE.tra"
    std::string summary;  // what it does, one line
    // Runs the command with the arguments after its name; returns the process exit status.
    int (*run)(const std::vector<std::string> &args);
};

class TCommandRegistration {
public:
    explicit TCommandRegistration(TCommand command);
};

const std::vector<TCommand> &RegisteredCommands();
