#pragma once
// TTRThread: walks the sets of one transient data file on a worker thread, from set 1 upward,
// handing each set number to ProcessSet. Reports progress to the main thread four times a
// second and, while WaitForData is set, keeps polling the file for sets that the acquisition is
// still appending. The acquisition notifications (Notify*) are called on the main thread.
//
// Ownership: the thread owns its reader (TransientFile). Once started, only the worker touches
// the reader. Counters and flags shared with the main thread are atomic.
#include "app/countformat.h"
#include "app/threadex.h"

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TTRBasicFile;

class TTRThread : public TThreadEx {
    Q_OBJECT
public:
    using TProgressHandler = std::function<void(const std::string &text, float percent)>;
    using TStartHandler = std::function<bool()>;

    static constexpr int ProgressIntervalMs = 250;

    explicit TTRThread(QObject *parent = nullptr);
    ~TTRThread() override;

    // Stores WaitForData, frees a previous reader and opens FileName with the reader of its
    // flavour. False when no reader came back. Main thread, before Start.
    bool OpenTransient(const std::string &FileName, bool WaitForData);

    // Handlers; set before Start. OnProgress and OnStart run on the main thread.
    TProgressHandler OnProgress;
    TStartHandler OnStart;

    // Acquisition notifications (main thread), with the receiver's Online flag.
    void NotifyCreatingFile(bool Online);
    void NotifyResumed(bool Online);
    void NotifyRestarted(bool Online);
    void NotifySuspended(bool Online);
    void NotifyRunning(bool Online, int SetCount);

    // Builds a progress report and delivers it through DoProgress on the main thread. Either
    // thread; a report that finds another in progress is dropped.
    void ReportProgress();

    // The report's text and percentage, as pure functions.
    static std::string ProgressTextFor(const TCountFormat &format, int processed, int total, bool sleeping);
    static int ProgressPercentFor(int processed, int total);

    // The number of the last set the walk is done with: its record handed on, or the set skipped
    // or failed. Sets still under way do not count.
    int SetsProcessed() const { return SetsProcessedCount.load(); }
    int SetsTotal() const { return SetsTotalCount.load(); }
    bool WaitForData() const { return WaitForDataFlag.load(); }
    bool RestartPending() const { return RestartPendingFlag.load(); }
    bool CreatingFile() const { return CreatingFileFlag.load(); }
    int ProgressPercent() const { return ProgressPercentValue.load(); }
    std::string ProgressText() const;
    bool StartResult() const { return StartResultFlag.load(); }
    // True when the last run walked every set the file held and was not stopped early: no stop
    // request, no error, OnStart accepted. A waiting run that was stopped while it waited for
    // data also counts as completed, because every set present had been processed.
    bool Completed() const { return CompletedFlag.load(); }
    bool HasTransientFile() const { return TransientFile != nullptr; }

    // The thousands separator of counts in texts; taken from the locale at construction.
    void SetCountFormat(const TCountFormat &format) { CountFormat = format; }
    const TCountFormat &GetCountFormat() const { return CountFormat; }

protected:
    // The per-set operation: true to go on, false to end the run. Worker thread. It may keep
    // sets under way and finish them later; each finished set is reported with SetFinished, in
    // set order.
    virtual bool ProcessSet(int SetNo) = 0;
    // Finishes every set handed to ProcessSet, or drops them when the run is stopped or the file
    // restarted. Called before the walk waits for data, restarts and ends. False ends the run.
    virtual bool FinishSets() { return true; }
    // The walk is done with set SetNo (written, skipped or failed). The first set's report is
    // made at once rather than at the next tick.
    void SetFinished(int SetNo);
    // Calls OnProgress with ProgressText and ProgressPercent. Main thread.
    virtual void DoProgress();
    void DoTerminate() override;
    void Execute() override;

    TTRBasicFile *Reader() const { return TransientFile.get(); }

private:
    void CallOnStart();
    void SetProgressTimerRunning(bool running);
    void FreeReader();

    std::unique_ptr<TTRBasicFile> TransientFile;
    TCountFormat CountFormat;
    QTimer ProgressTimer;

    std::atomic<bool> WaitForDataFlag{false};
    std::atomic<bool> RestartPendingFlag{false};
    std::atomic<bool> CreatingFileFlag{false};
    std::atomic<bool> RefreshTotalFlag{false};
    std::atomic<int> SetsProcessedCount{0};
    std::atomic<int> SetsTotalCount{0};
    std::atomic_flag Reporting = ATOMIC_FLAG_INIT;
    std::atomic<bool> StartResultFlag{false};
    std::atomic<bool> CompletedFlag{false};
    std::atomic<int> ProgressPercentValue{0};

    mutable std::mutex ProgressTextMutex;
    std::string ProgressTextValue;
};
