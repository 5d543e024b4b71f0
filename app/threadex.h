#pragma once
// TThreadEx: the platform thread with a stop request, an alertable sleep that a stop request
// wakes at once, synchronous dispatch to the main thread and a termination event that runs on
// the main thread after Execute has returned.
//
// Contract:
// - The object is created, configured and destroyed on the main thread (the thread that owns a
//   running Qt event loop); Execute runs on the thread it starts.
// - Synchronize() from the worker blocks until the main thread has run the call; the main thread
//   must therefore keep processing events while it waits for the worker. WaitFor() does so.
// - The termination event (OnTerminate) runs on the main thread once per run, also when Execute
//   ends by an exception; Finished() is true after it has run.
// - Derived classes that own state used by Execute must call TerminateAndWait() in their own
//   destructor, before that state goes away.
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class TThreadEx : public QThread {
    Q_OBJECT
public:
    using TSleepCallback = std::function<void(TThreadEx *sender)>;

    explicit TThreadEx(QObject *parent = nullptr);
    ~TThreadEx() override;

    // Starts Execute on its own thread (the thread is created suspended). Main thread only.
    void Start();
    // The stop request: tested by Execute, and it wakes an alertable sleep at once. Any thread.
    void Terminate();
    bool Terminated() const { return StopRequested.load(); }

    bool Sleeping() const { return SleepingFlag.load(); }
    bool Finished() const { return FinishedFlag.load(); }
    bool Started() const { return StartedFlag; }

    // Waits until the termination event has run, serving the main-thread dispatches of the
    // worker meanwhile. Returns at once for a thread that was never started. Main thread only.
    void WaitFor();
    // Terminate, then WaitFor.
    void TerminateAndWait();

    // The termination event; runs on the main thread after Execute has returned.
    std::function<void()> OnTerminate;

protected:
    virtual void Execute() = 0;
    // Extends the termination handling; the base calls OnTerminate.
    virtual void DoTerminate();

    // Sleeps up to Milliseconds unless a stop request arrives; calls Callback first with Sleeping
    // set. Returns at once if a sleep is already in progress. Worker thread.
    void SleepWithCallback(int Milliseconds, const TSleepCallback &Callback);

    // Runs Call on the main thread and waits for it. Called on the main thread, it runs at once.
    void Synchronize(const std::function<void()> &Call);

private:
    void run() final;
    void HandleFinished();
    void RunSyncRequest();

    std::atomic<bool> StopRequested{false};
    std::atomic<bool> SleepingFlag{false};
    std::atomic<bool> FinishedFlag{false};
    bool StartedFlag = false;

    std::mutex SleepMutex;
    std::condition_variable SleepWake;

    // The synchronous dispatch: the worker parks its call here and waits; the main thread runs
    // it and clears it. The hand-over goes through this mutex, so that everything either side
    // did before is visible to the other (and to the race checker, which cannot see inside Qt).
    std::mutex SyncMutex;
    std::condition_variable SyncDone;
    const std::function<void()> *PendingCall = nullptr;
    // Set by the worker as the last thing it does; read by the termination handling.
    std::mutex EndMutex;
    bool RunEnded = false;

signals:
    // Worker to main thread: a call is waiting in PendingCall.
    void SyncRequested();

    // Emitted on the main thread after the termination event has run.
    void TerminationHandled();
};
