#include "app/kelpfeatjob.h"

#include "acqlink/receiver.h"
#include "app/featurefile.h"
#include "settings/userregistry.h"
#include "trfile/tropen.h"


#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <clocale>

namespace {
const std::string Section = KelpfeatSettingsSection;

// The store's value names.
const std::string ValueLastFile = "LastFile";
const std::string ValueTriggerOffset = "TriggerOffset";
const std::string ValueWindowSamples = "WindowSamples";
const std::string ValueFFTSamples = "FFTSamples";
const std::string ValueUseCutOffLimits = "UseCutOffLimits";
const std::string ValueCutOffLimitmV = "CutOffLimitmV";
const std::string ValueCutOffLimitRatio = "CutOffLimitRatio";
const std::string ValueFeatures = "Features";
const std::string ValuePartialPowerBands = "PartialPowerBands";
const std::string ValueHitThresholdmV = "HitThresholdmV";

// Position of the extension: the last "." after the last directory separator. Both separators
// of the stored names are honoured, so that a name saved on another system still works.
std::string::size_type ExtensionPosition(const std::string &name)
{
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string::npos;
    const std::string::size_type separator = name.find_last_of("/\\:");
    if (separator != std::string::npos && separator > dot)
        return std::string::npos;
    return dot;
}

std::string DecimalSeparatorOfLocale()
{
    const std::lconv *conv = std::localeconv();
    return conv && conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
}

// "%0.1f" with the given decimal separator, independent of the process locale.
std::string FormatOneDecimal(double value, const std::string &separator)
{
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 1);
    std::string text(buffer.data(), result.ptr);
    const std::string::size_type dot = text.find('.');
    if (dot != std::string::npos)
        text.replace(dot, 1, separator);
    return text;
}

// A non-negative number typed with digits and at most one decimal separator.
bool ParseLocaleNumber(const std::string &text, const std::string &separator, double &value)
{
    std::string trimmed = text;
    const auto notSpace = [](char c) { return c != ' ' && c != '\t'; };
    while (!trimmed.empty() && !notSpace(trimmed.back()))
        trimmed.pop_back();
    std::string::size_type first = 0;
    while (first < trimmed.size() && !notSpace(trimmed[first]))
        ++first;
    trimmed.erase(0, first);
    std::string plain;
    bool separatorSeen = false;
    bool digitSeen = false;
    for (std::string::size_type i = 0; i < trimmed.size();) {
        const char c = trimmed[i];
        if (c >= '0' && c <= '9') {
            plain += c;
            digitSeen = true;
            ++i;
        } else if (!separatorSeen && !separator.empty() && trimmed.compare(i, separator.size(), separator) == 0) {
            plain += '.';
            separatorSeen = true;
            i += separator.size();
        } else {
            return false;
        }
    }
    if (!digitSeen)
        return false;
    double parsed = 0.0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}
} // namespace

// Message boxes of the run and of the file check: remembered as the last error, then shown by
// the observer.
class TKelpfeatJob::TForwardingNotifier : public TNotifier {
public:
    explicit TForwardingNotifier(TKelpfeatJob &job) : Job(job) {}
    void ShowMessage(const std::string &text) override { Job.ShowMessageBox(text); }

private:
    TKelpfeatJob &Job;
};

std::int16_t TExtractionSettings::ClampTriggerOffset(std::int64_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, MinTriggerOffset, MaxTriggerOffset));
}

std::int16_t TExtractionSettings::ClampWindowSamples(std::int64_t value)
{
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, MinWindowSamples, MaxWindowSamples));
}

std::int32_t TExtractionSettings::NormalizedFFTSamples(std::int32_t FFTSamples, std::int32_t WindowSamples)
{
    std::int32_t n = FFTSamples < WindowSamples ? WindowSamples : FFTSamples;
    for (int i = 5; i <= 12; ++i) {
        if ((1 << i) >= n)
            return 1 << i;
    }
    // Above 4096 only a hand-edited store can lead; the engine takes lengths up to 32768, and a
    // larger value would ask it for a transform it cannot make.
    return n > 32768 ? 32768 : n;
}

