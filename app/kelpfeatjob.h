#pragma once
// TKelpfeatJob: the non-visual core of the main window. Holds the extraction settings, loads,
// normalises and saves them, derives the output name, starts and stops a run, serves the
// handlers through which the extraction thread reports back and forwards the acquisition
// program's notifications to a running extraction. The main window and the command-line tool
// both drive it; they see its effects through a TKelpfeatJobObserver.
//
// Threads: everything runs on the main thread except ExtractorFeatures, which the worker calls
// for every set; it touches only the feature file (which has its own lock) and posts its status
// text to the main thread.
#include "app/trfextractor.h"
#include "trfile/notifier.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFeatureFile;
class TTRAReceiver;

inline constexpr const char *NoFileName = "<none>";
// The settings section: the application title.
inline constexpr const char *KelpfeatSettingsSection = "Orvane TR-Kelpfeat";

// What the window (or the command-line tool) is told. Message boxes come through ShowMessage.
class TKelpfeatJobObserver : public TNotifier {
public:
    // The status line. IsError marks the failed-write text, which ends the run in place of
    // "Done.": the window shows it in its error colour, a headless caller reports it.
    virtual void StatusText(const std::string &text, bool IsError) = 0;
    // A progress report of the run; by default it is the status line.
    virtual void ProgressChanged(const std::string &text, float percent)
    {
        (void)percent;
        StatusText(text, false);
    }
    // Settings, file names, Running or the acquisition state changed: bring the controls in line.
    virtual void UpdateControls() {}
    // Start closes the waveform window; the restarted and resumed notifications refresh it.
    virtual void CloseWaveformWindow() {}
    virtual void RefreshWaveformWindow() {}
    // A run has ended (after "Done.", or after the failed-write text, which then stays).
    virtual void RunFinished() {}
    // The acquisition reports the set count of the file it writes ("running").
    virtual void AcquisitionSetCount(std::int32_t SetCount) { (void)SetCount; }
};

// The extraction settings with their store defaults and ranges.
struct TExtractionSettings {
    std::int16_t TriggerOffset = 0;   // -4096 .. 4096
    std::int16_t WindowSamples = 256; // 8 .. 4096
    std::int32_t FFTSamples = 256;    // power of two 32 .. 4096, not below WindowSamples
    bool UseCutOffLimits = false;
    float CutOffLimitmV = 0.0f;
    float CutOffLimitRatio = 0.0f;
    std::string LastFile = NoFileName;
    // The features of each record, the bands of the partial powers and the threshold of the
    // time features (store values "Features", "PartialPowerBands", "HitThresholdmV").
    TFeatureSelection Features;

    static constexpr int MinTriggerOffset = -4096, MaxTriggerOffset = 4096;
    static constexpr int MinWindowSamples = 8, MaxWindowSamples = 4096;

    // Clamp of the two up-down controls.
    static std::int16_t ClampTriggerOffset(std::int64_t value);
    static std::int16_t ClampWindowSamples(std::int64_t value);
    // FFTSamples raised to WindowSamples, then to the next power of two 32 .. 4096; a value
    // above 4096 stays as it is.
    static std::int32_t NormalizedFFTSamples(std::int32_t FFTSamples, std::int32_t WindowSamples);
    // The FFT lengths offered for a window: every 2^i, i = 5 .. 12, not below WindowSamples.
    static std::vector<std::int32_t> FFTLengthChoices(std::int32_t WindowSamples);
};

// The feature file beside the transient data file: the extension replaced by ".trf".
std::string OutputFileNameFor(const std::string &InputFileName);

class TKelpfeatJob : public QObject {
    Q_OBJECT
public:
    // ConnectReceiver: create the acquisition receiver and connect it to the message scheduler.
    // The observer must outlive the job: destroying a running job still runs its termination
    // handler, which reports to the observer.
    explicit TKelpfeatJob(TKelpfeatJobObserver *observer, bool ConnectReceiver = true, QObject *parent = nullptr);
    // Frees a running extractor as after Stop (its termination handler still runs), then the
    // receiver.
    ~TKelpfeatJob() override;

    // Settings store, section "Orvane TR-Kelpfeat".
    void LoadSettings();
    // Only the values (offset, window, FFT length, cut-off), normalised; the file is left alone.
    // For the command-line tool, which names its files itself.
    void LoadSettingValues();
    void SaveSettings();
    // Normalises FFTSamples, then tells the observer.
    void UpdateControls();

    // The settings in effect; setters clamp as the controls do and call UpdateControls.
    const TExtractionSettings &Settings() const { return Current; }
    void SetTriggerOffset(int value);
    void SetWindowSamples(int value);
    void SetFFTSamples(int value);
    void SetUseCutOffLimits(bool value);
    void SetCutOffLimitmV(float value);
    void SetCutOffLimitRatio(float value);
    // The feature set with its bands and threshold, taken as it is; Start refuses one that
    // CheckFeatureSelection finds wrong.
    void SetFeatureSelection(const TFeatureSelection &selection);
    // The cut-off edits: the absolute limit in µV and the ratio in percent, "%0.1f" in the
    // locale's decimal form. The setters read a locale number and return false (keeping the old
    // value) when the text is not one; UpdateControls follows either way.
    std::string CutOffLimitmicroVText() const;
    std::string CutOffLimitPercentText() const;
    bool SetCutOffLimitmicroVText(const std::string &text);
    bool SetCutOffLimitPercentText(const std::string &text);

