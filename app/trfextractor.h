#pragma once
// TTRFExtractor: the thread of an extraction run. For every set it reads a window of samples
// placed relative to the trigger sample, computes the Hamming-windowed magnitude spectrum and
// derives the chosen features (by default the median and the peak frequency; see
// app/featureset.h), which it hands to OnFeatures. Features of the whole set are computed from a
// second read of the set, made only when one of them is chosen.
//
// Ownership: owns its TSetFeatureExtraction (settings and the reading buffers), set up once in
// Prepare, and during a run the pipeline that reads the sets and computes the spectra on every
// core; the per-set path allocates nothing. Prepare and SetCutOff run on the main thread before
// Start; ProcessSet and OnFeatures run on the worker, the reading of whole blocks of sets and their
// spectra on the pipeline's threads. Records reach OnFeatures in
// set order, and a set after a failing one never does. Read and geometry errors are shown through
// the notifier on the main thread (the worker waits for the box to close) and end the run.
#include "app/featureset.h"
#include "app/trthread.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TExtractionPipeline;
class TFFTClass;
class TNotifier;

// The features of one set, as handed to the feature file writer.
struct TTRFeatures {
    std::int32_t SetNo = 0;          // 1-based set number in the transient data file
    std::uint8_t Channel = 0;        // low 8 bits of the set's channel
    std::uint16_t SourceChannel = 0; // the set's channel, all its bits (a location's sensors)
    std::int32_t PreTrigger = 0;     // the set's pretrigger and length in samples, where a
    std::int32_t SamplesPerSet = 0;  // location's pick needs to know what it was handed
    std::int64_t Time = 0;           // the set's normalized time stamp
    std::int32_t TRIndex = 0;
    // The values of the run's feature set (TFeatureSelection), in its order; with the default
    // set [0] is the median and [1] the peak frequency in kHz.
    std::uint8_t FeatureCount = 0;
    std::array<float, MaxChosenFeatures> Features{};
    // A feature of the whole set was chosen but the set could not be read again for it where
    // the window was computed: the run reads the set once more itself before it writes it.
    bool WholeSetUnread = false;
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
// cut-off removes. spectrumMaximum, when given, receives the largest bin before the cut-off.
void ComputeFeatures(float *p, int H, const TCutOff &cutOff, std::int32_t SampleRate, float &medianFrequency,
                     float &peakFrequency, float *spectrumMaximum = nullptr);

// The same for four spectra at once, lane by lane exactly as ComputeFeatures; faster, since the
// four chains of additions overlap. spectrumMaximum is required.
void ComputeFeatures4(float *const p[4], int H, const TCutOff &cutOff, const std::int32_t SampleRate[4],
                      float medianFrequency[4], float peakFrequency[4], float spectrumMaximum[4]);

// The same for sixteen spectra; scratch holds 16 * H floats of working memory. Vectorised where
// ComputeFeatures16Vectorised() says so (AVX2), else four spectra at a time.
void ComputeFeatures16(float *const p[16], int H, const TCutOff &cutOff, const std::int32_t SampleRate[16],
                       float medianFrequency[16], float peakFrequency[16], float spectrumMaximum[16], float *scratch);
bool ComputeFeatures16Vectorised();

// The threshold below which the cut-off zeroes a bin: the larger of the absolute limit and the
// fraction of the maximum. 0 or less: nothing is cut.
float CutOffThreshold(float spectrumMaximum, const TCutOff &cutOff);

// The message of a transient data file whose header gives no sample rate: every frequency would
// be 0 kHz, so such a file is not processed.
std::string NoSampleRateMessage(const std::string &FileName);

class TTRBasicFile;
struct TCountFormat;

// What the spectrum of a set needs besides its samples, taken from the reader when the window is
// read, so that the spectrum can be computed on another thread than the reader's.
struct TSetSampleScale {
    float Scale = 1.0f;
    float SampleOffset = 0.0f;
    std::int32_t SampleRate = 0; // Hz
};

// The computation of one set's features as a run does it: the set header, the window's place
// relative to the trigger, the samples, the Hamming-windowed spectrum and ComputeFeatures. The run
// and the waveform window's feature markers both go through this one class, so that what the
// window shows is what the run writes.
//
// Setup allocates the engine and the buffers; ReadWindow and Compute allocate nothing. Not
// thread-safe: one object per thread, used with the reader of that thread.
class TSetFeatureExtraction {
public:
    enum TResult : std::uint8_t { srOk, srReadError, srPretriggerTooShort, srBeyondPage, srNoSampleRate };