std::vector<std::int32_t> TExtractionSettings::FFTLengthChoices(std::int32_t WindowSamples)
{
    std::vector<std::int32_t> choices;
    for (int i = 5; i <= 12; ++i) {
        if ((1 << i) >= WindowSamples)
            choices.push_back(1 << i);
    }
    return choices;
}

std::string OutputFileNameFor(const std::string &InputFileName)
{
    const std::string::size_type dot = ExtensionPosition(InputFileName);
    return (dot == std::string::npos ? InputFileName : InputFileName.substr(0, dot)) + ".trf";
}

std::string TKelpfeatJob::WriteAccessMessage(const std::string &FileName)
{
    return "Error: Write access to file " + FileName +
           " has been denied.\n\nFile is write protected. Possible reasons:\n"
           "  - You might be trying to write on a CD-ROM (or any other read-only) device.\n"
           "  - The file has been copied from a CD-ROM drive and is still write protected.\n"
           "  - Any other application is currently writing on the same file.\n\n"
           "Hint: On a HDD you can use the explorer to reset \"write protected\" file attribute.";
}

TKelpfeatJob::TKelpfeatJob(TKelpfeatJobObserver *observer, bool ConnectReceiver, QObject *parent)
    : QObject(parent), Observer(observer), DecimalSeparator(DecimalSeparatorOfLocale()),
      ErrorNotifier(std::make_unique<TForwardingNotifier>(*this))
{
    if (ConnectReceiver) {
        ReceiverLink = std::make_unique<TTRAReceiver>();
        ReceiverLink->OnCreatingFile = [this] { AcqCreatingFile(); };
        ReceiverLink->OnRestarted = [this] { AcqRestarted(); };
        ReceiverLink->OnResumed = [this] { AcqResumed(); };
        ReceiverLink->OnSuspended = [this] { AcqSuspended(); };
        ReceiverLink->OnRunning = [this](std::int32_t count) { AcqRunning(count); };
        ReceiverLink->SetNotifier(ErrorNotifier.get());
        ReceiverLink->Connect();
    }
}

TKelpfeatJob::~TKelpfeatJob()
{
    // A running extractor is stopped; its termination handler still closes the feature file.
    if (ExtractorThread)
        ExtractorThread->TerminateAndWait();
    ExtractorThread.reset();
    FeatureFile.reset();
    ReceiverLink.reset();
}

bool TKelpfeatJob::Online() const { return ReceiverLink && ReceiverLink->Online(); }

void TKelpfeatJob::ShowMessageBox(const std::string &text)
{
    LastError = text;
    if (Observer)
        Observer->ShowMessage(text);
}

void TKelpfeatJob::SetStatus(const std::string &text, bool IsError)
{
    StatusLineText = text;
    if (IsError)
        LastError = text;
    if (Observer)
        Observer->StatusText(text, IsError);
}

void TKelpfeatJob::LoadSettings()
{
    try {
        InputFileNameValue = ReadUserString(Section, ValueLastFile, NoFileName);
    } catch (const std::exception &error) {
        ShowMessageBox(error.what());
    }
    Current.LastFile = InputFileNameValue;
    LoadValues();
    TakeInputFile(InputFileNameValue);
    UpdateControls();
}

void TKelpfeatJob::LoadSettingValues()
{
    LoadValues();
    UpdateControls();
}

