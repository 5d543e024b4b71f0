/*
 * Runs text commands one at a time, each of which writes the data file, publishes a file name,
 * sends messages to clients or waits. Enqueue fills the queue, RunNext takes commands from it, and
 * Execute either completes one at once or leaves a timer to call Done later; FBusy holds the queue
 * back in between. Clients come in from the other side, through the scheduler window, which passes
 * their requests to the simulator. They may do so while a message is being sent, so the sending
 * loops go over copies of the client lists. When the queue is empty and input has ended, the
 * finished callback gets the exit status.
 */
#include "tools/acqsim/simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "acqlink/inifile.h"
#include "acqlink/receiver.h"
#include "acqlink/wintransport.h"

namespace {

const char *MessageName(std::uint32_t msg)
{
    switch (msg) {
    case msCreatingFile: return "creating-file";
    case msRestarted: return "restarted";
    case msResumed: return "resumed";
    case msSuspended: return "suspended";
    case msRunning: return "running";
    case msAlive: return "alive";
    case msReconnect: return "reconnect";
    case msDisconnect: return "disconnect";
    default: return "message";
    }
}

// Takes whole decimal numbers only: "12x" and an empty text are refused. value is written on
// success alone, which lets callers preset a default for an optional argument.
bool ParseNumber(const std::string &text, long long low, long long high, long long &value)
{
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Splits at white space, without any quoting, so a file name with a blank becomes two words. A
// blank line gives an empty list, which must be checked before words[0] is used.
std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

const char *StateName(TSimulator::TState state)
{
    switch (state) {
    case TSimulator::TState::Idle: return "idle";
    case TSimulator::TState::Creating: return "creating";
    case TSimulator::TState::Running: return "running";
    case TSimulator::TState::Suspended: return "suspended";
    }
    return "?";
}

} // namespace

// ---------------------------------------------------------------------------------------------

TSchedulerWindow::TSchedulerWindow(TSimulator &owner, std::uint16_t version) : FOwner(owner)
{
    SetWinID(1);
    Window().SetProperty("OrvaneVersionID", version);
}

// For registering and unregistering, wparam is the client's window handle; for a state request it
// is a kind that is only reported. A refused client gets 0 instead of msAck. Everything else goes
// to the base class.
std::optional<std::int64_t> TSchedulerWindow::HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    switch (msg) {
    case msRegister:
        return FOwner.Register(wparam) ? msAck : 0;
    case msUnregister:
        return FOwner.Unregister(wparam) ? msAck : 0;
    case msRequestState:
        FOwner.StateRequested(wparam);
        return msAck;
    default:
        return TMessager::HandleMessage(msg, wparam, lparam);
    }
}

// ---------------------------------------------------------------------------------------------

const char *TSimulator::UsageText()
{
    return R"(Commands (one per line, or separated by ';' in a script):
  create FILE.tra        create an empty Toska file, publish it in orvane.ini, notify creating-file
  run N [RATE]           append N sets at RATE sets per second (default 1000; 0: at once),
                         notifying running with the set count as they come
  suspend                notify suspended
  resume                 notify resumed
  restart                empty the file (the same sets will come again), notify restarted
  close                  stop writing the file (it stays published)
  publish FILE|none      publish another file name, or none
  alive                  send alive to every registered client
  disconnect             tell every registered client to disconnect
  reconnect              ask every known client that is not registered to reconnect
  send MSG [PARAM]       send message number MSG with second parameter PARAM to every client
  waitclients N [MS]     wait until N clients are registered (at most MS ms, default 10000)
  wait MS                pause
  state                  report the state, the set count and the clients
  quit                   end
Reports go to standard output, one line each: "ready", "registered", "unregistered",
"state-request", "notified", "ok <command>", "error: <text>".
)";
}

TSimulator::TSimulator(std::uint16_t version, const TGeneratorOptions &options,
                       std::function<void(const std::string &)> output, std::function<void(int)> finished)
    : FOptions(options), FOutput(std::move(output)), FFinished(std::move(finished))
{
    FWindow = std::make_unique<TSchedulerWindow>(*this, version);
    // One timer drives both run and waitclients. At the default 1000 sets per second, a tick of 50
    // ms appends about 50 sets.
    FTimer.setInterval(50);
    connect(&FTimer, &QTimer::timeout, this, [this] { RunTick(); });
}

TSimulator::~TSimulator() = default;

bool TSimulator::Valid() const { return FWindow->Handle() != 0; }

