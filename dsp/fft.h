#pragma once
// The spectrum engine: an in-place radix-2 complex FFT and TFFTClass, which turns a window of
// samples into a magnitude or decibel spectrum.
//
// Precision contract (results are reproducible bit for bit, on every path):
// - Buffers hold 32-bit floats. Arithmetic is done in double precision and rounded to a float
//   whenever a value is stored; -ffp-contract=off keeps the compiler from fusing multiply and add.
// - ComplexFFT(Re, Im, N), h = N/2:
//     g  = float(2.048 / N)
//     swap halves, then the bit-reversal permutation
//     for s = 1, 2, 4, ... < N, for v = 0 .. s-1:
//         sp = float(s / pi); theta = float(v / sp); c = cos(theta), d = sin(theta) (doubles)
//         for each pair p = v, v+2s, ... and q = p+s:
//             tr = float(c*Re[q] - d*Im[q]); ti = float(c*Im[q] + d*Re[q])
//             Re[q] = float(Re[p] - tr); Im[q] = float(Im[p] - ti);
//             Re[p] = float(Re[p] + tr); Im[p] = float(Im[p] + ti)
//     swap halves again while scaling each value by g (rounded to float)
//   Output y[(h+k) mod N] = (2.048/N) * sum_m x[(m+h) mod N] * e^(+2 pi i k m / N): for real input
//   the one-sided magnitudes are at positions h .. N-1, and a sine of amplitude A on a bin peaks at
//   1.024 * A.
// - LoadSamples: Input[i] = float((Samples[i] + Offset) * Factor).
// - Spectrum: P = Re^2 + Im^2 (double); smLinear: float(sqrt(P)); smDecibel:
//   float(10 * log10(max(P, 1e-20f))), so the floor is -200 dB.
//
// Thread safety: none shared. An engine belongs to one thread; ComplexFFT touches only its arrays.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dsp/fftwindow.h"

enum TSpectrumMode : std::uint8_t {
    smLinear = 0,  // magnitude
    smDecibel = 1, // power in dB
};

// Largest transform and window length the engine accepts.
inline constexpr std::int32_t MaxFFTSize = 32768;

// The smallest 2^i with 1 <= i <= 15 and 2^i >= Value: 0, 1, 2 give 2, 3 gives 4, 32768 gives
// 32768. A Value above 32768 comes back unchanged (callers stay at or below 32768).
std::int32_t NextPowerOfTwo(std::int32_t Value);

// Transforms the N complex values (Re[k], Im[k]) in place, exactly as in the contract above.
// Returns false, touching nothing, unless N is a power of two >= 2 and both spans hold at least N
// values. Allocates nothing and computes one sine/cosine pair per butterfly group.
bool ComplexFFT(std::span<float> Re, std::span<float> Im, std::int32_t N);

class TFFTPlan; // precomputed permutation and twiddle tables of one size (dsp/fftplan.h)

// The spectrum engine. Calling order: Setup; then per block of data LoadSamples or LoadFloats,
// SelectSegment(1), ApplyWindow, Spectrum; or, for the first segment of 16-bit samples,
// SpectrumOfSamples alone. Setup may be called again at any time; it reallocates everything.
// Only Setup allocates: the per-block calls allocate nothing.
//
// Sizes and indices are checked on every call: one that does not fit returns false and changes
// nothing, instead of reading or writing outside a buffer.
class TFFTClass {
public:
    TFFTClass();
    ~TFFTClass();
    TFFTClass(const TFFTClass &) = delete;
    TFFTClass &operator=(const TFFTClass &) = delete;

    // (Re)configures the engine: InputCount samples per block, a transform of
    // NextPowerOfTwo(max(FFTSize, WindowLength)) points, a window of type WindowType and length
    // WindowLength, hop SegmentStep = WindowLength / 2 between segments, and the output Mode.
    // Input, Re and Im are zero-filled. Returns false and leaves the engine empty (as constructed:
    // no buffers, no window, every size 0) when InputCount or WindowLength is negative, FFTSize or
    // WindowLength exceeds MaxFFTSize, 4 * InputCount does not fit in 32 bits, or the window table
    // cannot be allocated. A failed allocation of the buffers themselves throws std::bad_alloc,
    // also leaving the engine empty.
    bool Setup(std::int32_t InputCount, std::int32_t FFTSize, std::uint8_t WindowType,
               std::int32_t WindowLength, TSpectrumMode Mode);
    // Releases Input, Re, Im and the transform tables; InputBytes and FFTBytes become 0. The window
    // and the stored sizes stay.
    void FreeBuffers();