void TKelpfeatJob::LoadValues()
{
    try {
        Current.TriggerOffset = TExtractionSettings::ClampTriggerOffset(ReadUserInteger(Section, ValueTriggerOffset, 0));
        Current.WindowSamples = TExtractionSettings::ClampWindowSamples(ReadUserInteger(Section, ValueWindowSamples, 256));
        Current.FFTSamples = ReadUserInteger(Section, ValueFFTSamples, 256);
        Current.UseCutOffLimits = ReadUserBool(Section, ValueUseCutOffLimits, false);
        Current.CutOffLimitmV = ReadUserFloat(Section, ValueCutOffLimitmV, 0.0f);
        Current.CutOffLimitRatio = ReadUserFloat(Section, ValueCutOffLimitRatio, 0.0f);
        LoadFeatureValues();
    } catch (const std::exception &error) {
        // A value of the wrong type: the rest keep the values they had.
        ShowMessageBox(error.what());
    }
    // Negative or non-finite limits cannot come from the edits; they would turn the cut-off
    // into nonsense, so a hand-edited store gets the default instead.
    if (!(Current.CutOffLimitmV >= 0.0f) || !std::isfinite(Current.CutOffLimitmV))
        Current.CutOffLimitmV = 0.0f;
    if (!(Current.CutOffLimitRatio >= 0.0f) || !std::isfinite(Current.CutOffLimitRatio))
        Current.CutOffLimitRatio = 0.0f;
}

void TKelpfeatJob::LoadFeatureValues()
{
    // Each part that a hand-edited store spoils falls back to its default on its own; the run
    // would refuse it otherwise, and the dialog shows what is in effect.
    TFeatureSelection features;
    std::vector<std::uint8_t> codes;
    TFeatureSelection chosen;
    if (!ParseFeatureList(ReadUserString(Section, ValueFeatures, FeatureListText(features.CodeList())), codes) &&
        !SetFeatureCodes(chosen, codes)) {
        features.Count = chosen.Count;
        features.Codes = chosen.Codes;
    }
    TFeatureSelection bands;
    if (!ParseBandList(ReadUserString(Section, ValuePartialPowerBands, BandListText(bands.Bands)), bands.Bands) &&
        !CheckFeatureSelection(bands))
        features.Bands = bands.Bands;
    const float threshold = ReadUserFloat(Section, ValueHitThresholdmV, DefaultHitThresholdmV);
    if (threshold > 0.0f && std::isfinite(threshold))
        features.ThresholdmV = threshold;
    Current.Features = features;
}

void TKelpfeatJob::SaveSettings()
{
    try {
        WriteUserString(Section, ValueLastFile, InputFileNameValue);
        WriteUserInteger(Section, ValueTriggerOffset, Current.TriggerOffset);
        WriteUserInteger(Section, ValueWindowSamples, Current.WindowSamples);
        WriteUserInteger(Section, ValueFFTSamples, Current.FFTSamples);
        WriteUserBool(Section, ValueUseCutOffLimits, Current.UseCutOffLimits);
        WriteUserFloat(Section, ValueCutOffLimitmV, Current.CutOffLimitmV);
        WriteUserFloat(Section, ValueCutOffLimitRatio, Current.CutOffLimitRatio);
        WriteUserString(Section, ValueFeatures, FeatureListText(Current.Features.CodeList()));
        WriteUserString(Section, ValuePartialPowerBands, BandListText(Current.Features.Bands));
        WriteUserFloat(Section, ValueHitThresholdmV, Current.Features.ThresholdmV);
    } catch (const std::exception &error) {
        ShowMessageBox(error.what());
    }
}

void TKelpfeatJob::UpdateControls()
{
    Current.FFTSamples = TExtractionSettings::NormalizedFFTSamples(Current.FFTSamples, Current.WindowSamples);
    if (Observer)
        Observer->UpdateControls();
}

void TKelpfeatJob::SetTriggerOffset(int value)
{
    Current.TriggerOffset = TExtractionSettings::ClampTriggerOffset(value);
    UpdateControls();
}

void TKelpfeatJob::SetWindowSamples(int value)
{
    Current.WindowSamples = TExtractionSettings::ClampWindowSamples(value);
    UpdateControls();
}

void TKelpfeatJob::SetFFTSamples(int value)
{
    Current.FFTSamples = value;
    UpdateControls();
}

void TKelpfeatJob::SetUseCutOffLimits(bool value)
{
    Current.UseCutOffLimits = value;
    UpdateControls();
}

