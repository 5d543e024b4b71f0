#include "app/trfextractor.h"

#include "dsp/fft.h"
#include "trfile/notifier.h"
#include "trfile/trbasic.h"

#include <string>

void ComputeFeatures(float *p, int H, const TCutOff &cutOff, std::int32_t SampleRate, float &medianFrequency,
                     float &peakFrequency)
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

    if (cutOff.Use) {
        float t = max * cutOff.Ratio;
        if (!(t >= cutOff.LimitmV))
            t = cutOff.LimitmV;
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

TTRFExtractor::TTRFExtractor(QObject *parent) : TTRThread(parent) {}

TTRFExtractor::~TTRFExtractor()
{
    // The worker uses the engine and the buffers; they go only after it has ended.
    TerminateAndWait();
}

bool TTRFExtractor::Prepare(const std::string &FileName, int TriggerOffset, int WindowSamples, int FFTSamples,
                            bool WaitForData)
{
    TriggerOffsetValue = TriggerOffset;
    WindowSamplesValue = WindowSamples;
    FFTSamplesValue = FFTSamples;
    FFT = std::make_unique<TFFTClass>();
    if (WindowSamples < 1 || !FFT->Setup(WindowSamples, FFTSamples, wfHamming, WindowSamples, smLinear)) {
        // Without an engine there is no run; the thread then ends at once, as for a missing file.
        FFT.reset();
        HalfSizeValue = 0;
        return false;
    }
    HalfSizeValue = FFT->FFTSize() / 2;
    SampleBuffer.assign(static_cast<std::size_t>(WindowSamples), 0);
    SpectrumBuffer.assign(static_cast<std::size_t>(HalfSizeValue), 0.0f);
    return OpenTransient(FileName, WaitForData);
}

void TTRFExtractor::SetCutOff(bool Use, float LimitmV, float Ratio) { CutOffValue = TCutOff{Use, LimitmV, Ratio}; }

int TTRFExtractor::FFTSize() const { return FFT ? FFT->FFTSize() : 0; }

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

bool TTRFExtractor::ProcessSet(int SetNo)
{
    TTRBasicFile &file = *Reader();
    // The set number as shown in messages; formatted only when one is needed, so that the
    // per-set path allocates nothing.
    const auto N = [&] { return GetCountFormat().Format(SetNo); };
    const auto readError = [&] { return Fail("Error reading file " + file.FileName() + " at set " + N()); };

    if (!file.ReadSetHeader(SetNo))
        return readError();
    // 64-bit so that a lying header cannot overflow the geometry tests.
    const std::int64_t pretrigger = file.PreTriggerSamples();
    const std::int64_t start = pretrigger + TriggerOffsetValue;
    if (start < 0)
        return Fail("File incompatibility detected in " + file.FileName() + " at set " + N() + ". " + "Pretrigger >= " +
                    std::to_string(-static_cast<std::int64_t>(TriggerOffsetValue)) + " expected but " +
                    std::to_string(pretrigger) + " detected. ");
    const std::int64_t samplesPerSet = file.SamplesPerSet();
    if (samplesPerSet < start + WindowSamplesValue)
        return Fail("File incompatibility detected in " + file.FileName() + " at set " + N() + ". " +
                    "Reading exceeds page length. " + std::to_string(start + WindowSamplesValue) +
                    " samples expected but " + std::to_string(samplesPerSet) + " detected.");
    if (!file.ReadSamples(SetNo, static_cast<std::int32_t>(start), SampleBuffer.data(), WindowSamplesValue))
        return readError();
    if (!OnFeatures)
        return true;
    // Start refuses such a file; this catches one that the acquisition rewrote since.
    if (file.SampleRate() <= 0)
        return Fail(NoSampleRateMessage(file.FileName()));

    FFT->LoadSamples(SampleBuffer, file.Scale(), file.SampleOffset());
    FFT->SelectSegment(1);
    FFT->ApplyWindow();
    FFT->Spectrum(SpectrumBuffer, HalfSizeValue + 1, 2 * HalfSizeValue);
    ComputeFeatures(SpectrumBuffer.data(), HalfSizeValue, CutOffValue, file.SampleRate(), Result.MedianFrequency,
                    Result.PeakFrequency);
    Result.SetNo = SetNo;
    Result.Channel = static_cast<std::uint8_t>(file.Channel() & 0xFF);
    Result.Time = file.NormalizedTime();
    Result.TRIndex = file.TRIndex();
    return OnFeatures(Result);
}
