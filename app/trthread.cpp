#include "app/trthread.h"

#include "trfile/tropen.h"
#include "trfile/trbasic.h"


#include <cmath>

TTRThread::TTRThread(QObject *parent) : TThreadEx(parent), CountFormat(TCountFormat::FromLocale())
{
    ProgressTimer.setInterval(ProgressIntervalMs);
    connect(&ProgressTimer, &QTimer::timeout, this, [this] { ReportProgress(); });
}

TTRThread::~TTRThread()
{
    TerminateAndWait();
    ProgressTimer.stop();
}

bool TTRThread::OpenTransient(const std::string &FileName, bool WaitForData)
{
    WaitForDataFlag = WaitForData;
    FreeReader();
    bool exists = false;
    TransientFile = OpenTransientFile(FileName, exists);
    // The walk reads every set in order: a few system calls per block of sets, not per set.
    if (TransientFile)
        TransientFile->SetReadAhead();
    return TransientFile != nullptr;
}

void TTRThread::FreeReader() { TransientFile.reset(); }

void TTRThread::NotifyCreatingFile(bool Online)
{
    WaitForDataFlag = Online;
    CreatingFileFlag = Online;
    if (Online)
        SetsTotalCount = 0;
}

void TTRThread::NotifyResumed(bool Online)
{
    WaitForDataFlag = Online;
    CreatingFileFlag = false;
}

void TTRThread::NotifyRestarted(bool Online)
{
    WaitForDataFlag = Online;
    CreatingFileFlag = false;
    if (Online) {
        RestartPendingFlag = true;
        SetsTotalCount = 0;
    }
}

void TTRThread::NotifySuspended(bool Online)
{
    WaitForDataFlag = Online;
    CreatingFileFlag = false;
    // The worker owns the reader; it refreshes the header at its next pass.
    if (Online && TransientFile)
        RefreshTotalFlag = true;
}

void TTRThread::NotifyRunning(bool Online, int SetCount)
{
    WaitForDataFlag = Online;
    CreatingFileFlag = false;
    if (Online)
        SetsTotalCount = SetCount;
}

std::string TTRThread::ProgressTextFor(const TCountFormat &format, int processed, int total, bool sleeping)
{
    std::string text = "Sets processed: " + format.Format(processed) + " of " + format.Format(total);
    if (sleeping)
        text += " [waiting for data]";
    return text;
}

int TTRThread::ProgressPercentFor(int processed, int total)
{
    if (total <= 0)
        return 100;
    // nearbyint rounds halves to the even neighbour in the default rounding mode.
    return static_cast<int>(std::nearbyint(static_cast<double>(processed) * 100.0 / static_cast<double>(total)));
}

std::string TTRThread::ProgressText() const
{
    std::lock_guard<std::mutex> lock(ProgressTextMutex);
    return ProgressTextValue;
}

void TTRThread::ReportProgress()
{
    if (Reporting.test_and_set())
        return;
    struct TRelease {
        std::atomic_flag &flag;
        ~TRelease() { flag.clear(); }
    } release{Reporting};
    if (!OnProgress)
        return;
    const int processed = SetsProcessedCount.load();
    const int total = SetsTotalCount.load();
    const std::string text = ProgressTextFor(CountFormat, processed, total, Sleeping());
    ProgressPercentValue = ProgressPercentFor(processed, total);
    {
        std::lock_guard<std::mutex> lock(ProgressTextMutex);
        ProgressTextValue = text;
    }
    Synchronize([this] { DoProgress(); });
}

void TTRThread::SetFinished(int SetNo)
{
    SetsProcessedCount.store(SetNo, std::memory_order_relaxed);
    if (SetNo == 1)
        ReportProgress();
}

void TTRThread::DoProgress()
{
    if (OnProgress)
        OnProgress(ProgressText(), static_cast<float>(ProgressPercentValue.load()));
}

void TTRThread::CallOnStart()
{
    Synchronize([this] { StartResultFlag = OnStart ? OnStart() : true; });
}

void TTRThread::SetProgressTimerRunning(bool running)
{
    // The timer belongs to the main thread.
    Synchronize([this, running] {
        if (running)
            ProgressTimer.start();
        else
            ProgressTimer.stop();
    });
}

void TTRThread::DoTerminate()
{
    ProgressTimer.stop();
    TThreadEx::DoTerminate();
}

void TTRThread::Execute()
{
    CompletedFlag = false;
    if (!TransientFile)
        return;
    RestartPendingFlag = false;
    CreatingFileFlag = false;
    SetProgressTimerRunning(true);
    struct TStopTimer {
        TTRThread *thread;
        ~TStopTimer() { thread->SetProgressTimerRunning(false); }
    } stopTimer{this};

    TTRBasicFile &file = *TransientFile;
    SetsProcessedCount = 0;
    SetsTotalCount = file.SetCount();
    if (OnStart) {
        CallOnStart();
        if (!StartResultFlag) {
            Terminate();
            return;
        }
    }
    bool stop = false;
    int next = 0; // the sets handed to ProcessSet
    do {
        while (!stop && !Terminated() && file.SetCount() > next) {
            if (RestartPendingFlag)
                break;
            stop = !ProcessSet(++next);
        }
        // Before the walk waits, restarts or ends, the sets under way are written (or dropped
        // after Stop and a restart).
        if (!FinishSets())
            stop = true;
        if (!stop && WaitForDataFlag && !Terminated()) {
            if (RestartPendingFlag) {
                next = 0;
                SetsProcessedCount = 0;
                RestartPendingFlag = false;
                SetsTotalCount = 0;
                if (OnStart) {
                    CallOnStart();
                    if (!StartResultFlag) {
                        Terminate();
                        return;
                    }
                }
            }
            file.ReadFileHeader();
            // The total is never below the sets the file holds: without the acquisition's
            // running notifications it follows the file as it grows.
            const int present = file.SetCount();
            int total = SetsTotalCount.load();
            while (total < present && !SetsTotalCount.compare_exchange_weak(total, present)) {
            }
            if (RefreshTotalFlag) {
                SetsTotalCount = file.SetCount();
                RefreshTotalFlag = false;
            }
            if (file.SetCount() <= next)
                SleepWithCallback(ProgressIntervalMs, [this](TThreadEx *) { ReportProgress(); });
        }
    } while (WaitForDataFlag && !Terminated() && !stop);
    // Every set the file held was processed unless a set failed or a stop request cut the walk
    // short; a stop while waiting for data leaves nothing unprocessed.
    CompletedFlag = !stop && SetsProcessedCount.load() >= file.SetCount();
}
