// orvane-acqsim: stands in for the acquisition's message scheduler and for an acquisition that
// writes a Toska file, so the acquisition link can be tried and tested without either.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "acqlink/inifile.h"
#include "acqlink/wintransport.h"
#include "kelpfeat_version.h"
#include "tools/acqsim/simulator.h"

namespace {

const char *const Usage = R"(Usage: orvane-acqsim [OPTIONS]
Plays the acquisition's message scheduler and an acquisition that writes a Toska transient data
file. Clients register with it as with the real scheduler; it notifies them when the file is
created, while sets are appended (running, with the set count), and when the acquisition is
suspended, resumed or restarted. The file's name is published in orvane.ini
($XDG_CONFIG_HOME/Orvane/orvane.ini), key TRAFile of section MessageCommunication.

Options:
  --script TEXT            commands to run first, separated by ';' or new lines
  --script-file FILE       commands to run first, read from FILE
  --no-stdin               do not read commands from standard input
  --scheduler-version HEX  protocol version the scheduler announces (default 0102)
  --samples N              samples per set of a created file (default 2048)
  --signal KIND            burst, tones, noise, exact-bin, zero, clip or mixed (default mixed)
  --seed S                 random seed of the sets (default 1)
  --timeout MS             how long a notification waits for a client (default 3000)
  --help                   this text
  --version                the program's version

After the script, commands are read from standard input; the program ends with "quit", or
when the script is done and standard input is closed. It ends with status 1 if a command failed.

)";

// Succeeds only if strtoll uses up the whole text and the result lies in low ... high. On failure
// value is left alone, so a caller's default survives. In base 16, "0102" gives 258, while "01zz"
// is refused because end stops at the first z.
bool ParseLong(const char *text, int base, long long low, long long high, long long &value)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number look bad.
    errno = 0;
    const long long v = std::strtoll(text, &end, base);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Returns the exit status for a wrong command line, so main can report and leave in one statement.
// It differs from the 1 that stands for a failed command.
int Usage2(const std::string &text)
{
    std::fprintf(stderr, "orvane-acqsim: %s\nTry 'orvane-acqsim --help'.\n", text.c_str());
    return 2;
}

} // namespace

