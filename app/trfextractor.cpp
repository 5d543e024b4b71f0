#include "app/trfextractor.h"

#include "app/countformat.h"
#include "app/extractionpipeline.h"
#include "dsp/fft.h"
#include "dsp/hitfeatures.h"
#include "trfile/notifier.h"
#include "trfile/trbasic.h"
#include "trfile/tropen.h"

#include <span>
#include <string>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#define KF_FEATURES_AVX2 1
#endif

float CutOffThreshold(float spectrumMaximum, const TCutOff &cutOff)
{
    float t = spectrumMaximum * cutOff.Ratio;
    if (!(t >= cutOff.LimitmV))
        t = cutOff.LimitmV;
    return t;
}

namespace {
// The features of Lanes spectra at once. Each lane goes through exactly the operations of a single
// spectrum, in the same order; the lanes only run side by side, so that their chains of dependent
// additions overlap instead of waiting for one another.
template <int Lanes>
void ComputeFeaturesLanes(float *const p[Lanes], int H, const TCutOff &cutOff, const std::int32_t SampleRate[Lanes],
                          float medianFrequency[Lanes], float peakFrequency[Lanes], float spectrumMaximum[Lanes])
{
    // Every sum and difference is rounded to single precision and taken in index order, so the
    // features are the same bit for bit on every run and platform with IEEE floats.
    float max[Lanes], sum[Lanes];
    int j[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        max[l] = p[l][0];
        j[l] = 1;
        sum[l] = p[l][0];
    }
    for (int k = 1; k < H; ++k) {
        for (int l = 0; l < Lanes; ++l) {
            const float v = p[l][k];
            if (v > max[l]) {
                max[l] = v;
                j[l] = k + 1;
            }
            sum[l] = sum[l] + v;
        }
    }
    for (int l = 0; l < Lanes; ++l)
        spectrumMaximum[l] = max[l];

    if (cutOff.Use) {
        float t[Lanes];
        bool cut[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            t[l] = CutOffThreshold(max[l], cutOff);
            cut[l] = t[l] > 0.0f;
            if (cut[l])
                sum[l] = 0.0f;
        }
        for (int k = 0; k < H; ++k) {
            for (int l = 0; l < Lanes; ++l) {
                if (!cut[l])
                    continue;
                if (p[l][k] > t[l])
                    sum[l] = sum[l] + p[l][k];
                else
                    p[l][k] = 0.0f;
            }
        }
    }

    float g[Lanes];
    int m[Lanes];
    bool found[Lanes];
    int searching = Lanes;
    for (int l = 0; l < Lanes; ++l) {
        g[l] = sum[l] / 2.0f;
        m[l] = 1;
        found[l] = false;
    }
    for (int k = 0; k < H && searching > 0; ++k) {
        for (int l = 0; l < Lanes; ++l) {
            if (found[l])
                continue;
            g[l] = g[l] - p[l][k];
            if (g[l] <= 0.0f) {
                m[l] = k + 1;
                found[l] = true;
                --searching;
            } else {
                m[l] = k + 2;
            }
        }
    }

    for (int l = 0; l < Lanes; ++l) {
        // The bin spacing in kHz, formed in extended precision and rounded once to single.
        const float df =
            static_cast<float>(static_cast<long double>(SampleRate[l]) / 2000.0L / static_cast<long double>(H));
        // (index - 0.5) and a float multiply exactly in double; the one rounding is to single.
        medianFrequency[l] = static_cast<float>((static_cast<double>(m[l]) - 0.5) * static_cast<double>(df));
        peakFrequency[l] = static_cast<float>((static_cast<double>(j[l]) - 0.5) * static_cast<double>(df));
    }
}
#if defined(KF_FEATURES_AVX2)
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }

