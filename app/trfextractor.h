#pragma once
// TTRFExtractor: the thread of an extraction run. For every set it reads a window of samples
// placed relative to the trigger sample, computes the Hamming-windowed magnitude spectrum and
// derives the median and the peak frequency, which it hands to OnFeatures.
//
// Ownership: owns the FFT engine and both buffers, all allocated once in Prepare; the per-set
// path allocates nothing. Prepare and SetCutOff run on the main thread before Start; ProcessSet
// and OnFeatures run on the worker. Read and geometry errors are shown through the notifier on
// the main thread (the worker waits for the box to close) and end the run.
#include "app/trthread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFFTClass;
class TNotifier;

// The features of one set, as handed to the feature file writer.
struct TTRFeatures {
    std::int32_t SetNo = 0;          // 1-based set number in the transient data file
    std::uint8_t Channel = 0;        // low 8 bits of the set's channel
    std::int64_t Time = 0;           // the set's normalized time stamp
    std::int32_t TRIndex = 0;
    float MedianFrequency = 0.0f;    // kHz
    float PeakFrequency = 0.0f;      // kHz
};

// Feature codes of the feature file.
inline constexpr std::uint8_t FeatureCodeMedianFrequency = 90;
inline constexpr std::uint8_t FeatureCodePeakFrequency = 91;

// The cut-off limits as applied to one spectrum.
struct TCutOff {
    bool Use = false;
    float LimitmV = 0.0f; // absolute, in the amplitude scale of the spectrum
    float Ratio = 0.0f;   // fraction of the spectrum maximum
};

// Median and peak frequency of a magnitude spectrum p[0 .. H-1] of a window sampled at
// SampleRate Hz, with single-precision sums taken in index order. Zeroes the bins that the
// cut-off removes. Exposed for tests and benchmarks.
void ComputeFeatures(float *p, int H, const TCutOff &cutOff, std::int32_t SampleRate, float &medianFrequency,
                     float &peakFrequency);

// The message of a transient data file whose header gives no sample rate: every frequency would
// be 0 kHz, so such a file is not processed.
std::string NoSampleRateMessage(const std::string &FileName);

class TTRFExtractor : public TTRThread {
    Q_OBJECT
public:
    using TFeaturesHandler = std::function<bool(const TTRFeatures &)>;

    explicit TTRFExtractor(QObject *parent = nullptr);
    ~TTRFExtractor() override;

    // Sets up the engine and the buffers and opens the file. False when the file could not be
    // opened (no message). Main thread, once, before Start.
    bool Prepare(const std::string &FileName, int TriggerOffset, int WindowSamples, int FFTSamples,
                 bool WaitForData);
    void SetCutOff(bool Use, float LimitmV, float Ratio);

    // Receives each set's features on the worker; false ends the run without a message.
    TFeaturesHandler OnFeatures;
    // Where read and geometry errors are shown (main thread). None: errors end the run silently.
    void SetNotifier(TNotifier *notifier) { Notifier = notifier; }

    int FFTSize() const;
    int HalfSize() const { return HalfSizeValue; }
    const TCutOff &CutOff() const { return CutOffValue; }
    // The text of the last error reported by ProcessSet; empty if none. Valid after the run.
    std::string LastError() const;

protected:
    bool ProcessSet(int SetNo) override;

private:
    bool Fail(const std::string &text);

    std::int32_t TriggerOffsetValue = 0;
    std::int32_t WindowSamplesValue = 0;
    std::int32_t FFTSamplesValue = 0;
    std::unique_ptr<TFFTClass> FFT;
    std::vector<std::int16_t> SampleBuffer;
    std::vector<float> SpectrumBuffer;
    std::int32_t HalfSizeValue = 0;
    TTRFeatures Result;
    TCutOff CutOffValue;
    TNotifier *Notifier = nullptr;
    std::string LastErrorText; // written by the worker, read after the run
};