TWindowHandle TSimulator::Handle() const { return FWindow->Handle(); }

// Cuts the text at newlines and semicolons and drops blank pieces and those starting with '#'. A
// semicolon also ends such a comment: "# a; state" still queues "state". The newline added to the
// text flushes the last piece.
void TSimulator::Enqueue(const std::string &text)
{
    std::string line;
    for (char c : text + "\n") {
        if (c == '\n' || c == ';') {
            if (const auto words = Words(line); !words.empty() && words[0][0] != '#')
                FQueue.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Deferred because QCoreApplication::exit has no effect before exec runs, and this may be
    // called earlier. While a command is busy, its Done schedules RunNext instead. Surplus calls
    // are harmless, as RunNext checks its state first.
    if (!FBusy)
        QTimer::singleShot(0, this, [this] { RunNext(); });
}

void TSimulator::EndOfInput()
{
    FEndOfInput = true;
    // Needed even with an empty queue, since RunNext is also where the end is detected.
    if (!FBusy)
        QTimer::singleShot(0, this, [this] { RunNext(); });
}

// Commands that complete at once follow each other in this loop, hence Finish(false). One that
// returns false from Execute leaves FBusy set, which ends the loop until Done schedules another
// call.
void TSimulator::RunNext()
{
    while (!FBusy && !FStopped && !FQueue.empty()) {
        const auto words = Words(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        FCurrentCommand = words[0];
        FCommandFailed = false;
        if (Execute(words))
            Finish(false);
    }
    if (!FBusy && !FStopped && FQueue.empty() && FEndOfInput) {
        // Set before the callback so that a RunNext still scheduled cannot report the end a second
        // time. One failed command anywhere makes the status 1.
        FStopped = true;
        FFinished(FFailures == 0 ? 0 : 1);
    }
}

// The "ok" line is left out after a failure, so each command gives either that or an error. resume
// is true when the command ended outside RunNext's loop and the queue has to be started again.
void TSimulator::Finish(bool resume)
{
    FBusy = false;
    if (!FCommandFailed)
        Say("ok " + FCurrentCommand);
    FCurrentCommand.clear();
    if (resume)
        QTimer::singleShot(0, this, [this] { RunNext(); });
}

void TSimulator::Done() { Finish(true); }

// Only records and reports the failure; it does not end the command. The caller still has to
// return true from Execute or call Done.
void TSimulator::Fail(const std::string &text)
{
    ++FFailures;
    FCommandFailed = true;
    Say("error: " + text);
}

// Returns true when the command is over, failed or not, and false when Done is called for it. The
// argument count is part of each match, so "run" without a number ends up in the unknown command
// branch.
bool TSimulator::Execute(const std::vector<std::string> &words)
{
    const std::string &command = words[0];
    const std::size_t args = words.size() - 1;
    long long number = 0;
    if (command == "create" && args == 1) {
        std::string error;
        FAppender.Close();
        if (!FAppender.Create(words[1], FOptions, error)) {
            Fail(error);
            return true;
        }
        FFile = words[1];
        FState = TState::Creating;
        // The name is in the ini file before clients hear of the new file, so they can look it up
        // while handling the message.
        Publish(FFile);
        Notify(msCreatingFile);
    } else if ((command == "run" && (args == 1 || args == 2))) {
        if (!FAppender.IsOpen()) {
            Fail("run: no file is being written (use create first)");
            return true;
        }
        double rate = 1000;
        if (!ParseNumber(words[1], 0, 1LL << 31, number) ||
            (args == 2 && (!(std::istringstream(words[2]) >> rate) || !std::isfinite(rate) || rate < 0))) {
            Fail("run: expected a set count and a rate in sets per second");
            return true;
        }
        FState = TState::Running;
        // RunTick takes a target of 0 to mean that no run is active, so "run 0" only changes the
        // state and ends here.
        if (number == 0)
            return true;
        FRunTarget = number;
        FRunDone = 0;
        FRunRate = rate;
        FRunStart = std::chrono::steady_clock::now();
        FTimer.start();
        // Called directly so that the first sets do not wait for the timer. With rate 0 the whole
        // run, including Done, happens inside this call; returning false then keeps RunNext from
        // finishing the command twice.
        RunTick();
        return false;
    } else if (command == "suspend" && args == 0) {
        FState = TState::Suspended;
        Notify(msSuspended);
    } else if (command == "resume" && args == 0) {
        FState = TState::Running;
        Notify(msResumed);
    } else if (command == "restart" && args == 0) {
        if (FFile.empty()) {
            Fail("restart: no file was created");
            return true;
        }
        std::string error;
        // The file is created anew under the same name, and the ini entry is left as it is. This
        // works after "close" too, because FFile is kept.
        FAppender.Close();
        if (!FAppender.Create(FFile, FOptions, error)) {
            Fail(error);
            return true;
        }
        FState = TState::Running;
        Notify(msRestarted);
    } else if (command == "close" && args == 0) {
        FAppender.Close();
        FState = TState::Idle;
    } else if (command == "publish" && args == 1) {
        Publish(words[1]);
    } else if ((command == "alive" || command == "disconnect" || command == "reconnect") && args == 0) {
        if (command == "alive") {
            Notify(msAlive);
        } else if (command == "disconnect") {
            Notify(msDisconnect);
        } else {
            // Clients that have left FClients remain in FKnownClients, which is how they can still
            // be reached. The test uses the live FClients, so one that registers again during the
            // loop is skipped.
            for (TWindowHandle client : std::vector<TWindowHandle>(FKnownClients.begin(), FKnownClients.end())) {
                if (std::find(FClients.begin(), FClients.end(), client) != FClients.end())
                    continue;
                const auto answer = wintransport::SendMessage(client, msReconnect, 0, 0);
                Say("notified reconnect " + std::to_string(client) + " " + (answer ? std::to_string(*answer) : "none"));
            }
        }
    } else if (command == "send" && (args == 1 || args == 2)) {
        long long param = 0;
        if (!ParseNumber(words[1], 0, 0xFFFFFFFFLL, number) || (args == 2 && !ParseNumber(words[2], INT64_MIN, INT64_MAX, param))) {
            Fail("send: expected a message number and a parameter");
            return true;
        }
        for (TWindowHandle client : std::vector<TWindowHandle>(FClients)) {
            const auto answer = wintransport::SendMessage(client, static_cast<std::uint32_t>(number), 0, param);
            Say("notified " + std::to_string(number) + " " + std::to_string(client) + " " +
                (answer ? std::to_string(*answer) : "none"));
        }
    } else if (command == "waitclients" && (args == 1 || args == 2)) {
        long long ms = 10000;
        if (!ParseNumber(words[1], 0, 1000, number) || (args == 2 && !ParseNumber(words[2], 0, 86400000, ms))) {
            Fail("waitclients: expected a count and a time in ms");
            return true;
        }
        // A count of 0 is met here as well, so FWaitClients is above 0 whenever a wait is active;
        // RunTick relies on that.
        if (FClients.size() >= static_cast<std::size_t>(number))
            return true;
        FWaitClients = static_cast<std::size_t>(number);
        FWaitDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        FTimer.start();
        return false;
    } else if (command == "wait" && args == 1) {
        if (!ParseNumber(words[1], 0, 86400000, number)) {
            Fail("wait: expected a time in ms");
            return true;
        }
        QTimer::singleShot(std::chrono::milliseconds(number), this, [this] { Done(); });
        return false;
    } else if (command == "state" && args == 0) {
        std::string clients;
        for (TWindowHandle client : FClients)
            clients += " " + std::to_string(client);
        Say(std::string("state ") + StateName(FState) + " sets " + std::to_string(FAppender.IsOpen() ? FAppender.SetCount() : 0) +
            " clients" + clients);
    } else if (command == "quit" && args == 0) {
        // Drops what is still queued and lets RunNext end the program in the usual way, so earlier
        // failures still show in the exit status.
        FQueue.clear();
        FEndOfInput = true;
    } else if (command == "help") {
        Say(UsageText());
    } else {
        Fail("unknown command or wrong arguments: " + command + " (try help)");
        return true;
    }
    return true;
}

// Serves whichever command is waiting on the timer. Commands run one at a time, so a wait for
// clients and a run are not active together.
void TSimulator::RunTick()
{
    if (FWaitClients > 0) {
        if (FClients.size() >= FWaitClients) {
            FWaitClients = 0;
            FTimer.stop();
            Done();
        } else if (std::chrono::steady_clock::now() >= FWaitDeadline) {
            FWaitClients = 0;
            FTimer.stop();
            Fail("waitclients: timed out with " + std::to_string(FClients.size()) + " clients");
            Done();
        }
        return;
    }
    if (FRunTarget <= 0) {
        FTimer.stop();
        return;
    }
    std::int64_t due = FRunTarget;
    if (FRunRate > 0) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FRunStart).count();
        // The number due comes from the time since the start, not from counting ticks, so a late
        // tick catches up. At 1000 sets per second, 0.05 s gives 50 + 1 = 51, capped at the
        // target. The extra 1 makes the first set due immediately.
        due = std::min<std::int64_t>(FRunTarget, static_cast<std::int64_t>(elapsed * FRunRate) + 1);
    }
    // At slow rates many ticks have nothing to add: at 2 per second, 0.4 s still gives 1. No
    // message is sent then.
    if (due > FRunDone) {
        std::string error;
        if (!FAppender.AppendSets(static_cast<std::int32_t>(due - FRunDone), error)) {
            FTimer.stop();
            FRunTarget = 0;
            // Fail has to come before Done, which would otherwise report the command as ok.
            Fail(error);
            Done();
            return;
        }
        FRunDone = due;
        // Clients get the count of the whole file, which after a second run is more than FRunDone.
        Notify(msRunning, FAppender.SetCount());
    }
    if (FRunDone >= FRunTarget) {
        FTimer.stop();
        Say("appended " + std::to_string(FRunDone) + " sets, " + std::to_string(FAppender.SetCount()) + " in the file");
        FRunTarget = 0;
        Done();
    }
}

void TSimulator::Notify(std::uint32_t msg, std::int64_t count)
{
    // A copy: clients register and unregister while they handle what we send.
    for (TWindowHandle client : std::vector<TWindowHandle>(FClients)) {
        const auto answer = wintransport::SendMessage(client, msg, 0, count);
        // Acknowledged running messages are not reported, as they would add a line per client at
        // each step of a run.
        if (msg != msRunning || !answer || *answer != msAck)
            Say(std::string("notified ") + MessageName(msg) + " " + std::to_string(client) + " " +
                (answer ? std::to_string(*answer) : "none"));
        // A missing answer alone is not enough to drop a client, since a slow one may just have
        // exceeded the send timeout. It is dropped only if its window property cannot be read
        // either.
        if (!answer && wintransport::GetWindowProperty(client, "OrvaneWinID") == std::nullopt) {
            // The client's window is gone: the program ended without unregistering.
            FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
            Say("dropped " + std::to_string(client));
        }
    }
}

void TSimulator::Publish(const std::string &name)
{
    std::string value = "<none>";
    if (name != "none" && name != "<none>") {
        value = NormalizeFileName(name);
        if (value.empty())
            value = name; // not there (yet): published as given
    }
    std::string error;
    if (!WriteIniValue(OrvaneIniPath(), "MessageCommunication", "TRAFile", value, &error))
        Fail(error);
    else
        Say("published " + value);
}

bool TSimulator::Register(TWindowHandle client)
{
    if (client <= 0)
        return false;
    // Registering twice succeeds and is reported again, but the client stays in the list once and
    // gets each message once.
    if (std::find(FClients.begin(), FClients.end(), client) == FClients.end())
        FClients.push_back(client);
    FKnownClients.insert(client);
    Say("registered " + std::to_string(client));
    return true;
}

bool TSimulator::Unregister(TWindowHandle client)
{
    const auto it = std::find(FClients.begin(), FClients.end(), client);
    if (it == FClients.end())
        return false;
    // The handle stays in FKnownClients, so "reconnect" can still ask this client back.
    FClients.erase(it);
    Say("unregistered " + std::to_string(client));
    return true;
}

void TSimulator::StateRequested(std::int64_t kind)
{
    Say("state-request " + std::to_string(kind));
    // Answered after the request returns, as the scheduler would post it.
    if (!FStatePending) {
        // Requests that arrive before the timer fires share one answer, which goes to all
        // registered clients and not just to the one that asked.
        FStatePending = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before sending, so a request made while a client handles the state message
            // gets an answer of its own.
            FStatePending = false;
            SendState();
        });
    }
}

void TSimulator::SendState()
{
    switch (FState) {
    case TState::Idle: break;
    case TState::Creating: Notify(msCreatingFile); break;
    // The state can be running without an open file, for example after "resume" with no "create"
    // before it; the count is then 0.
    case TState::Running: Notify(msRunning, FAppender.IsOpen() ? FAppender.SetCount() : 0); break;
    case TState::Suspended: Notify(msSuspended); break;
    }
}