// Eight spectra p[0..7] from bin k on, turned into rows: bin k + i of spectrum l goes to
// row[i * stride + l], for i < 8.
__attribute__((target("avx2"))) inline void TransposeEight(float *const p[8], int k, float *row, std::size_t stride)
{
    __m256 r[8];
    for (int l = 0; l < 8; ++l)
        r[l] = _mm256_loadu_ps(p[l] + k);
    const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]), a1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]), a3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]), a5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]), a7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
    const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
    const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
    const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
    _mm256_storeu_ps(row + 0 * stride, _mm256_permute2f128_ps(b0, b4, 0x20));
    _mm256_storeu_ps(row + 1 * stride, _mm256_permute2f128_ps(b1, b5, 0x20));
    _mm256_storeu_ps(row + 2 * stride, _mm256_permute2f128_ps(b2, b6, 0x20));
    _mm256_storeu_ps(row + 3 * stride, _mm256_permute2f128_ps(b3, b7, 0x20));
    _mm256_storeu_ps(row + 4 * stride, _mm256_permute2f128_ps(b0, b4, 0x31));
    _mm256_storeu_ps(row + 5 * stride, _mm256_permute2f128_ps(b1, b5, 0x31));
    _mm256_storeu_ps(row + 6 * stride, _mm256_permute2f128_ps(b2, b6, 0x31));
    _mm256_storeu_ps(row + 7 * stride, _mm256_permute2f128_ps(b3, b7, 0x31));
}

__attribute__((target("avx2"))) inline __m256 Ints(std::int32_t v)
{
    return _mm256_castsi256_ps(_mm256_set1_epi32(v));
}

