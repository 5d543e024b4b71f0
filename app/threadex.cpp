#include "app/threadex.h"

#include <QEventLoop>

#include <chrono>

TThreadEx::TThreadEx(QObject *parent) : QThread(parent)
{
    // finished is emitted on the worker; the receiver context (this object, which lives on the
    // main thread) makes the termination event a queued call on the main thread.
    connect(this, &QThread::finished, this, &TThreadEx::HandleFinished, Qt::QueuedConnection);
    connect(this, &TThreadEx::SyncRequested, this, &TThreadEx::RunSyncRequest, Qt::QueuedConnection);
}

TThreadEx::~TThreadEx() { TerminateAndWait(); }

void TThreadEx::Start()
{
    if (StartedFlag)
        return;
    StartedFlag = true;
    FinishedFlag = false;
    {
        std::lock_guard<std::mutex> lock(EndMutex);
        RunEnded = false;
    }
    start(QThread::NormalPriority);
}

void TThreadEx::Terminate()
{
    {
        // Taking the mutex orders the request with a sleeper that is about to wait.
        std::lock_guard<std::mutex> lock(SleepMutex);
        StopRequested = true;
    }
    SleepWake.notify_all();
}

void TThreadEx::WaitFor()
{
    if (!StartedFlag || FinishedFlag)
        return;
    // The worker may be blocked in Synchronize; a local event loop serves it until the
    // termination event has run.
    QEventLoop loop;
    connect(this, &TThreadEx::TerminationHandled, &loop, &QEventLoop::quit);
    if (!FinishedFlag)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    wait();
}

void TThreadEx::TerminateAndWait()
{
    Terminate();
    WaitFor();
}

void TThreadEx::DoTerminate()
{
    if (OnTerminate)
        OnTerminate();
}

void TThreadEx::HandleFinished()
{
    if (FinishedFlag)
        return;
    wait(); // run() has returned
    {
        // Pairs with the worker's last step, so that all it wrote is visible to the handlers.
        std::lock_guard<std::mutex> lock(EndMutex);
    }
    try {
        DoTerminate();
    } catch (...) {
        // The run is over either way; the owner learns of it through Finished.
    }
    FinishedFlag = true;
    emit TerminationHandled();
}

void TThreadEx::SleepWithCallback(int Milliseconds, const TSleepCallback &Callback)
{
    if (SleepingFlag.exchange(true))
        return;
    struct TClearSleeping {
        std::atomic<bool> &flag;
        ~TClearSleeping() { flag = false; }
    } clear{SleepingFlag};
    if (Callback)
        Callback(this);
    std::unique_lock<std::mutex> lock(SleepMutex);
    SleepWake.wait_for(lock, std::chrono::milliseconds(Milliseconds), [this] { return StopRequested.load(); });
}

void TThreadEx::Synchronize(const std::function<void()> &Call)
{
    if (QThread::currentThread() == thread()) {
        Call();
        return;
    }
    std::unique_lock<std::mutex> lock(SyncMutex);
    PendingCall = &Call;
    lock.unlock();
    emit SyncRequested();
    lock.lock();
    SyncDone.wait(lock, [this] { return PendingCall == nullptr; });
}

void TThreadEx::RunSyncRequest()
{
    const std::function<void()> *call = nullptr;
    {
        std::lock_guard<std::mutex> lock(SyncMutex);
        call = PendingCall;
    }
    if (!call)
        return;
    try {
        (*call)();
    } catch (...) {
        // A handler that throws must not leave the worker waiting for ever.
    }
    {
        std::lock_guard<std::mutex> lock(SyncMutex);
        PendingCall = nullptr;
    }
    SyncDone.notify_all();
}

void TThreadEx::run()
{
    try {
        Execute();
    } catch (...) {
        // An exception ends the run like any other end; the termination event still follows.
    }
    std::lock_guard<std::mutex> lock(EndMutex);
    RunEnded = true;
}