void TKelpfeatJob::SetCutOffLimitmV(float value)
{
    if (value >= 0.0f && std::isfinite(value))
        Current.CutOffLimitmV = value;
    UpdateControls();
}

void TKelpfeatJob::SetCutOffLimitRatio(float value)
{
    if (value >= 0.0f && std::isfinite(value))
        Current.CutOffLimitRatio = value;
    UpdateControls();
}

void TKelpfeatJob::SetFeatureSelection(const TFeatureSelection &selection)
{
    Current.Features = selection;
    UpdateControls();
}

std::string TKelpfeatJob::CutOffLimitmicroVText() const
{
    return FormatOneDecimal(static_cast<double>(Current.CutOffLimitmV) * 1000.0, DecimalSeparator);
}

std::string TKelpfeatJob::CutOffLimitPercentText() const
{
    return FormatOneDecimal(static_cast<double>(Current.CutOffLimitRatio) * 100.0, DecimalSeparator);
}

bool TKelpfeatJob::SetCutOffLimitmicroVText(const std::string &text)
{
    double value = 0.0;
    const bool ok = ParseLocaleNumber(text, DecimalSeparator, value);
    if (ok)
        Current.CutOffLimitmV = static_cast<float>(value / 1000.0);
    UpdateControls();
    return ok;
}

bool TKelpfeatJob::SetCutOffLimitPercentText(const std::string &text)
{
    double value = 0.0;
    const bool ok = ParseLocaleNumber(text, DecimalSeparator, value);
    if (ok)
        Current.CutOffLimitRatio = static_cast<float>(value / 100.0);
    UpdateControls();
    return ok;
}

bool TKelpfeatJob::TakeInputFile(const std::string &FileName)
{
    const bool accepted = FileName != NoFileName && CheckTransientFile(FileName, *ErrorNotifier);
    if (accepted) {
        InputFileNameValue = FileName;
        OutputFileNameValue = OutputFileNameFor(FileName);
        const std::string::size_type separator = FileName.find_last_of('/');
        InitialFolderValue = separator == std::string::npos ? std::string() : FileName.substr(0, separator + 1);
    } else {
        InputFileNameValue = NoFileName;
        OutputFileNameValue = NoFileName;
    }
    if (ReceiverLink)
        ReceiverLink->SetWatchedFile(InputFileNameValue);
    return accepted;
}

bool TKelpfeatJob::SetInputFile(const std::string &FileName)
{
    const bool accepted = TakeInputFile(FileName);
    // The state shown belonged to the previous file; the answer for this one arrives later.
    AcquisitionStateTextValue.clear();
    // The cleared state must be replaced by the answer, even if that is only "running".
    RefreshOnRunningFlag = true;
    if (ReceiverLink)
        ReceiverLink->RequestState();
    UpdateControls();
    return accepted;
}

void TKelpfeatJob::SetOutputFileName(const std::string &FileName)
{
    if (InputFileNameValue != NoFileName && !FileName.empty() && FileName != NoFileName)
        OutputFileNameValue = FileName;
}