// Sixteen spectra in two groups of eight AVX2 lanes: every lane takes exactly the operations of
// ComputeFeaturesLanes, in the same order. The spectra are first turned into rows of sixteen
// bins (T[16k + l] = p[l][k]), so that each bin of all sixteen is two loads, and the two groups'
// chains of dependent additions overlap.
__attribute__((target("avx2"))) void ComputeFeatures16Avx2(float *const p[16], int H, const TCutOff &cutOff,
                                                           const std::int32_t SampleRate[16],
                                                           float medianFrequency[16], float peakFrequency[16],
                                                           float spectrumMaximum[16], float *T)
{
    constexpr int G = 2;
    constexpr std::size_t Width = 8 * G;
    int k = 0;
    for (; k + 8 <= H; k += 8)
        for (int g = 0; g < G; ++g)
            TransposeEight(p + 8 * g, k, T + Width * static_cast<std::size_t>(k) + 8 * static_cast<std::size_t>(g),
                           Width);
    for (; k < H; ++k)
        for (std::size_t l = 0; l < Width; ++l)
            T[Width * static_cast<std::size_t>(k) + l] = p[l][k];
    const auto row = [T](int i, int g) {
        return T + Width * static_cast<std::size_t>(i) + 8 * static_cast<std::size_t>(g);
    };

    // Maximum (MAXPS keeps the old value unless the new one is greater, as the single spectrum
    // does), the bin where it was first reached, and the sum.
    __m256 max[G], sum[G], j[G];
    for (int g = 0; g < G; ++g) {
        max[g] = _mm256_loadu_ps(row(0, g));
        sum[g] = max[g];
        j[g] = Ints(1);
    }
    for (int i = 1; i < H; ++i) {
        const __m256 index = Ints(i + 1);
        for (int g = 0; g < G; ++g) {
            const __m256 v = _mm256_loadu_ps(row(i, g));
            j[g] = _mm256_blendv_ps(j[g], index, _mm256_cmp_ps(v, max[g], _CMP_GT_OQ));
            max[g] = _mm256_max_ps(v, max[g]);
            sum[g] = _mm256_add_ps(sum[g], v);
        }
    }
    for (int g = 0; g < G; ++g)
        _mm256_storeu_ps(spectrumMaximum + 8 * g, max[g]);

    if (cutOff.Use) {
        alignas(32) float t[Width];
        alignas(32) std::int32_t cut[Width];
        bool any = false;
        for (std::size_t l = 0; l < Width; ++l) {
            t[l] = CutOffThreshold(spectrumMaximum[l], cutOff);
            cut[l] = t[l] > 0.0f ? -1 : 0;
            any = any || cut[l];
        }
        if (any) {
            // A lane that cuts sums again from +0 over the bins above its threshold and zeroes the
            // others; adding +0 for a bin it skips leaves such a sum as it is. The other lanes keep
            // their sums and bins.
            __m256 threshold[G], cutLanes[G], cutSum[G];
            for (int g = 0; g < G; ++g) {
                threshold[g] = _mm256_load_ps(t + 8 * g);
                cutLanes[g] = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i *>(cut + 8 * g)));
                cutSum[g] = _mm256_setzero_ps();
            }
            for (int i = 0; i < H; ++i) {
                for (int g = 0; g < G; ++g) {
                    const __m256 v = _mm256_loadu_ps(row(i, g));
                    const __m256 above = _mm256_cmp_ps(v, threshold[g], _CMP_GT_OQ);
                    cutSum[g] = _mm256_add_ps(cutSum[g], _mm256_and_ps(v, above));
                    const __m256 zeroed = _mm256_andnot_ps(above, cutLanes[g]);
                    _mm256_storeu_ps(row(i, g), _mm256_blendv_ps(v, _mm256_setzero_ps(), zeroed));
                }
            }
            for (int g = 0; g < G; ++g)
                sum[g] = _mm256_blendv_ps(sum[g], cutSum[g], cutLanes[g]);
            for (std::size_t l = 0; l < Width; ++l) {
                if (!cut[l])
                    continue;
                for (int i = 0; i < H; ++i)
                    if (!(p[l][i] > t[l]))
                        p[l][i] = 0.0f;
            }
        }
    }

    // The median search of each lane ends at its own bin; a lane that has ended keeps its bin
    // while the others go on.
    __m256 half[G], m[G], found[G];
    for (int g = 0; g < G; ++g) {
        half[g] = _mm256_div_ps(sum[g], _mm256_set1_ps(2.0f));
        m[g] = Ints(1);
        found[g] = _mm256_setzero_ps();
    }
    for (int i = 0; i < H; ++i) {
        int ended = 0;
        for (int g = 0; g < G; ++g)
            ended += _mm256_movemask_ps(found[g]) == 0xFF;
        if (ended == G)
            break;
        const __m256 next = Ints(i + 2), here = Ints(i + 1);
        for (int g = 0; g < G; ++g) {
            half[g] = _mm256_sub_ps(half[g], _mm256_loadu_ps(row(i, g)));
            const __m256 ends = _mm256_andnot_ps(found[g], _mm256_cmp_ps(half[g], _mm256_setzero_ps(), _CMP_LE_OQ));
            m[g] = _mm256_blendv_ps(_mm256_blendv_ps(next, m[g], found[g]), here, ends);
            found[g] = _mm256_or_ps(found[g], ends);
        }
    }
    alignas(32) std::int32_t medianBin[Width], peakBin[Width];
    for (int g = 0; g < G; ++g) {
        _mm256_store_ps(reinterpret_cast<float *>(medianBin + 8 * g), m[g]);
        _mm256_store_ps(reinterpret_cast<float *>(peakBin + 8 * g), j[g]);
    }
    for (std::size_t l = 0; l < Width; ++l) {
        const float df =
            static_cast<float>(static_cast<long double>(SampleRate[l]) / 2000.0L / static_cast<long double>(H));
        medianFrequency[l] = static_cast<float>((static_cast<double>(medianBin[l]) - 0.5) * static_cast<double>(df));
        peakFrequency[l] = static_cast<float>((static_cast<double>(peakBin[l]) - 0.5) * static_cast<double>(df));
    }
}
#endif
} // namespace

void ComputeFeatures(float *p, int H, const TCutOff &cutOff, std::int32_t SampleRate, float &medianFrequency,
                     float &peakFrequency, float *spectrumMaximum)
{
    float *const spectra[1] = {p};
    const std::int32_t rates[1] = {SampleRate};
    float median[1], peak[1], maximum[1];
    ComputeFeaturesLanes<1>(spectra, H, cutOff, rates, median, peak, maximum);
    medianFrequency = median[0];
    peakFrequency = peak[0];
    if (spectrumMaximum)
        *spectrumMaximum = maximum[0];
}

void ComputeFeatures4(float *const p[4], int H, const TCutOff &cutOff, const std::int32_t SampleRate[4],
                      float medianFrequency[4], float peakFrequency[4], float spectrumMaximum[4])
{
    ComputeFeaturesLanes<4>(p, H, cutOff, SampleRate, medianFrequency, peakFrequency, spectrumMaximum);
}