    // Input[i] = (Samples[i] + Offset) * Factor for i < InputCount (see the contract above): with a
    // set's Scale and SampleOffset, Input holds millivolts. False if Samples is shorter than
    // InputCount.
    bool LoadSamples(std::span<const std::int16_t> Samples, float Factor, float Offset);
    // Copies InputCount values into Input. False if Values is shorter than InputCount.
    bool LoadFloats(std::span<const float> Values);
    // Zero-fills Re and Im and copies WindowLength values from Input[(K-1) * SegmentStep] onward
    // into Re[0 ..]: the segment sits at the start of the transform, zero-padded at its end.
    // Segments count from 1. False, changing nothing, if K < 1, the segment does not lie inside
    // Input, or there are no buffers (not set up, or freed).
    bool SelectSegment(std::int32_t K);
    // Multiplies Re[0 .. WindowLength-1] by the window (nothing for wfRectangle).
    void ApplyWindow();
    // Transforms (Re, Im) in place, then writes one value per index j = First .. Last (1-based,
    // inclusive) to Dest[j-First], from P = Re[j-1]^2 + Im[j-1]^2 in the engine's mode. The
    // one-sided spectrum is First = FFTSize/2 + 1, Last = FFTSize: FFTSize/2 values, bin k at
    // frequency k * fs / FFTSize. False, touching nothing, when there are no buffers (not set up,
    // or freed), the range is empty or outside 1 .. FFTSize, or Dest is shorter than
    // Last - First + 1.
    bool Spectrum(std::span<float> Dest, std::int32_t First, std::int32_t Last);
    // The one-sided spectrum of a block of samples in one call, for the engine's window, mode and
    // transform length: FFTSize/2 values in Dest, the same bits on every path as LoadSamples(
    // Samples, Factor, Offset), SelectSegment(1), ApplyWindow and Spectrum(Dest, FFTSize/2 + 1,
    // FFTSize) give. Only Samples[0 .. WindowLength-1] are read, and they are converted, scaled
    // and windowed in one pass straight into Re; in the linear mode the transform's last stage
    // computes only the upper half and hands it straight to the magnitudes. Input is not
    // touched; Re and Im hold no defined values afterwards (SelectSegment sets them up again),
    // and the other calls work as before. False, touching nothing, when there are no buffers (not
    // set up, or freed), Samples holds fewer than WindowLength values or Dest fewer than
    // FFTSize/2.
    bool SpectrumOfSamples(std::span<const std::int16_t> Samples, float Factor, float Offset,
                           std::span<float> Dest);

    std::int32_t InputCount() const { return inputCount_; }
    // Transform length after Setup: a power of two >= WindowLength; 0 when not set up.
    std::int32_t FFTSize() const { return fftSize_; }
    TSpectrumMode SpectrumMode() const { return spectrumMode_; }
    std::int32_t SegmentStep() const { return segmentStep_; }
    std::int32_t WindowLength() const { return windowLength_; }
    // The window, or nullptr when none is held.
    const TFFTWindow *Window() const { return window_.get(); }
    std::int32_t InputBytes() const { return inputBytes_; }
    std::int32_t FFTBytes() const { return fftBytes_; }
    std::span<const float> Input() const { return input_; }
    // The transform buffers: the segment after SelectSegment, the transform after Spectrum.
    std::span<const float> Re() const { return re_; }
    std::span<const float> Im() const { return im_; }

private:
    void Reset();

    std::int32_t inputCount_ = 0;
    std::int32_t fftSize_ = 0;
    TSpectrumMode spectrumMode_ = smLinear;
    std::int32_t segmentStep_ = 0;
    std::int32_t windowLength_ = 0;
    std::int32_t inputBytes_ = 0;
    std::int32_t fftBytes_ = 0;
    // Im holds nothing but +0 (set up or segment selected, not yet transformed).
    bool imaginaryZero_ = false;
    // Re beyond the window holds nothing but +0 (set up or segment selected, not yet transformed
    // in place).
    bool paddingZero_ = false;
    std::vector<float> input_;
    std::vector<float> re_;
    std::vector<float> im_;
    std::unique_ptr<TFFTWindow> window_;
    std::unique_ptr<TFFTPlan> plan_;
};