    TSetFeatureExtraction();
    ~TSetFeatureExtraction();

    // False when no engine can be set up for these lengths.
    bool Setup(int TriggerOffset, int WindowSamples, int FFTSamples);
    void SetCutOff(const TCutOff &cutOff) { CutOffValue = cutOff; }
    const TCutOff &CutOff() const { return CutOffValue; }
    int FFTSize() const;
    int HalfSize() const { return HalfSizeValue; }
    int TriggerOffset() const { return TriggerOffsetValue; }
    int WindowSamples() const { return WindowSamplesValue; }

    // Makes set SetNo current in file, checks that the window fits it and reads the window.
    TResult ReadWindow(TTRBasicFile &file, int SetNo);
    // The same into samples[0 .. WindowSamples() - 1] instead of this object's buffer.
    TResult ReadWindow(TTRBasicFile &file, int SetNo, std::int16_t *samples) const;
    // The same, pointing window at the samples where file's read-ahead holds them (valid until
    // file.File().ReadAheadFills() changes) and else at copy, into which they are read.
    TResult ReadWindow(TTRBasicFile &file, int SetNo, std::int16_t *copy, const std::int16_t *&window) const;
    // The features of the window read last: spectrum, median and peak. The set's header must
    // still be the current one of file.
    TResult Compute(TTRBasicFile &file, TTRFeatures &features);
    // The current set's scale and rate, and its channel, time and TR index in record; srOk, or
    // srNoSampleRate when the file gives no rate.
    static TResult SetValues(TTRBasicFile &file, TSetSampleScale &scale, TTRFeatures &record);
    // Spectrum, median and peak of a window read earlier (no file access): fills the two
    // frequencies of record. The scale must have a sample rate above 0.
    void ComputeWindow(const std::int16_t *samples, const TSetSampleScale &scale, TTRFeatures &record);
    // ComputeWindow for the count windows windows[0 .. count - 1], sixteen or four at a time
    // where it can; the results are those of ComputeWindow, bit for bit. Spectrum() and
    // SpectrumMaximum() are then undefined.
    void ComputeWindows(const std::int16_t *const *windows, int count, const TSetSampleScale *scales,
                        TTRFeatures *records);
    // The spectrum of the last Compute, with the bins the cut-off removed set to 0, and its
    // largest bin before the cut-off.
    const std::vector<float> &Spectrum() const { return SpectrumBuffer; }
    float SpectrumMaximum() const { return SpectrumMaximumValue; }
    // The text with which a run stops at this set for result; the set's header must be current.
    std::string Message(TResult result, TTRBasicFile &file, int SetNo, const TCountFormat &format) const;

    // The features written for each set (default: median and peak). Records carry their values
    // in the selection's order.
    void SetFeatureSelection(const TFeatureSelection &selection) { Selection = selection; }
    const TFeatureSelection &FeatureSelection() const { return Selection; }
    // The transient data file from which ComputeWindow reads a whole set when a feature of the
    // whole set is chosen, through a reader of this object's own, opened when first needed.
    void SetWholeSetFile(const std::string &FileName);
    const std::string &WholeSetFile() const { return WholeSetFileName; }
    // Takes the feature set and the whole-set file of the run's object, unless it has them.
    void AdoptFeatures(const TSetFeatureExtraction &run);
    // Median and peak frequency of the last ComputeWindow or Compute, whether chosen or not.
    float LastMedianFrequency() const { return LastMedian; }
    float LastPeakFrequency() const { return LastPeak; }

private:
    void SpectrumOf(const std::int16_t *samples, const TSetSampleScale &scale, std::span<float> dest);
    // ComputeWindow; the whole set, when needed, from currentSet's loaded set (its header
    // current) or, without one, from this object's own reader by record.SetNo.
    void ComputeWindowOf(const std::int16_t *samples, const TSetSampleScale &scale, TTRFeatures &record,
                         TTRBasicFile *currentSet);
    // The record's values of the chosen features from what the spectrum gave.
    void FillRecord(TTRFeatures &record, float median, float peak, float maximum, std::span<const float> spectrum,
                    const std::int16_t *window, const TSetSampleScale &scale, TTRBasicFile *currentSet);
    // Every sample of a set into WholeSetSamples; false when it cannot be read.
    bool ReadWholeSet(TTRBasicFile *currentSet, int SetNo, std::span<const std::int16_t> &samples,
                      TSetSampleScale &scale);
    // The header checks of ReadWindow: set SetNo current, start the window's first sample.
    TResult LoadWindowSet(TTRBasicFile &file, int SetNo, std::int32_t &start) const;

