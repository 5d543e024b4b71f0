#include "app/trfextractor.h"

#include "app/countformat.h"
#include "app/extractionpipeline.h"
#include "dsp/fft.h"
#include "trfile/notifier.h"
#include "trfile/trbasic.h"

#include <span>
#include <string>

float CutOffThreshold(float spectrumMaximum, const TCutOff &cutOff)
{
    float t = spectrumMaximum * cutOff.Ratio;
    if (!(t >= cutOff.LimitmV))
        t = cutOff.LimitmV;
    return t;
}

void ComputeFeatures(float *p, int H, const TCutOff &cutOff, std::int32_t SampleRate, float &medianFrequency,
                     float &peakFrequency, float *spectrumMaximum)
{
    // Every sum and difference is rounded to single precision and taken in index order, so the
    // features are the same bit for bit on every run and platform with IEEE floats.
    float max = p[0];
    int j = 1;
    float sum = p[0];
    for (int k = 1; k < H; ++k) {
        if (p[k] > max) {
            max = p[k];
            j = k + 1;
        }
        sum = sum + p[k];
    }
    if (spectrumMaximum)
        *spectrumMaximum = max;

    if (cutOff.Use) {
        const float t = CutOffThreshold(max, cutOff);
        if (t > 0.0f) {
            sum = 0.0f;
            for (int k = 0; k < H; ++k) {
                if (p[k] > t)
                    sum = sum + p[k];
                else
                    p[k] = 0.0f;
            }
        }
    }

    float g = sum / 2.0f;
    int m = 1;
    for (int k = 0; k < H; ++k) {
        g = g - p[k];
        if (g <= 0.0f) {
            m = k + 1;
            break;
        }
        m = k + 2;
    }

    // The bin spacing in kHz, formed in extended precision and rounded once to single.
    const float df = static_cast<float>(static_cast<long double>(SampleRate) / 2000.0L / static_cast<long double>(H));
    // (index - 0.5) and a float multiply exactly in double; the one rounding is to single.
    medianFrequency = static_cast<float>((static_cast<double>(m) - 0.5) * static_cast<double>(df));
    peakFrequency = static_cast<float>((static_cast<double>(j) - 0.5) * static_cast<double>(df));
}

std::string NoSampleRateMessage(const std::string &FileName)
{
    return "The header of " + FileName +
           " gives a sample rate of 0 Hz. Without a sample rate no frequency can be computed; the file is not processed.";
}

TSetFeatureExtraction::TSetFeatureExtraction() = default;

TSetFeatureExtraction::~TSetFeatureExtraction() = default;

bool TSetFeatureExtraction::Setup(int TriggerOffset, int WindowSamples, int FFTSamples)
{
    TriggerOffsetValue = TriggerOffset;
    WindowSamplesValue = WindowSamples;
    FFT = std::make_unique<TFFTClass>();
    if (WindowSamples < 1 || !FFT->Setup(WindowSamples, FFTSamples, wfHamming, WindowSamples, smLinear)) {
        FFT.reset();
        HalfSizeValue = 0;
        return false;
    }
    HalfSizeValue = FFT->FFTSize() / 2;
    SampleBuffer.assign(static_cast<std::size_t>(WindowSamples), 0);
    SpectrumBuffer.assign(static_cast<std::size_t>(HalfSizeValue), 0.0f);
    return true;
}

int TSetFeatureExtraction::FFTSize() const { return FFT ? FFT->FFTSize() : 0; }