// Options are parsed first, then the simulator window is opened, then the signal and input
// notifiers are set up. No command runs before application.exec(), because Enqueue and EndOfInput
// only schedule work for the event loop.
int main(int argc, char **argv)
{
    std::string script;
    bool readStdin = true;
    long long version = MessagerVersion;
    TGeneratorOptions options;
    options.Flavour = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options without a value must be tested above the !hasValue branch; below it, argv[++i]
        // may rely on a next argument being there.
        const bool hasValue = i + 1 < argc;
        long long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            std::fputs(TSimulator::UsageText(), stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("orvane-acqsim %s\n", KELPFEAT_VERSION);
            return 0;
        } else if (arg == "--no-stdin") {
            readStdin = false;
        } else if (!hasValue) {
            return Usage2("unknown option or missing value: " + arg);
        } else if (arg == "--script") {
            // Several --script and --script-file options add up in the order given. The added
            // newline keeps the last command of one from running into the first of the next.
            script += std::string(argv[++i]) + "\n";
        } else if (arg == "--script-file") {
            std::ifstream in(argv[++i]);
            if (!in)
                return Usage2(std::string("cannot read ") + argv[i]);
            std::stringstream text;
            text << in.rdbuf();
            script += text.str() + "\n";
        } else if (arg == "--scheduler-version") {
            // The upper bound 0xFFFF is what makes the later casts of version to 16 bits lossless.
            if (!ParseLong(argv[++i], 16, 0, 0xFFFF, version))
                return Usage2("--scheduler-version expects a 16-bit hexadecimal number such as 0102");
        } else if (arg == "--samples") {
            if (!ParseLong(argv[++i], 10, 1, 1 << 20, number))
                return Usage2("--samples expects 1 ... 1048576");
            options.SamplesPerSet = static_cast<int32_t>(number);
        } else if (arg == "--signal") {
            if (!ParseSignalKind(argv[++i], options.Signal))
                return Usage2(std::string("unknown signal kind ") + argv[i]);
        } else if (arg == "--seed") {
            if (!ParseLong(argv[++i], 10, 0, INT64_MAX, number))
                return Usage2("--seed expects a number");
            options.Seed = static_cast<uint64_t>(number);
        } else if (arg == "--timeout") {
            if (!ParseLong(argv[++i], 10, 1, 600000, number))
                return Usage2("--timeout expects 1 ... 600000 ms");
            wintransport::SetSendTimeout(std::chrono::milliseconds(number));
        } else {
            return Usage2("unknown option " + arg);
        }
    }
    // Checked after the loop, when the sample count is final, so that the trigger stays inside the
    // set. With --samples 100, a pre-trigger of 100 or more becomes 25; with --samples 1 it
    // becomes 0.
    if (options.PreTrigger >= options.SamplesPerSet)
        options.PreTrigger = options.SamplesPerSet / 4;

    // Ctrl-C and kill end the program cleanly, so the scheduler window does not stay behind.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // A signalfd only receives signals that are blocked; unblocked, their default action would end
    // the process before any cleanup. Blocking comes before Qt starts so that threads created
    // later inherit the mask.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);

    QCoreApplication application(argc, argv);
    SetApplicationTitle("Orvane Message Scheduler");
    // Declared before the simulator, whose finished callback writes to it by reference.
    int status = 0;
    TSimulator simulator(
        static_cast<std::uint16_t>(version), options,
        [](const std::string &line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        },
        [&status](int result) {
            status = result;
            QCoreApplication::exit(result);
        });
    // WindowDirectory is called here only for the error text it may give; the message goes without
    // a reason if that stays empty.
    if (!simulator.Valid()) {
        std::string error;
        wintransport::WindowDirectory(&error);
        std::fprintf(stderr, "orvane-acqsim: cannot open the scheduler window%s%s\n", error.empty() ? "" : ": ",
                     error.c_str());
        return 1;
    }
    // Printed only once the window exists, and flushed because stdout to a pipe or file is block
    // buffered. A program that started this one can wait for the line before it registers.
    std::fprintf(stdout, "ready %lld version %s ini %s\n", static_cast<long long>(simulator.Handle()),
                 VersionText(static_cast<std::uint16_t>(version)).c_str(), OrvaneIniPath().c_str());
    std::fflush(stdout);

    QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        // Empties the descriptor, which would otherwise stay readable and activate the notifier
        // again. The loop ends because the descriptor is non-blocking and read fails once nothing
        // is left.
        while (::read(signalFd, &info, sizeof(info)) > 0) {
        }
        // 130 is the shell's 128 + 2 for SIGINT; SIGTERM and SIGHUP end with the same status.
        status = 130;
        QCoreApplication::exit(status);
    });

    std::string pending; // a line of standard input not yet complete
    std::unique_ptr<QSocketNotifier> input;
    if (readStdin) {
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            // Nothing was lost; the notifier fires again when there is data.
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                return;
            if (n <= 0) {
                // A descriptor at end of file stays readable, so an enabled notifier would fire
                // without pause while the queued commands are still running.
                input->setEnabled(false);
                // A last line without a newline still counts as a command.
                if (!pending.empty())
                    simulator.Enqueue(pending);
                simulator.EndOfInput();
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            // Only whole lines are handed on, since a read may end in the middle of a command.
            // From "run 5\nwa" the simulator gets "run 5\n", and "wa" waits for the next read.
            const auto last = pending.rfind('\n');
            if (last != std::string::npos) {
                simulator.Enqueue(pending.substr(0, last + 1));
                pending.erase(0, last + 1);
            }
        });
    }
    // Queued before the event loop can read any standard input, so the script's commands come
    // first.
    if (!script.empty())
        simulator.Enqueue(script);
    // Without standard input no notifier will report the end, so it is declared here; the program
    // then ends when the script is done, or at once if there is none.
    if (!readStdin)
        simulator.EndOfInput();
    const int result = application.exec();
    ::close(signalFd);
    return result != 0 ? result : status;
}
