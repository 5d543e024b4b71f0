#pragma once
// Shared pieces of the acquisition link tests: private XDG folders, a Qt application, waiting
// on the event loop, and an in-process scheduler window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>

#include "acqlink/messager.h"
#include "testing/waits.h"
#include "trfile/notifier.h"

// Points XDG_RUNTIME_DIR and XDG_CONFIG_HOME at fresh folders for the lifetime of the object.
class TTestFolders {
public:
    TTestFolders();
    ~TTestFolders();
    const std::string &Root() const { return FRoot; }
    std::string IniPath() const;

private:
    std::string FRoot;
    std::string FOldRuntime, FOldConfig;
    bool FHadRuntime = false, FHadConfig = false;
};

// The one QCoreApplication of a test program.
void EnsureApplication();
// Runs the event loop until done() or the timeout (by default the bound that only catches a
// hang); returns done().
bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = testwait::HangBound());

class TRecordingNotifier : public TNotifier {
public:
    void ShowMessage(const std::string &text) override { Messages.push_back(text); }
    std::vector<std::string> Messages;
};

// A scheduler window in this process: "OrvaneWinID" 1 and a chosen version; it records what
// clients send it.
class TFakeScheduler : public TMessager {
public:
    explicit TFakeScheduler(std::uint16_t version = MessagerVersion);
    std::vector<TWindowHandle> Registered;   // msRegister first parameters, in order
    std::vector<TWindowHandle> Unregistered; // msUnregister first parameters
    std::vector<std::int64_t> StateRequests; // msRequestState first parameters (kinds)
    std::int64_t RegisterAnswer = msAck;
    std::int64_t RequestStateAnswer = msAck;

protected:
    std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) override;
};

// The simulator (env KF_ACQSIM), fed commands on standard input; its report lines are collected.
// Unless the arguments say otherwise, its notifications wait for a busy client as long as the
// tests wait for anything: a client slowed down by a loaded machine is not dropped.
class TSimulatorProcess {
public:
    explicit TSimulatorProcess(const QStringList &arguments = {});
    ~TSimulatorProcess(); // "quit", then kill if it does not end
    // Runs one command and waits for its "ok"; false on an error or a hang. A command that is
    // asked to take a time ("run N RATE", "wait MS", "waitclients N MS") is given that time on
    // top of the hang bound: a slow machine only makes the command take longer.
    bool Run(const std::string &command);
    bool WaitFor(const std::string &prefix, std::size_t from = 0);
    bool Has(const std::string &prefix, std::size_t from = 0) const;
    void Kill();

    std::vector<std::string> Lines;
    bool Ready = false;

private:
    QProcess FProcess;
};