    // Takes a transient data file after CheckTransientFile accepted it; otherwise both names
    // become "<none>" (the check has shown why). Tells the receiver. Returns whether accepted.
    bool SetInputFile(const std::string &FileName);
    const std::string &InputFileName() const { return InputFileNameValue; }
    const std::string &OutputFileName() const { return OutputFileNameValue; }
    // Another feature file than the one beside the input, for callers that name it themselves
    // (the Python package). Only while an input file is taken; SetInputFile derives it again.
    void SetOutputFileName(const std::string &FileName);
    // The folder of the input file, for the open dialog; empty if none.
    std::string InitialFolder() const;

    bool Running() const { return RunningFlag; }
    bool CanStart() const { return !RunningFlag && InputFileNameValue != NoFileName; }
    // Start a run (saves the settings first unless SaveOnStart is off). False if no run started,
    // also when the feature file would be the input file itself (a message says so).
    bool Start();
    // Asks the running thread to terminate; the run ends through ExtractorTerminate. The
    // confirmation is the caller's business.
    void Stop();
    // For the command-line tool: do not save the settings on Start, and wait for data whatever
    // the acquisition link says.
    void SetSaveOnStart(bool save) { SaveOnStart = save; }
    void SetForceWaitForData(bool wait) { ForceWaitForData = wait; }
    // The threads that read sets and compute spectra in the next runs; 0 (the default): one per core.
    void SetComputingThreads(int threads) { ComputingThreads = threads; }

    // The last run: whether it walked every set to the end (see TTRThread::Completed), the
    // records written, and the last error text shown (message box or failed write).
    bool LastRunCompleted() const { return LastRunCompletedFlag; }
    std::int32_t LastRunRecords() const { return LastRunRecordCount; }
    const std::string &LastErrorText() const { return LastError; }
    const std::string &StatusLine() const { return StatusLineText; }
    TTRFExtractor *Extractor() const { return ExtractorThread.get(); }

    // Acquisition state.
    const std::string &AcquisitionStateText() const { return AcquisitionStateTextValue; }
    bool RefreshOnRunning() const { return RefreshOnRunningFlag; }
    bool Online() const;
    TTRAReceiver *Receiver() const { return ReceiverLink.get(); }

    // Handlers of the extractor.
    bool ExtractorStart();
    void ExtractorProgress(const std::string &text, float percent);
    bool ExtractorFeatures(const TTRFeatures &features); // worker thread
    void ExtractorTerminate();

    // Handlers of the receiver; public so that tests can drive them without a scheduler.
    void AcqCreatingFile();
    void AcqRestarted();
    void AcqResumed();
    void AcqSuspended();
    void AcqRunning(int SetCount);

    // The message shown when the feature file cannot be created.
    static std::string WriteAccessMessage(const std::string &FileName);

    // Number conventions, taken from the C locale at construction; tests and callers that know
    // the user's locale better (the window uses QLocale) may set them.
    void SetDecimalSeparator(const std::string &separator) { DecimalSeparator = separator; }
    const std::string &GetDecimalSeparator() const { return DecimalSeparator; }
    void SetCountFormat(const TCountFormat &format) { CountFormat = format; }

private:
    bool TakeInputFile(const std::string &FileName);
    void LoadValues();
    void LoadFeatureValues();
    void SetStatus(const std::string &text, bool IsError);
    void SetAcquisitionState(int statusIndex);
    // A block or flush of the feature file failed on the main thread: names the set and asks
    // the thread to stop; the termination handler shows the text.
    void RecordWriteFailure();
    void ShowMessageBox(const std::string &text);

    TKelpfeatJobObserver *Observer;
    std::string DecimalSeparator;
    TCountFormat CountFormat = TCountFormat::FromLocale();
    TExtractionSettings Current;
    std::string InputFileNameValue = NoFileName;
    std::string OutputFileNameValue = NoFileName;
    std::string InitialFolderValue;
    bool RunningFlag = false;
    bool SaveOnStart = true;
    bool ForceWaitForData = false;
    int ComputingThreads = 0;
    bool RefreshOnRunningFlag = true;
    std::string AcquisitionStateTextValue;
    std::string StatusLineText;
    std::string LastError;
    bool LastRunCompletedFlag = false;
    std::int32_t LastRunRecordCount = 0;

    std::unique_ptr<TFeatureFile> FeatureFile;
    bool FeatureFileCreated = false; // CreateFile succeeded for the current run
    std::unique_ptr<TTRFExtractor> ExtractorThread;
    std::unique_ptr<TTRAReceiver> ReceiverLink;

    std::mutex WriteFailureMutex;
    std::string WriteFailureText; // set by the worker when a record cannot be written

    class TForwardingNotifier;
    std::unique_ptr<TForwardingNotifier> ErrorNotifier;
};
