#include "app/threadex.h"

#include <QEventLoop>
#include <QMetaObject>

#include <chrono>

TThreadEx::TThreadEx(QObject *parent) : QThread(parent)
{
    // finished is emitted on the worker; the receiver context (this object, which lives on the
    // main thread) makes the termination event a queued call on the main thread.
    connect(this, &QThread::finished, this, &TThreadEx::HandleFinished, Qt::QueuedConnection);
}

TThreadEx::~TThreadEx() { TerminateAndWait(); }

void TThreadEx::Start()
{
    if (StartedFlag)
        return;
    StartedFlag = true;
    FinishedFlag = false;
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
    wait(); // run() has returned; make the thread's end visible before the handlers run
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
    QMetaObject::invokeMethod(this, Call, Qt::BlockingQueuedConnection);
}

void TThreadEx::run()
{
    try {
        Execute();
    } catch (...) {
        // An exception ends the run like any other end; the termination event still follows.
    }
}
