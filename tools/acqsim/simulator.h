#pragma once
// The other side of the acquisition link: a message scheduler window ("OrvaneWinID" 1) that
// registers clients, and an acquisition that writes a Toska file, publishes its name in
// orvane.ini and notifies the registered clients. Driven by text commands (see UsageText).
//
// Threads: everything runs on the thread of the Qt event loop that owns the simulator.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "acqlink/messager.h"
#include "tools/tragen/generator.h"

class TSimulator;

// The scheduler's window: answers registration, unregistration and state requests.
class TSchedulerWindow : public TMessager {
public:
    TSchedulerWindow(TSimulator &owner, std::uint16_t version);

protected:
    std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) override;

private:
    TSimulator &FOwner;
};

class TSimulator : public QObject {
public:
    enum class TState { Idle, Creating, Running, Suspended };

    // output receives every report line (without newline); finished is called after "quit"
    // or when the commands have run out and no more will come.
    TSimulator(std::uint16_t version, const TGeneratorOptions &options, std::function<void(const std::string &)> output,
               std::function<void(int status)> finished);
    ~TSimulator() override;

    bool Valid() const;
    TWindowHandle Handle() const;
    // Queues commands (one per line or separated by ';'); they run in order, one waiting for the
    // one before to finish.
    void Enqueue(const std::string &text);
    // No more commands will be queued: finish once the queue is empty.
    void EndOfInput();

    // Called by the scheduler window.
    bool Register(TWindowHandle client);
    bool Unregister(TWindowHandle client);
    void StateRequested(std::int64_t kind);

    const std::vector<TWindowHandle> &Clients() const { return FClients; }

    static const char *UsageText();

private:
    void RunNext();
    // Runs one command; false when it goes on asynchronously and calls Done() later.
    bool Execute(const std::vector<std::string> &words);
    void Done(); // an asynchronous command has finished
    void Finish(bool resume);
    void Fail(const std::string &text);
    void Notify(std::uint32_t msg, std::int64_t count = 0);
    void SendState();
    void RunTick();
    void Publish(const std::string &name);
    void Say(const std::string &text) { FOutput(text); }

    std::unique_ptr<TSchedulerWindow> FWindow;
    TGeneratorOptions FOptions;
    std::function<void(const std::string &)> FOutput;
    std::function<void(int)> FFinished;
    std::deque<std::string> FQueue;
    bool FBusy = false;
    bool FEndOfInput = false;
    bool FStopped = false;
    int FFailures = 0;
    std::vector<TWindowHandle> FClients;
    std::set<TWindowHandle> FKnownClients; // every client ever registered, for reconnect
    TState FState = TState::Idle;
    std::string FFile;
    TToskaAppender FAppender;

    // The "run" in progress, and the waits.
    QTimer FTimer;
    std::int64_t FRunTarget = 0;
    std::int64_t FRunDone = 0;
    double FRunRate = 0;
    std::chrono::steady_clock::time_point FRunStart;
    std::size_t FWaitClients = 0;
    std::chrono::steady_clock::time_point FWaitDeadline;
    bool FStatePending = false;
    bool FCommandFailed = false;
    std::string FCurrentCommand; // reported with "ok" when it finishes
};