bool ComputeFeatures16Vectorised()
{
#if defined(KF_FEATURES_AVX2)
    static const bool avx2 = HasAvx2();
    return avx2;
#else
    return false;
#endif
}

void ComputeFeatures16(float *const p[16], int H, const TCutOff &cutOff, const std::int32_t SampleRate[16],
                       float medianFrequency[16], float peakFrequency[16], float spectrumMaximum[16], float *scratch)
{
#if defined(KF_FEATURES_AVX2)
    if (ComputeFeatures16Vectorised()) {
        ComputeFeatures16Avx2(p, H, cutOff, SampleRate, medianFrequency, peakFrequency, spectrumMaximum, scratch);
        return;
    }
#endif
    (void)scratch;
    for (int l = 0; l < 16; l += 4)
        ComputeFeatures4(p + l, H, cutOff, SampleRate + l, medianFrequency + l, peakFrequency + l, spectrumMaximum + l);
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
    // Four spectra side by side, or sixteen and their bins turned into rows where the processor
    // takes eight at once; not for the longest spectra, whose rows would take megabytes per
    // thread for a small share of the time.
    const std::size_t lanes = ComputeFeatures16Vectorised() && HalfSizeValue <= 4096 ? 16 : 4;
    LaneSpectra.assign(lanes * static_cast<std::size_t>(HalfSizeValue), 0.0f);
    LaneRows.assign(lanes == 16 ? LaneSpectra.size() : 0, 0.0f);
    return true;
}

int TSetFeatureExtraction::FFTSize() const { return FFT ? FFT->FFTSize() : 0; }