bool TKelpfeatJob::Start()
{
    if (!CanStart())
        return false;
    // A transient data file that already has the extension ".trf" would be overwritten by its
    // own feature file; refuse rather than destroy the recording.
    std::error_code ignored;
    if (OutputFileNameValue == InputFileNameValue ||
        std::filesystem::equivalent(InputFileNameValue, OutputFileNameValue, ignored)) {
        ShowMessageBox(InputFileNameValue + " cannot be overwritten by its own feature file.");
        return false;
    }
    // Without a sample rate every frequency would come out as 0 kHz: refuse before the feature
    // file (perhaps one from an earlier run) is touched. A file that cannot be opened now is
    // left to the run, which ends quietly as before.
    bool exists = false;
    if (const std::unique_ptr<TTRBasicFile> reader = OpenTransientFile(InputFileNameValue, exists);
        reader && reader->SampleRate() <= 0) {
        ShowMessageBox(NoSampleRateMessage(InputFileNameValue));
        return false;
    }
    // A feature set the run cannot write is refused before the feature file is touched.
    if (const TFeatureSelectionProblem problem = CheckFeatureSelection(Current.Features)) {
        ShowMessageBox("The features chosen cannot be written: " + problem.Text + ".");
        return false;
    }
    if (SaveOnStart)
        SaveSettings();
    if (Observer)
        Observer->CloseWaveformWindow();
    RunningFlag = true;
    LastError.clear();
    LastRunCompletedFlag = false;
    LastRunRecordCount = 0;
    UpdateControls();

    // A file size limit must make the writes fail (and be reported), not kill the program with
    // the feature file half closed; the window has no other place that would say so.
    std::signal(SIGXFSZ, SIG_IGN);
    FeatureFile = std::make_unique<TFeatureFile>(OutputFileNameValue);
    ExtractorThread.reset();
    ExtractorThread = std::make_unique<TTRFExtractor>();
    TTRFExtractor &extractor = *ExtractorThread;
    extractor.SetCountFormat(CountFormat);
    extractor.SetComputingThreads(ComputingThreads);
    extractor.SetNotifier(ErrorNotifier.get());
    extractor.OnProgress = [this](const std::string &text, float percent) { ExtractorProgress(text, percent); };
    extractor.OnFeatures = [this](const TTRFeatures &features) { return ExtractorFeatures(features); };
    extractor.OnStart = [this] { return ExtractorStart(); };
    extractor.OnTerminate = [this] { ExtractorTerminate(); };
    const bool wait = ForceWaitForData || Online();
    extractor.SetFeatureSelection(Current.Features);
    extractor.Prepare(InputFileNameValue, Current.TriggerOffset, Current.WindowSamples, Current.FFTSamples, wait);
    if (Current.UseCutOffLimits)
        extractor.SetCutOff(true, Current.CutOffLimitmV, Current.CutOffLimitRatio);
    extractor.Start();
    return true;
}

void TKelpfeatJob::Stop()
{
    if (RunningFlag && ExtractorThread)
        ExtractorThread->Terminate();
}

bool TKelpfeatJob::ExtractorStart()
{
    // The default set (90, 91) gives the layout every run had before the set could be chosen.
    const TFeatureFileLayout layout = MakeFeatureFileLayout(Current.Features.CodeList());
    // Records go to the file in blocks: one write per block instead of one per set. No header
    // counts a record before its block is on disk.
    if (FeatureFile)
        FeatureFile->SetBlockRecords(TFeatureFile::DefaultBlockRecords);
    FeatureFileCreated = FeatureFile && FeatureFile->CreateFile(layout);
    if (FeatureFileCreated)
        return true;
    ShowMessageBox(WriteAccessMessage(FeatureFile ? FeatureFile->GetFileName() : OutputFileNameValue));
    return false;
}

void TKelpfeatJob::ExtractorProgress(const std::string &text, float percent)
{
    StatusLineText = text;
    if (Observer)
        Observer->ProgressChanged(text, percent);
    if (!FeatureFile || !FeatureFileCreated || FeatureFile->HeaderCurrent())
        return;
    // The tick writes the records collected since the last one. If they (or the flush behind
    // them) cannot be written, the run ends as after a failed record: a following run would
    // otherwise wait on while its records are lost.
    if (!FeatureFile->WriteHeader())
        RecordWriteFailure();
}

void TKelpfeatJob::RecordWriteFailure()
{
    {
        std::lock_guard<std::mutex> lock(WriteFailureMutex);
        // The first failure names the set; later ones only follow from it.
        if (WriteFailureText.empty())
            WriteFailureText = "Could not write set " + std::to_string(FeatureFile->RecordCount() + 1);
    }
    if (ExtractorThread)
        ExtractorThread->Terminate();
}