TSetFeatureExtraction::TResult TSetFeatureExtraction::ReadWindow(TTRBasicFile &file, int SetNo)
{
    return FFT ? ReadWindow(file, SetNo, SampleBuffer.data()) : srReadError;
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::ReadWindow(TTRBasicFile &file, int SetNo,
                                                                 std::int16_t *samples) const
{
    if (!FFT || !file.ReadSetHeader(SetNo))
        return srReadError;
    // 64-bit so that a lying header cannot overflow the geometry tests.
    const std::int64_t start = std::int64_t{file.PreTriggerSamples()} + TriggerOffsetValue;
    if (start < 0)
        return srPretriggerTooShort;
    if (std::int64_t{file.SamplesPerSet()} < start + WindowSamplesValue)
        return srBeyondPage;
    if (!file.ReadSamples(SetNo, static_cast<std::int32_t>(start), samples, WindowSamplesValue))
        return srReadError;
    return srOk;
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::SetValues(TTRBasicFile &file, TSetSampleScale &scale,
                                                                TTRFeatures &record)
{
    scale.SampleRate = file.SampleRate();
    if (scale.SampleRate <= 0)
        return srNoSampleRate;
    scale.Scale = file.Scale();
    scale.SampleOffset = file.SampleOffset();
    record.Channel = static_cast<std::uint8_t>(file.Channel() & 0xFF);
    record.Time = file.NormalizedTime();
    record.TRIndex = file.TRIndex();
    return srOk;
}

void TSetFeatureExtraction::ComputeWindow(const std::int16_t *samples, const TSetSampleScale &scale,
                                          TTRFeatures &record)
{
    FFT->LoadSamples(std::span<const std::int16_t>(samples, static_cast<std::size_t>(WindowSamplesValue)),
                     scale.Scale, scale.SampleOffset);
    FFT->SelectSegment(1);
    FFT->ApplyWindow();
    FFT->Spectrum(SpectrumBuffer, HalfSizeValue + 1, 2 * HalfSizeValue);
    ComputeFeatures(SpectrumBuffer.data(), HalfSizeValue, CutOffValue, scale.SampleRate, record.MedianFrequency,
                    record.PeakFrequency, &SpectrumMaximumValue);
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::Compute(TTRBasicFile &file, TTRFeatures &features)
{
    if (!FFT)
        return srReadError;
    TSetSampleScale scale;
    if (const TResult values = SetValues(file, scale, features); values != srOk)
        return values;
    ComputeWindow(SampleBuffer.data(), scale, features);
    return srOk;
}

std::string TSetFeatureExtraction::Message(TResult result, TTRBasicFile &file, int SetNo,
                                           const TCountFormat &format) const
{
    const std::string at = file.FileName() + " at set " + format.Format(SetNo);
    const std::int64_t pretrigger = file.PreTriggerSamples();
    const std::int64_t start = pretrigger + TriggerOffsetValue;
    switch (result) {
    case srOk: return {};
    case srReadError: return "Error reading file " + at;
    case srPretriggerTooShort:
        return "File incompatibility detected in " + at + ". " + "Pretrigger >= " +
               std::to_string(-static_cast<std::int64_t>(TriggerOffsetValue)) + " expected but " +
               std::to_string(pretrigger) + " detected. ";
    case srBeyondPage:
        return "File incompatibility detected in " + at + ". " + "Reading exceeds page length. " +
               std::to_string(start + WindowSamplesValue) + " samples expected but " +
               std::to_string(std::int64_t{file.SamplesPerSet()}) + " detected.";
    case srNoSampleRate: return NoSampleRateMessage(file.FileName());
    }
    return {};
}

TTRFExtractor::TTRFExtractor(QObject *parent) : TTRThread(parent) {}

TTRFExtractor::~TTRFExtractor()
{
    // The worker uses the engine and the buffers; they go only after it has ended.
    TerminateAndWait();
}

bool TTRFExtractor::Prepare(const std::string &FileName, int TriggerOffset, int WindowSamples, int FFTSamples,
                            bool WaitForData)
{
    // Without an engine there is no run; the thread then ends at once, as for a missing file.
    if (!SetFeatures.Setup(TriggerOffset, WindowSamples, FFTSamples))
        return false;
    return OpenTransient(FileName, WaitForData);
}

void TTRFExtractor::SetCutOff(bool Use, float LimitmV, float Ratio) { SetFeatures.SetCutOff(TCutOff{Use, LimitmV, Ratio}); }

std::string TTRFExtractor::LastError() const { return Finished() ? LastErrorText : std::string(); }

bool TTRFExtractor::Fail(const std::string &text)
{
    // While the acquisition recreates or restarts the file its sets are in flux: skip quietly.
    if (RestartPending() || CreatingFile())
        return true;
    LastErrorText = text;
    if (Notifier)
        Synchronize([this, &text] { Notifier->ShowMessage(text); });
    return false;
}

void TTRFExtractor::Execute()
{
    // The computing threads live as long as the walk; they are joined before the run ends.
    Pipeline = std::make_unique<TExtractionPipeline>(
        SetFeatures, ComputingThreads,
        [this](TSetFeatureExtraction &engine, const std::int16_t *samples, const TSetSampleScale &scale,
               TTRFeatures &record) { ComputeSet(engine, samples, scale, record); });
    struct TEnd {
        std::unique_ptr<TExtractionPipeline> &pipeline;
        ~TEnd() { pipeline.reset(); }
    } end{Pipeline};
    TTRThread::Execute();
}

void TTRFExtractor::ComputeSet(TSetFeatureExtraction &engine, const std::int16_t *samples,
                               const TSetSampleScale &scale, TTRFeatures &record)
{
    engine.ComputeWindow(samples, scale, record);
}

bool TTRFExtractor::EmitRecord(const TTRFeatures &record)
{
    const bool ok = OnFeatures(record);
    SetFinished(record.SetNo);
    return ok;
}

bool TTRFExtractor::FinishSets()
{
    if (!Pipeline)
        return true;
    return Pipeline->Emit(
        TExtractionPipeline::All, [this](const TTRFeatures &record) { return EmitRecord(record); },
        [this] { return Terminated() || RestartPending(); });
}

bool TTRFExtractor::ProcessSet(int SetNo)
{
    TTRBasicFile &file = *Reader();
    TExtractionPipeline &pipeline = *Pipeline;
    const auto handBack = [this](const TTRFeatures &record) { return EmitRecord(record); };
    const auto cancelled = [this] { return Terminated() || RestartPending(); };
    // Between blocks: hand back what is finished; with every slot under way, wait (and compute)
    // for one. Only here, since every look at the blocks' state takes the pipeline's lock.
    if (pipeline.AtBlockStart()) {
        if (!pipeline.Emit(pipeline.HasRoom() ? TExtractionPipeline::Ready : TExtractionPipeline::Room, handBack,
                           cancelled))
            return false;
        // Stop or a restart dropped the sets under way; the walk ends or begins again.
        if (cancelled())
            return true;
        // A set that the file lost since its block was read is reported as lost; checked once
        // per block of sets, since each check costs a system call.
        file.TrimReadAhead();
    }
    // Messages are formatted only when one is needed, so that the per-set path allocates nothing.
    // The sets before a failing one are written first, as a walk set by set would have.
    const auto fail = [&](TSetFeatureExtraction::TResult result) {
        if (!FinishSets())
            return false;
        if (Terminated())
            return false;
        SetFinished(SetNo);
        return Fail(SetFeatures.Message(result, file, SetNo, GetCountFormat()));
    };
    if (const auto read = SetFeatures.ReadWindow(file, SetNo, pipeline.SlotSamples());
        read != TSetFeatureExtraction::srOk)
        return fail(read);
    if (!OnFeatures) {
        SetFinished(SetNo);
        return true;
    }
    // Start refuses a file without sample rate; this catches one that the acquisition rewrote since.
    TTRFeatures &record = pipeline.SlotRecord();
    if (const auto values = TSetFeatureExtraction::SetValues(file, pipeline.SlotScale(), record);
        values != TSetFeatureExtraction::srOk)
        return fail(values);
    record.SetNo = SetNo;
    pipeline.Commit();
    return true;
}