TSetFeatureExtraction::TResult TSetFeatureExtraction::ReadWindow(TTRBasicFile &file, int SetNo)
{
    WindowSetNo = SetNo;
    return FFT ? ReadWindow(file, SetNo, SampleBuffer.data()) : srReadError;
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::LoadWindowSet(TTRBasicFile &file, int SetNo,
                                                                    std::int32_t &start) const
{
    if (!FFT || !file.ReadSetHeader(SetNo))
        return srReadError;
    // 64-bit so that a lying header cannot overflow the geometry tests.
    const std::int64_t first = std::int64_t{file.PreTriggerSamples()} + TriggerOffsetValue;
    if (first < 0)
        return srPretriggerTooShort;
    if (std::int64_t{file.SamplesPerSet()} < first + WindowSamplesValue)
        return srBeyondPage;
    start = static_cast<std::int32_t>(first);
    return srOk;
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::ReadWindow(TTRBasicFile &file, int SetNo,
                                                                 std::int16_t *samples) const
{
    std::int32_t start = 0;
    if (const TResult loaded = LoadWindowSet(file, SetNo, start); loaded != srOk)
        return loaded;
    if (!file.ReadSamplesOfLoadedSet(SetNo, start, samples, WindowSamplesValue))
        return srReadError;
    return srOk;
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::ReadWindow(TTRBasicFile &file, int SetNo, std::int16_t *copy,
                                                                 const std::int16_t *&window) const
{
    std::int32_t start = 0;
    if (const TResult loaded = LoadWindowSet(file, SetNo, start); loaded != srOk)
        return loaded;
    window = file.ViewSamplesOfLoadedSet(SetNo, start, WindowSamplesValue);
    if (window)
        return srOk;
    window = copy;
    if (!file.ReadSamplesOfLoadedSet(SetNo, start, copy, WindowSamplesValue))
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
    record.SourceChannel = file.Channel();
    record.PreTrigger = file.PreTriggerSamples();
    record.SamplesPerSet = file.SamplesPerSet();
    record.Time = file.NormalizedTime();
    record.TRIndex = file.TRIndex();
    return srOk;
}

void TSetFeatureExtraction::ComputeWindow(const std::int16_t *samples, const TSetSampleScale &scale,
                                          TTRFeatures &record)
{
    ComputeWindowOf(samples, scale, record, nullptr);
}

void TSetFeatureExtraction::ComputeWindowOf(const std::int16_t *samples, const TSetSampleScale &scale,
                                            TTRFeatures &record, TTRBasicFile *currentSet)
{
    SpectrumOf(samples, scale, SpectrumBuffer);
    float median = 0.0f, peak = 0.0f;
    ComputeFeatures(SpectrumBuffer.data(), HalfSizeValue, CutOffValue, scale.SampleRate, median, peak,
                    &SpectrumMaximumValue);
    LastMedian = median;
    LastPeak = peak;
    FillRecord(record, median, peak, SpectrumMaximumValue, SpectrumBuffer, samples, scale, currentSet);
}

void TSetFeatureExtraction::SetWholeSetFile(const std::string &FileName)
{
    if (FileName != WholeSetFileName)
        WholeSetReader.reset();
    WholeSetFileName = FileName;
}

void TSetFeatureExtraction::AdoptFeatures(const TSetFeatureExtraction &run)
{
    if (Selection == run.Selection && WholeSetFileName == run.WholeSetFileName)
        return;
    Selection = run.Selection;
    SetWholeSetFile(run.WholeSetFileName);
}

bool TSetFeatureExtraction::ReadWholeSet(TTRBasicFile *currentSet, int SetNo, std::span<const std::int16_t> &samples,
                                         TSetSampleScale &scale)
{
    TTRBasicFile *file = currentSet;
    if (!file) {
        if (!WholeSetReader) {
            if (WholeSetFileName.empty())
                return false;
            bool exists = false;
            WholeSetReader = OpenTransientFile(WholeSetFileName, exists);
            if (!WholeSetReader)
                return false;
            WholeSetReader->SetReadAhead();
        }
        file = WholeSetReader.get();
        // A file that grows (or was started over) since this reader last read its header.
        if (SetNo > file->SetCount() && !file->ReadFileHeader())
            return false;
        if (!file->ReadSetHeader(SetNo) && !(file->ReadFileHeader() && file->ReadSetHeader(SetNo)))
            return false;
    }
    // A set longer than any recording makes (a lying header) is not worth its memory.
    constexpr std::int32_t LongestSet = 1 << 22;
    const std::int32_t count = file->SamplesPerSet();
    if (count < 0 || count > LongestSet)
        return false;
    if (WholeSetSamples.size() < static_cast<std::size_t>(count))
        WholeSetSamples.resize(static_cast<std::size_t>(count));
    if (count > 0 && !file->ReadSamplesOfLoadedSet(SetNo, 0, WholeSetSamples.data(), count))
        return false;
    scale.Scale = file->Scale();
    scale.SampleOffset = file->SampleOffset();
    scale.SampleRate = file->SampleRate();
    samples = std::span<const std::int16_t>(WholeSetSamples.data(), static_cast<std::size_t>(count));
    return true;
}

void TSetFeatureExtraction::FillRecord(TTRFeatures &record, float median, float peak, float maximum,
                                       std::span<const float> spectrum, const std::int16_t *window,
                                       const TSetSampleScale &scale, TTRBasicFile *currentSet)
{
    record.FeatureCount = Selection.Count;
    record.WholeSetUnread = false;
    if (Selection.MedianAndPeakOnly()) {
        // The run's original record, untouched by anything below.
        record.Features[0] = median;
        record.Features[1] = peak;
        return;
    }
    TSpectralHitFeatures spectral;
    if (Selection.NeedsSpectralExtras()) {
        // The bins the cut-off keeps, by its own rule; the bin spacing as ComputeFeatures forms it.
        const float cutLimit = CutOffValue.Use ? CutOffThreshold(maximum, CutOffValue) : 0.0f;
        const float binkHz = static_cast<float>(static_cast<long double>(scale.SampleRate) / 2000.0L /
                                                static_cast<long double>(HalfSizeValue));
        spectral = SpectralHitFeatures(spectrum, binkHz, cutLimit, peak, Selection.Bands);
    }
    TTimeHitFeatures time;
    if (Selection.NeedsWholeSet()) {
        std::span<const std::int16_t> set;
        TSetSampleScale setScale;
        if (ReadWholeSet(currentSet, currentSet ? WindowSetNo : record.SetNo, set, setScale))
            time = TimeHitFeatures(set, setScale.Scale, setScale.SampleOffset, setScale.SampleRate,
                                   Selection.ThresholdmV);
        else
            record.WholeSetUnread = true;
    }
    for (std::size_t i = 0; i < Selection.Count; ++i) {
        const std::uint8_t code = Selection.Codes[i];
        float value = 0.0f;
        switch (code) {
        case FeatureCodeMedian: value = median; break;
        case FeatureCodePeak: value = peak; break;
        case FeatureCodeCentroid: value = spectral.FrequencyCentroid; break;
        case FeatureCodeWeightedPeak: value = spectral.WeightedPeakFrequency; break;
        case FeatureCodePeakAmplitude: value = time.PeakAmplitude; break;
        case FeatureCodeEnergy: value = time.Energy; break;
        case FeatureCodeRiseTime: value = time.RiseTime; break;
        case FeatureCodeDuration: value = time.Duration; break;
        case FeatureCodeCounts: value = time.Counts; break;
        case FeatureCodeRMS:
            value = WindowRMS(std::span<const std::int16_t>(window, static_cast<std::size_t>(WindowSamplesValue)),
                              scale.Scale, scale.SampleOffset);
            break;
        default:
            if (code >= FeatureCodePartialPower1 && code < FeatureCodePartialPower1 + PartialPowerBands)
                value = spectral.PartialPower[code - FeatureCodePartialPower1];
            break;
        }
        record.Features[i] = value;
    }
}

void TSetFeatureExtraction::ComputeWindows(const std::int16_t *const *windows, int count,
                                           const TSetSampleScale *scales, TTRFeatures *records)
{
    const auto half = static_cast<std::size_t>(HalfSizeValue);
    // One group of Lanes windows: their spectra side by side, then the features of all at once.
    const auto group = [&](auto lanes, int first) {
        constexpr int Lanes = decltype(lanes)::value;
        float *spectra[Lanes];
        std::int32_t rates[Lanes];
        float median[Lanes], peak[Lanes], maximum[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            const auto n = static_cast<std::size_t>(first + l);
            spectra[l] = LaneSpectra.data() + static_cast<std::size_t>(l) * half;
            SpectrumOf(windows[n], scales[n], std::span<float>(spectra[l], half));
            rates[l] = scales[n].SampleRate;
        }
        if constexpr (Lanes == 16)
            ComputeFeatures16(spectra, HalfSizeValue, CutOffValue, rates, median, peak, maximum, LaneRows.data());
        else
            ComputeFeatures4(spectra, HalfSizeValue, CutOffValue, rates, median, peak, maximum);
        for (int l = 0; l < Lanes; ++l) {
            const auto n = static_cast<std::size_t>(first + l);
            FillRecord(records[n], median[l], peak[l], maximum[l], std::span<const float>(spectra[l], half), windows[n],
                       scales[n], nullptr);
        }
    };
    int i = 0;
    if (!LaneRows.empty())
        for (; i + 16 <= count; i += 16)
            group(std::integral_constant<int, 16>{}, i);
    for (; i + 4 <= count; i += 4)
        group(std::integral_constant<int, 4>{}, i);
    for (; i < count; ++i)
        ComputeWindow(windows[i], scales[i], records[i]);
}

void TSetFeatureExtraction::SpectrumOf(const std::int16_t *samples, const TSetSampleScale &scale, std::span<float> dest)
{
    FFT->SpectrumOfSamples(std::span<const std::int16_t>(samples, static_cast<std::size_t>(WindowSamplesValue)),
                           scale.Scale, scale.SampleOffset, dest);
}

TSetFeatureExtraction::TResult TSetFeatureExtraction::Compute(TTRBasicFile &file, TTRFeatures &features)
{
    if (!FFT)
        return srReadError;
    TSetSampleScale scale;
    if (const TResult values = SetValues(file, scale, features); values != srOk)
        return values;
    ComputeWindowOf(SampleBuffer.data(), scale, features, &file);
    // The set is current in file, so a whole set that cannot be read is an error of this set.
    return features.WholeSetUnread ? srReadError : srOk;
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
    SetFeatures.SetWholeSetFile(FileName);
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
    if (!Reader()) {
        TTRThread::Execute();
        return;
    }
    // The computing threads live as long as the walk; they are joined before the run ends.
    Pipeline = std::make_unique<TExtractionPipeline>(
        *Reader(), SetFeatures, ComputingThreads,
        [this](TSetFeatureExtraction &engine, const std::int16_t *const *windows, int count,
               const TSetSampleScale *scales, TTRFeatures *records) { ComputeSets(engine, windows, count, scales, records); });
    struct TEnd {
        std::unique_ptr<TExtractionPipeline> &pipeline;
        ~TEnd() { pipeline.reset(); }
    } end{Pipeline};
    TTRThread::Execute();
}

void TTRFExtractor::ComputeSets(TSetFeatureExtraction &engine, const std::int16_t *const *windows, int count,
                                const TSetSampleScale *scales, TTRFeatures *records)
{
    // The pipeline sets up its engines with the lengths and the cut-off; the feature set and the
    // file that the time features read are the run's as well.
    engine.AdoptFeatures(SetFeatures);
    engine.ComputeWindows(windows, count, scales, records);
}

bool TTRFExtractor::EmitSet(const TTRFeatures &record, TSetFeatureExtraction::TResult result)
{
    // A set whose whole samples could not be read where it was computed is read by the run itself.
    if (result != TSetFeatureExtraction::srOk || record.WholeSetUnread)
        return RedoSet(record.SetNo);
    const bool ok = OnFeatures(record);
    SetFinished(record.SetNo);
    return ok;
}

bool TTRFExtractor::RedoSet(int SetNo)
{
    // The set is read again with the run's own reader, straight from the file: the message then
    // describes the set as the file holds it now, and a set that a block caught while the file
    // changed is written after all.
    TTRBasicFile &file = *Reader();
    file.File().DropReadAhead();
    TTRFeatures record;
    TSetFeatureExtraction::TResult result = SetFeatures.ReadWindow(file, SetNo);
    if (result == TSetFeatureExtraction::srOk)
        result = SetFeatures.Compute(file, record);
    if (result != TSetFeatureExtraction::srOk) {
        SetFinished(SetNo);
        return Fail(SetFeatures.Message(result, file, SetNo, GetCountFormat()));
    }
    record.SetNo = SetNo;
    return EmitSet(record, result);
}

bool TTRFExtractor::HandBack(int mode)
{
    return Pipeline->Emit(
        static_cast<TExtractionPipeline::TEmitMode>(mode),
        [this](const TTRFeatures &record, TSetFeatureExtraction::TResult result) { return EmitSet(record, result); },
        [this] { return Terminated() || RestartPending(); });
}

bool TTRFExtractor::FinishSets() { return !Pipeline || HandBack(TExtractionPipeline::All); }

bool TTRFExtractor::ProcessSet(int SetNo)
{
    TTRBasicFile &file = *Reader();
    if (!OnFeatures) {
        // Nothing to hand the features to: the walk only checks that every set can be read. A
        // set that the file lost since it was read ahead is reported as lost; checked once per
        // block of sets, since each check costs a system call.
        if ((SetNo - 1) % TExtractionPipeline::BlockSetsFor(SetFeatures.WindowSamples()) == 0)
            file.TrimReadAhead();
        if (const auto read = SetFeatures.ReadWindow(file, SetNo); read != TSetFeatureExtraction::srOk) {
            SetFinished(SetNo);
            return Fail(SetFeatures.Message(read, file, SetNo, GetCountFormat()));
        }
        SetFinished(SetNo);
        return true;
    }
    TExtractionPipeline &pipeline = *Pipeline;
    // Between blocks: hand back what is finished; with every block under way, wait (and compute)
    // for one. Only here, since every look at the blocks' state takes the pipeline's lock.
    if (pipeline.AtBlockStart()) {
        if (!HandBack(pipeline.HasRoom() ? TExtractionPipeline::Ready : TExtractionPipeline::Room))
            return false;
        // Stop or a restart dropped the sets under way; the walk ends or begins again.
        if (Terminated() || RestartPending())
            return true;
    }
    pipeline.Add(SetNo);
    return true;
}