bool TKelpfeatJob::ExtractorFeatures(const TTRFeatures &features)
{
    TFeatureRecord record;
    record.Channel = features.Channel;
    record.Time = features.Time;
    record.TRIndex = features.TRIndex;
    record.FeatureCount = features.FeatureCount;
    std::copy_n(features.Features.begin(), features.FeatureCount, record.Features.begin());
    const std::array<std::uint8_t, FeatureFileSlotSize> bytes = EncodeFeatureRecord(record);
    if (FeatureFile->AppendRecord(bytes))
        return true;
    // The worker does not touch the status line; the termination handler, which follows at once
    // on the main thread, shows the text.
    std::lock_guard<std::mutex> lock(WriteFailureMutex);
    if (WriteFailureText.empty())
        WriteFailureText = "Could not write set " + std::to_string(FeatureFile->RecordCount() + 1);
    return false;
}

void TKelpfeatJob::ExtractorTerminate()
{
    std::string writeFailure;
    {
        std::lock_guard<std::mutex> lock(WriteFailureMutex);
        writeFailure.swap(WriteFailureText);
    }
    // The last block is written here, where a failure can still be reported; closing the file
    // would lose it silently.
    if (writeFailure.empty() && FeatureFile && FeatureFileCreated && !FeatureFile->WriteHeader())
        writeFailure = "Could not write set " + std::to_string(FeatureFile->RecordCount() + 1);
    FeatureFileCreated = false;
    if (!writeFailure.empty())
        SetStatus(writeFailure, true);
    if (ExtractorThread)
        LastRunCompletedFlag = ExtractorThread->Completed() && LastError.empty();
    if (FeatureFile)
        LastRunRecordCount = FeatureFile->RecordCount();
    FeatureFile.reset();
    // A failed write stays in the status line: "Done." after it would read as success.
    if (writeFailure.empty())
        SetStatus("Done.", false);
    RunningFlag = false;
    UpdateControls();
    if (Observer)
        Observer->RunFinished();
}

void TKelpfeatJob::SetAcquisitionState(int statusIndex)
{
    AcquisitionStateTextValue = Online() ? StatusTexts[static_cast<std::size_t>(statusIndex)] : std::string();
}

void TKelpfeatJob::AcqCreatingFile()
{
    SetAcquisitionState(StatusCreatingFile);
    if (RunningFlag && ExtractorThread)
        ExtractorThread->NotifyCreatingFile(Online());
    RefreshOnRunningFlag = true;
    UpdateControls();
}

void TKelpfeatJob::AcqRestarted()
{
    SetAcquisitionState(StatusRestarted);
    if (RunningFlag && ExtractorThread)
        ExtractorThread->NotifyRestarted(Online());
    RefreshOnRunningFlag = true;
    if (Observer)
        Observer->RefreshWaveformWindow();
    UpdateControls();
}

void TKelpfeatJob::AcqResumed()
{
    SetAcquisitionState(StatusResumed);
    if (RunningFlag && ExtractorThread)
        ExtractorThread->NotifyResumed(Online());
    RefreshOnRunningFlag = true;
    if (Observer)
        Observer->RefreshWaveformWindow();
    UpdateControls();
}

void TKelpfeatJob::AcqSuspended()
{
    SetAcquisitionState(StatusSuspended);
    if (RunningFlag && ExtractorThread)
        ExtractorThread->NotifySuspended(Online());
    RefreshOnRunningFlag = true;
    UpdateControls();
}

void TKelpfeatJob::AcqRunning(int SetCount)
{
    const std::string shownBefore = AcquisitionStateTextValue;
    SetAcquisitionState(StatusRunning);
    if (RunningFlag && ExtractorThread)
        ExtractorThread->NotifyRunning(Online(), SetCount);
    // Running notifications come many times a second and change nothing but the count, so they
    // refresh only after another state, or when the state shown is not "running" yet.
    if (RefreshOnRunningFlag || AcquisitionStateTextValue != shownBefore) {
        UpdateControls();
        RefreshOnRunningFlag = false;
    }
    if (Observer && Online())
        Observer->AcquisitionSetCount(SetCount);
}

std::string TKelpfeatJob::InitialFolder() const
{
    return InputFileNameValue == NoFileName ? std::string() : InitialFolderValue;
}