    std::int32_t TriggerOffsetValue = 0;
    std::int32_t WindowSamplesValue = 0;
    std::unique_ptr<TFFTClass> FFT;
    std::vector<std::int16_t> SampleBuffer;
    std::vector<float> SpectrumBuffer;
    std::vector<float> LaneSpectra; // ComputeWindows: four or sixteen spectra side by side
    std::vector<float> LaneRows;    // ... and the sixteen's bins as rows (ComputeFeatures16)
    std::int32_t HalfSizeValue = 0;
    float SpectrumMaximumValue = 0.0f;
    TCutOff CutOffValue;
    TFeatureSelection Selection;
    std::string WholeSetFileName;
    std::unique_ptr<TTRBasicFile> WholeSetReader; // opened when a whole set is first read
    std::vector<std::int16_t> WholeSetSamples;    // grows to the longest set, then stays
    std::int32_t WindowSetNo = 0;                 // the set of the last ReadWindow into SampleBuffer
    float LastMedian = 0.0f;
    float LastPeak = 0.0f;
};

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
    // The features of each record; the default set when not called. Main thread, before Start.
    void SetFeatureSelection(const TFeatureSelection &selection) { SetFeatures.SetFeatureSelection(selection); }
    const TFeatureSelection &FeatureSelection() const { return SetFeatures.FeatureSelection(); }

    // Receives each set's features on the worker; false ends the run without a message.
    TFeaturesHandler OnFeatures;
    // Where read and geometry errors are shown (main thread). None: errors end the run silently.
    void SetNotifier(TNotifier *notifier) { Notifier = notifier; }

    // The threads that read sets and compute spectra, the run's worker included; 0 (the default):
    // one per core. Main thread, before Start.
    void SetComputingThreads(int threads) { ComputingThreads = threads; }
    int FFTSize() const { return SetFeatures.FFTSize(); }
    int HalfSize() const { return SetFeatures.HalfSize(); }
    const TCutOff &CutOff() const { return SetFeatures.CutOff(); }
    // The text of the last error reported by ProcessSet; empty if none. Valid after the run.
    std::string LastError() const;

protected:
    bool ProcessSet(int SetNo) override;
    bool FinishSets() override;
    void Execute() override;
    // The spectra and frequencies of count sets, on whichever thread computes them.
    virtual void ComputeSets(TSetFeatureExtraction &engine, const std::int16_t *const *windows, int count,
                             const TSetSampleScale *scales, TTRFeatures *records);

private:
    bool Fail(const std::string &text);
    // Hands a record of the pipeline on, or takes up a set it could not read or value.
    bool EmitSet(const TTRFeatures &record, TSetFeatureExtraction::TResult result);
    bool RedoSet(int SetNo);
    // The pipeline's Emit with this run's handler and its Stop and restart check.
    bool HandBack(int mode);

    TSetFeatureExtraction SetFeatures;
    int ComputingThreads = 0;
    std::unique_ptr<TExtractionPipeline> Pipeline; // during Execute
    TNotifier *Notifier = nullptr;
    std::string LastErrorText; // written by the worker, read after the run
};
