#pragma once
// Precomputed tables of one transform size for TFFTClass: the combined half-swap and bit-reversal
// permutation, the twiddle factors of every stage and a work buffer, so that a transform allocates
// nothing and evaluates no sine or cosine.
//
// Execute gives the same bits as ComplexFFT (dsp/fft.h): the twiddles are computed with the same
// expressions in the same precision, every value goes through the same operations in the same
// order, and only independent butterflies of one stage are grouped into vector registers.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// The twiddle of group v (0-based) of the stage with half-span s: theta = v / float(s / pi),
// divided in single precision, then cosine and sine in double. ComplexFFT and TFFTPlan both use
// this, so the tables hold exactly the values computed on the fly.
inline void FFTTwiddle(std::int32_t s, std::int32_t v, double &c, double &d)
{
    const auto divisor = static_cast<float>(s / std::numbers::pi);
    const float theta = static_cast<float>(v) / divisor;
    c = std::cos(static_cast<double>(theta));
    d = std::sin(static_cast<double>(theta));
}

// The vector paths of the transform and of TFFTClass's loops around it. Every path gives the same
// bits: the same operations in the same order, only more butterflies of one stage (or more
// values) side by side.
enum class TFFTPath : std::uint8_t {
    Portable, // scalar, where SSE2 is not available at build time (-U__SSE2__ takes it on x86-64)
    Sse2,     // the baseline on x86-64
    Avx2,     // chosen at run time when the processor offers it
    Avx512,   // likewise, AVX-512F and VL; short stages still take the AVX2 kernels
};
// The paths this build can take on this processor, the baseline first.
std::vector<TFFTPath> SupportedFFTPaths();
// The path plans take unless SetFFTPath chose another: the widest supported one, or the one that
// the environment variable KF_FFT_PATH (portable, sse2, avx2, avx512) names where it is
// supported, for measuring here what a processor without the wider vectors does.
TFFTPath DefaultFFTPath();
// The path of plans made from now on: DefaultFFTPath() unless another was set.
TFFTPath CurrentFFTPath();
// Makes plans made from now on take path; false (nothing changed) if it is not supported.
// Tests and benchmarks compare the paths with it. Any thread.
bool SetFFTPath(TFFTPath path);

class TFFTPlan {
public:
    // N: a power of two, 8 <= N <= 32768 (smaller sizes use ComplexFFT directly). May throw
    // std::bad_alloc.
    explicit TFFTPlan(std::int32_t N);

    std::int32_t Size() const { return n_; }
    // The vector path this plan was made for.
    TFFTPath Path() const { return path_; }
    // Transforms re[0..N-1], im[0..N-1] in place. realInput promises that every im[k] is +0 (as
    // after TFFTClass::SelectSegment); the result is the same, without reading im.
    void Execute(float *re, float *im, bool realInput = false);
    // As above; with realInput, re[count .. N-1] are promised to be +0 too (the zero padding after
    // TFFTClass::SelectSegment). Where the first stages would rotate nothing but those zeros, they
    // take the results from one such rotation computed in advance: the same bits, without the
    // products.
    void Execute(float *re, float *im, bool realInput, std::int32_t count);
    // Execute(re, im, true, count) followed by the magnitudes of the upper half, the one-sided
    // spectrum: dest[k] = float(sqrt(Re[h+k]^2 + Im[h+k]^2)) in double for k < h = N/2, with Re
    // and Im the transform's results. The same bits, but the last stage computes only the values
    // of the upper half and hands them straight to the magnitudes: re is only read (with
    // re[count .. N-1] promised +0, as above), there is no im at all, and nothing but dest[0 ..
    // h-1] is written.
    void RealMagnitudes(const float *re, std::int32_t count, float *dest);

    // Where the results of a pass of stages go: the work buffer (a middle stage), the caller's
    // arrays, swapped and scaled (the last stage), or, from the last stage, only the magnitudes
    // of the upper half into the caller's destination. Public only for the kernels in
    // fftplan.cpp.
    enum class TOut : std::uint8_t { Work, Spectrum, Magnitudes };

private:
    // Execute's stages: re and im are read by the first stages (im not with realInput), outRe
    // and outIm written by the last; with Out == Magnitudes outRe takes the magnitudes and outIm
    // is not used.
    template <TOut Out>
    void Run(const float *re, const float *im, bool realInput, std::int32_t count, float *outRe,
             float *outIm);
    template <bool RealInput>
    void FirstStages(const float *re, const float *im);
    // Zeros: re[N / 2^Zeros ..] are +0 (with RealInput only).
    template <bool RealInput, int Zeros>
    void FirstStagesAvx2(const float *re, const float *im);
    template <bool RealInput, int Zeros>
    void FirstStagesAvx512(const float *re, const float *im);
    void MiddleStage(std::int32_t s); // portable build only
    // With Out == Magnitudes, re is the destination of the magnitudes and im is not used.
    template <TOut Out>
    void DoubleStage(std::int32_t s, float *re, float *im);
    template <TOut Out>
    void DoubleStageAvx2(std::int32_t s, float *re, float *im);
    void DoubleStage4Avx2();
    template <TOut Out>
    void DoubleStageAvx512(std::int32_t s, float *re, float *im);
    template <TOut Out>
    void LastStage(float *re, float *im);
    template <TOut Out>
    void LastStageAvx2(float *re, float *im);
    template <TOut Out>
    void LastStageAvx512(float *re, float *im);

    std::int32_t n_ = 0;
    std::int32_t h_ = 0;
    TFFTPath path_ = TFFTPath::Portable;
    float scale_ = 0;
    // For t < N/2: bitreverse(2t). The first butterfly of the permuted data pairs
    // x[source+N/2] with x[source].
    std::vector<std::int32_t> pairSource_;
    // pairSource_[0 .. 15] in the lane order of the AVX2 and AVX-512 first stages.
    std::array<std::int32_t, 16> rowOrder_{};
    // Twiddles of stage s (2 <= s <= N/2) start at index s-2: cos_[s-2+v], sin_[s-2+v], v < s.
    std::vector<double> cos_;
    std::vector<double> sin_;
    std::vector<float> workRe_;
    std::vector<float> workIm_;
};
