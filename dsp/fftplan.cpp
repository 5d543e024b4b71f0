#include "dsp/fftplan.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KF_FFT_AVX2 1
#endif

namespace {
#if defined(KF_FFT_AVX2)
// AVX-512F with the VL extension, whose 256-bit forms reach all 32 registers (the kernels keep
// many floats in halves of eight), and AVX2, which the shorter stages of that path use.
bool HasAvx512()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx2");
}
#endif

std::atomic<TFFTPath> &SelectedFFTPath()
{
    static std::atomic<TFFTPath> path{DefaultFFTPath()};
    return path;
}
} // namespace

// KF_FFT_PATH (portable, sse2, avx2 or avx512) names the path to take where this processor has
// it, so that one machine can measure what a processor without the wider vectors does. Every path
// gives the same bits, so the variable changes the speed only.
TFFTPath DefaultFFTPath()
{
    const std::vector<TFFTPath> paths = SupportedFFTPaths();
    if (const char *name = std::getenv("KF_FFT_PATH")) {
        constexpr std::pair<std::string_view, TFFTPath> names[] = {{"portable", TFFTPath::Portable},
                                                                   {"sse2", TFFTPath::Sse2},
                                                                   {"avx2", TFFTPath::Avx2},
                                                                   {"avx512", TFFTPath::Avx512}};
        for (const auto &[text, path] : names)
            if (text == name && std::find(paths.begin(), paths.end(), path) != paths.end())
                return path;
    }
    return paths.back(); // the widest
}

std::vector<TFFTPath> SupportedFFTPaths()
{
#if defined(__SSE2__)
    std::vector<TFFTPath> paths{TFFTPath::Sse2};
#else
    std::vector<TFFTPath> paths{TFFTPath::Portable};
#endif
#if defined(KF_FFT_AVX2)
    if (__builtin_cpu_supports("avx2"))
        paths.push_back(TFFTPath::Avx2);
    if (HasAvx512())
        paths.push_back(TFFTPath::Avx512);
#endif
    return paths;
}

TFFTPath CurrentFFTPath() { return SelectedFFTPath().load(); }

bool SetFFTPath(TFFTPath path)
{
    const std::vector<TFFTPath> paths = SupportedFFTPaths();
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        return false;
    SelectedFFTPath() = path;
    return true;
}

// Stage by stage, the data moves like this: the first stage gathers from the caller's arrays in
// permuted order into the work buffer, the middle stages run in place there, and the last stage
// writes back to the caller's arrays, swapped and scaled. The permutation and the final swap thus
// cost no passes of their own.

TFFTPlan::TFFTPlan(std::int32_t N)
    : n_(N), h_(N / 2), path_(CurrentFFTPath()), scale_(static_cast<float>(2.048 / N))
{
    std::int32_t bits = 0;
    while ((std::int32_t{1} << bits) < N)
        ++bits;
    pairSource_.resize(static_cast<std::size_t>(h_));
    for (std::int32_t t = 0; t < h_; ++t) {
        std::int32_t reversed = 0;
        for (std::int32_t b = 0, x = 2 * t; b < bits; ++b, x >>= 1)
            reversed = (reversed << 1) | (x & 1);
        pairSource_[t] = reversed;
    }
    // The sources of pairs 0 .. 15 taken in the order t = 0, 2, 1, 3 within each four, as the
    // wide first stages line them up; for pairs 16m + t they are the rows of column
    // bitreverse(m), see FirstStagesAvx512.
    for (std::int32_t t = 0; t < std::min<std::int32_t>(h_, 16); ++t) {
        const std::int32_t swapped = (t & ~3) | ((t & 1) << 1) | ((t & 2) >> 1);
        rowOrder_[static_cast<std::size_t>(t)] = pairSource_[swapped];
    }
    cos_.resize(static_cast<std::size_t>(N));
    sin_.resize(static_cast<std::size_t>(N));
    for (std::int32_t s = 2; s < N; s *= 2)
        for (std::int32_t v = 0; v < s; ++v)
            FFTTwiddle(s, v, cos_[s - 2 + v], sin_[s - 2 + v]);
    workRe_.resize(static_cast<std::size_t>(N));
    workIm_.resize(static_cast<std::size_t>(N));
}

void TFFTPlan::Execute(float *re, float *im, bool realInput) { Execute(re, im, realInput, n_); }

void TFFTPlan::Execute(float *re, float *im, bool realInput, std::int32_t count)
{
    Run<TOut::Spectrum>(re, im, realInput, count, re, im);
}

void TFFTPlan::RealMagnitudes(const float *re, std::int32_t count, float *dest)
{
    // With real input the first stages do not read im; re stands in for it.
    Run<TOut::Magnitudes>(re, re, true, count, dest, nullptr);
}

template <TFFTPlan::TOut Out>
void TFFTPlan::Run(const float *re, const float *im, bool realInput, std::int32_t count, float *outRe,
                   float *outIm)
{
    std::int32_t first = 4; // the first half-span after the first stages
#if defined(KF_FFT_AVX2)
    // How many times the values that may be nonzero fit into the lower half: 1 leaves the upper
    // half of re zero, 2 also the inputs of the rotations of half-span 2, and so on.
    int zeros = 0;
    while (realInput && zeros < 4 && count <= (n_ >> (zeros + 1)))
        ++zeros;
    // Half-spans 1 to 8 in one pass; below N = 256 the gathers it would need cost more than the
    // pass saves.
    if (path_ == TFFTPath::Avx512 && n_ >= 256) {
        switch (realInput ? zeros : -1) {
        case -1: FirstStagesAvx512<false, 0>(re, im); break;
        case 0: FirstStagesAvx512<true, 0>(re, im); break;
        case 1: FirstStagesAvx512<true, 1>(re, im); break;
        case 2: FirstStagesAvx512<true, 2>(re, im); break;
        case 3: FirstStagesAvx512<true, 3>(re, im); break;
        default: FirstStagesAvx512<true, 4>(re, im); break;
        }
        first = 16;
    } else if (path_ == TFFTPath::Avx2 && n_ >= 256) {
        switch (realInput ? zeros : -1) {
        case -1: FirstStagesAvx2<false, 0>(re, im); break;
        case 0: FirstStagesAvx2<true, 0>(re, im); break;
        case 1: FirstStagesAvx2<true, 1>(re, im); break;
        default: FirstStagesAvx2<true, 2>(re, im); break;
        }
    } else
#else
    static_cast<void>(count);
#endif
    if (realInput)
        FirstStages<true>(re, im);
    else
        FirstStages<false>(re, im);
    // Half-spans from there to N/4 two at a time; an odd one out pairs with the last stage, N/2.
    for (std::int32_t s = first; s < h_; s *= 4) {
#if defined(KF_FFT_AVX2)
        // Sixteen butterflies at a time need half-spans of sixteen or more, eight at a time
        // half-spans of eight; half-span 4 takes eight from two blocks side by side.
        if (path_ == TFFTPath::Avx512 && s >= 16) {
            if (2 * s == h_) {
                DoubleStageAvx512<Out>(s, outRe, outIm);
                return;
            }
            DoubleStageAvx512<TOut::Work>(s, outRe, outIm);
            continue;
        }
        if (path_ != TFFTPath::Sse2 && s >= 8) {
            if (2 * s == h_) {
                DoubleStageAvx2<Out>(s, outRe, outIm);
                return;
            }
            DoubleStageAvx2<TOut::Work>(s, outRe, outIm);
            continue;
        }
        if (path_ != TFFTPath::Sse2 && 2 * s < h_) {
            DoubleStage4Avx2();
            continue;
        }
#endif
        if (2 * s == h_) {
            DoubleStage<Out>(s, outRe, outIm);
            return;
        }
        DoubleStage<TOut::Work>(s, outRe, outIm);
    }
#if defined(KF_FFT_AVX2)
    if (path_ == TFFTPath::Avx512 && h_ >= 16) {
        LastStageAvx512<Out>(outRe, outIm);
        return;
    }
    if (path_ != TFFTPath::Sse2 && h_ >= 8) {
        LastStageAvx2<Out>(outRe, outIm);
        return;
    }
#endif
    LastStage<Out>(outRe, outIm);
}

#if defined(__SSE2__)

namespace {

// A float vector as two double vectors (lanes 0, 1 and lanes 2, 3), exactly.
struct TWide {
    __m128d low, high;
};

inline TWide Widen(__m128 x) { return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))}; }

// The same from memory: two 8-byte loads instead of a load and a shuffle.
inline TWide LoadWide(const float *p)
{
    return {_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)))),
            _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2))))};
}

// tr = float(c*qr - d*qi) and ti = float(c*qi + d*qr) for four butterflies whose twiddles are
// c0/d0 (lanes 0, 1) and c1/d1 (lanes 2, 3).
inline void Rotate(TWide qr, TWide qi, __m128d c0, __m128d d0, __m128d c1, __m128d d1, __m128 &tr,
                   __m128 &ti)
{
    const __m128 tr0 = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(c0, qr.low), _mm_mul_pd(d0, qi.low)));
    const __m128 tr1 = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(c1, qr.high), _mm_mul_pd(d1, qi.high)));
    const __m128 ti0 = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(c0, qi.low), _mm_mul_pd(d0, qr.low)));
    const __m128 ti1 = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(c1, qi.high), _mm_mul_pd(d1, qr.high)));
    tr = _mm_movelh_ps(tr0, tr1);
    ti = _mm_movelh_ps(ti0, ti1);
}

// Twiddles of four consecutive groups.
struct TTwiddles {
    __m128d c0, d0, c1, d1;
};

inline TTwiddles LoadTwiddles(const double *cs, const double *sn)
{
    return {_mm_loadu_pd(cs), _mm_loadu_pd(sn), _mm_loadu_pd(cs + 2), _mm_loadu_pd(sn + 2)};
}

inline void Rotate(TWide qr, TWide qi, const TTwiddles &w, __m128 &tr, __m128 &ti)
{
    Rotate(qr, qi, w.c0, w.d0, w.c1, w.d1, tr, ti);
}

// to[k] = float(sqrt(r[k]^2 + m[k]^2)), squares and sum in double: the magnitudes of the
// one-sided spectrum, as TFFTClass computes them from the stored transform.
inline void StoreMagnitudes(float *to, __m128 r, __m128 m)
{
    const TWide rw = Widen(r), mw = Widen(m);
    const __m128d p0 = _mm_add_pd(_mm_mul_pd(rw.low, rw.low), _mm_mul_pd(mw.low, mw.low));
    const __m128d p1 = _mm_add_pd(_mm_mul_pd(rw.high, rw.high), _mm_mul_pd(mw.high, mw.high));
    _mm_storeu_ps(to, _mm_movelh_ps(_mm_cvtpd_ps(_mm_sqrt_pd(p0)), _mm_cvtpd_ps(_mm_sqrt_pd(p1))));
}

} // namespace

// Half-spans 1 and 2 in one pass, gathering from the caller's arrays in permuted order: the pair
// (2t, 2t+1) of the permuted data is (x[r + N/2], x[r]) with r = pairSource_[t]. Half-span 1 has
// only the twiddle cos 0 = 1, sin 0 = 0, exact in float, so its products and sums come out the same
// in single precision. Eight values per step, gathered as pairs t = 0, 2, 1, 3 of the step so that
// one unpack lines them up for half-span 2. With a zero imaginary part the gathers of Im are
// skipped: they would only load the +0 that the zero vector holds.
template <bool RealInput>
void TFFTPlan::FirstStages(const float *re, const float *im)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128d c = _mm_loadu_pd(cos_.data());
    const __m128d d = _mm_loadu_pd(sin_.data());
    const std::int32_t *source = pairSource_.data();
    const float *reHigh = re + h_;
    const float *imHigh = im + h_;
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t t = 0; t < h_; t += 4) {
        const std::int32_t r0 = source[t], r1 = source[t + 2], r2 = source[t + 1], r3 = source[t + 3];
        const __m128 pr = _mm_setr_ps(reHigh[r0], reHigh[r1], reHigh[r2], reHigh[r3]);
        const __m128 qr = _mm_setr_ps(re[r0], re[r1], re[r2], re[r3]);
        __m128 pi = zero, qi = zero;
        if constexpr (!RealInput) {
            pi = _mm_setr_ps(imHigh[r0], imHigh[r1], imHigh[r2], imHigh[r3]);
            qi = _mm_setr_ps(im[r0], im[r1], im[r2], im[r3]);
        }
        const __m128 tr1 = _mm_sub_ps(_mm_mul_ps(one, qr), _mm_mul_ps(zero, qi));
        const __m128 ti1 = _mm_add_ps(_mm_mul_ps(one, qi), _mm_mul_ps(zero, qr));
        const __m128 sumR = _mm_add_ps(pr, tr1), diffR = _mm_sub_ps(pr, tr1);
        const __m128 sumI = _mm_add_ps(pi, ti1), diffI = _mm_sub_ps(pi, ti1);
        // Lanes now hold the values 0 2 | 1 3 (of half-span 2's view, p p | q q) per block of four.
        const __m128 p2r = _mm_unpacklo_ps(sumR, diffR), q2r = _mm_unpackhi_ps(sumR, diffR);
        const __m128 p2i = _mm_unpacklo_ps(sumI, diffI), q2i = _mm_unpackhi_ps(sumI, diffI);
        __m128 tr, ti;
        Rotate(Widen(q2r), Widen(q2i), c, d, c, d, tr, ti);
        const __m128 outPr = _mm_add_ps(p2r, tr), outQr = _mm_sub_ps(p2r, tr);
        const __m128 outPi = _mm_add_ps(p2i, ti), outQi = _mm_sub_ps(p2i, ti);
        _mm_storeu_ps(wr + 2 * t, _mm_shuffle_ps(outPr, outQr, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm_storeu_ps(wr + 2 * t + 4, _mm_shuffle_ps(outPr, outQr, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm_storeu_ps(wi + 2 * t, _mm_shuffle_ps(outPi, outQi, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm_storeu_ps(wi + 2 * t + 4, _mm_shuffle_ps(outPi, outQi, _MM_SHUFFLE(3, 2, 3, 2)));
    }
}

// Half-spans s and 2s in one pass (s >= 4): the four values b+v, b+v+s, b+v+2s, b+v+3s meet only
// each other in these two stages, so they stay in registers between them. Unless Out is Work,
// 2s is N/2 and the results go to the caller's arrays through the final swap of halves and the
// scaling; for Magnitudes only the sums, the new upper half, are formed.
template <TFFTPlan::TOut Out>
void TFFTPlan::DoubleStage(std::int32_t s, float *re, float *im)
{
    const double *cs1 = cos_.data() + (s - 2);
    const double *sn1 = sin_.data() + (s - 2);
    const double *cs2 = cos_.data() + (2 * s - 2);
    const double *sn2 = sin_.data() + (2 * s - 2);
    const __m128 g = _mm_set1_ps(scale_);
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t b = 0; b < n_; b += 4 * s) {
        for (std::int32_t v = 0; v < s; v += 4) {
            float *r0 = wr + b + v, *i0 = wi + b + v;
            const TTwiddles w1 = LoadTwiddles(cs1 + v, sn1 + v);
            __m128 tr, ti;
            // Half-span s: (a, b) and (c, d), same twiddles.
            Rotate(LoadWide(r0 + s), LoadWide(i0 + s), w1, tr, ti);
            __m128 ar = _mm_loadu_ps(r0), ai = _mm_loadu_ps(i0);
            const __m128 br = _mm_sub_ps(ar, tr), bi = _mm_sub_ps(ai, ti);
            ar = _mm_add_ps(ar, tr);
            ai = _mm_add_ps(ai, ti);
            Rotate(LoadWide(r0 + 3 * s), LoadWide(i0 + 3 * s), w1, tr, ti);
            __m128 cr = _mm_loadu_ps(r0 + 2 * s), ci = _mm_loadu_ps(i0 + 2 * s);
            const __m128 dr = _mm_sub_ps(cr, tr), di = _mm_sub_ps(ci, ti);
            cr = _mm_add_ps(cr, tr);
            ci = _mm_add_ps(ci, ti);
            // Half-span 2s: (a, c) with group v, (b, d) with group v + s.
            __m128 tr2, ti2;
            Rotate(Widen(cr), Widen(ci), LoadTwiddles(cs2 + v, sn2 + v), tr, ti);
            Rotate(Widen(dr), Widen(di), LoadTwiddles(cs2 + s + v, sn2 + s + v), tr2, ti2);
            if constexpr (Out == TOut::Magnitudes) {
                // Positions v+2s = v+h and v+3s = v+s+h, upper half entries v and v+s.
                StoreMagnitudes(re + v, _mm_mul_ps(_mm_add_ps(ar, tr), g), _mm_mul_ps(_mm_add_ps(ai, ti), g));
                StoreMagnitudes(re + v + s, _mm_mul_ps(_mm_add_ps(br, tr2), g),
                                _mm_mul_ps(_mm_add_ps(bi, ti2), g));
            } else if constexpr (Out == TOut::Spectrum) {
                // Positions v, v+s, v+2s = v+h, v+3s: the halves change places.
                _mm_storeu_ps(re + v, _mm_mul_ps(_mm_sub_ps(ar, tr), g));
                _mm_storeu_ps(im + v, _mm_mul_ps(_mm_sub_ps(ai, ti), g));
                _mm_storeu_ps(re + v + h_, _mm_mul_ps(_mm_add_ps(ar, tr), g));
                _mm_storeu_ps(im + v + h_, _mm_mul_ps(_mm_add_ps(ai, ti), g));
                _mm_storeu_ps(re + v + s, _mm_mul_ps(_mm_sub_ps(br, tr2), g));
                _mm_storeu_ps(im + v + s, _mm_mul_ps(_mm_sub_ps(bi, ti2), g));
                _mm_storeu_ps(re + v + s + h_, _mm_mul_ps(_mm_add_ps(br, tr2), g));
                _mm_storeu_ps(im + v + s + h_, _mm_mul_ps(_mm_add_ps(bi, ti2), g));
            } else {
                _mm_storeu_ps(r0 + 2 * s, _mm_sub_ps(ar, tr));
                _mm_storeu_ps(i0 + 2 * s, _mm_sub_ps(ai, ti));
                _mm_storeu_ps(r0, _mm_add_ps(ar, tr));
                _mm_storeu_ps(i0, _mm_add_ps(ai, ti));
                _mm_storeu_ps(r0 + 3 * s, _mm_sub_ps(br, tr2));
                _mm_storeu_ps(i0 + 3 * s, _mm_sub_ps(bi, ti2));
                _mm_storeu_ps(r0 + s, _mm_add_ps(br, tr2));
                _mm_storeu_ps(i0 + s, _mm_add_ps(bi, ti2));
            }
        }
    }
}

// Half-span N/2, fused with the final swap of halves and the scaling: the new lower half is the
// scaled difference, the new upper half the scaled sum (for Magnitudes, the sum alone).
template <TFFTPlan::TOut Out>
void TFFTPlan::LastStage(float *re, float *im)
{
    const double *cs = cos_.data() + (h_ - 2);
    const double *sn = sin_.data() + (h_ - 2);
    const __m128 g = _mm_set1_ps(scale_);
    const float *wr = workRe_.data();
    const float *wi = workIm_.data();
    for (std::int32_t v = 0; v < h_; v += 4) {
        __m128 tr, ti;
        Rotate(LoadWide(wr + h_ + v), LoadWide(wi + h_ + v), LoadTwiddles(cs + v, sn + v), tr, ti);
        const __m128 pr = _mm_loadu_ps(wr + v), pi = _mm_loadu_ps(wi + v);
        if constexpr (Out == TOut::Magnitudes) {
            StoreMagnitudes(re + v, _mm_mul_ps(_mm_add_ps(pr, tr), g), _mm_mul_ps(_mm_add_ps(pi, ti), g));
        } else {
            _mm_storeu_ps(re + v, _mm_mul_ps(_mm_sub_ps(pr, tr), g));
            _mm_storeu_ps(im + v, _mm_mul_ps(_mm_sub_ps(pi, ti), g));
            _mm_storeu_ps(re + h_ + v, _mm_mul_ps(_mm_add_ps(pr, tr), g));
            _mm_storeu_ps(im + h_ + v, _mm_mul_ps(_mm_add_ps(pi, ti), g));
        }
    }
}


#if defined(KF_FFT_AVX2)

// Everything up to pop_options is compiled for AVX2 and only called when the processor has it.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// As TWide, eight floats as two vectors of four doubles, exactly.
struct TWide8 {
    __m256d low, high;
};

inline TWide8 Widen8(__m256 x)
{
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(x)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))};
}

inline TWide8 LoadWide8(const float *p)
{
    return {_mm256_cvtps_pd(_mm_loadu_ps(p)), _mm256_cvtps_pd(_mm_loadu_ps(p + 4))};
}

struct TTwiddles8 {
    __m256d c0, d0, c1, d1;
};

inline TTwiddles8 LoadTwiddles8(const double *cs, const double *sn)
{
    return {_mm256_loadu_pd(cs), _mm256_loadu_pd(sn), _mm256_loadu_pd(cs + 4), _mm256_loadu_pd(sn + 4)};
}

// Rotate of the SSE2 path for eight butterflies: the same products, sum or difference in double
// and one rounding to float per value; separate multiply and add, never fused.
inline void Rotate8(TWide8 qr, TWide8 qi, const TTwiddles8 &w, __m256 &tr, __m256 &ti)
{
    const __m128 tr0 = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(w.c0, qr.low), _mm256_mul_pd(w.d0, qi.low)));
    const __m128 tr1 = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(w.c1, qr.high), _mm256_mul_pd(w.d1, qi.high)));
    const __m128 ti0 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(w.c0, qi.low), _mm256_mul_pd(w.d0, qr.low)));
    const __m128 ti1 = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(w.c1, qi.high), _mm256_mul_pd(w.d1, qr.high)));
    tr = _mm256_insertf128_ps(_mm256_castps128_ps256(tr0), tr1, 1);
    ti = _mm256_insertf128_ps(_mm256_castps128_ps256(ti0), ti1, 1);
}

// StoreMagnitudes for eight values.
inline void StoreMagnitudes8(float *to, __m256 r, __m256 m)
{
    const TWide8 rw = Widen8(r), mw = Widen8(m);
    const __m256d p0 = _mm256_add_pd(_mm256_mul_pd(rw.low, rw.low), _mm256_mul_pd(mw.low, mw.low));
    const __m256d p1 = _mm256_add_pd(_mm256_mul_pd(rw.high, rw.high), _mm256_mul_pd(mw.high, mw.high));
    _mm_storeu_ps(to, _mm256_cvtpd_ps(_mm256_sqrt_pd(p0)));
    _mm_storeu_ps(to + 4, _mm256_cvtpd_ps(_mm256_sqrt_pd(p1)));
}

} // namespace

namespace {
// What the steps of one DoubleStageAvx2 share.
struct TDoubleStage8 {
    std::int32_t s, h;
    const double *cs1, *sn1, *cs2, *sn2;
    float *wr, *wi, *re, *im;
    __m256 g;
};

// K steps of DoubleStageAvx2, step k at block b[k] and offset v[k], going through each phase
// side by side so that the processor has independent work while one step waits for its
// conversions.
template <TFFTPlan::TOut Out, int K>
inline void DoubleSteps8(const TDoubleStage8 &st, const std::int32_t *b, const std::int32_t *v)
{
    const std::int32_t s = st.s;
    float *r0[K], *i0[K];
    __m256 ar[K], ai[K], br[K], bi[K], cr[K], ci[K], dr[K], di[K], tr[K], ti[K], tr2[K], ti2[K];
    for (int k = 0; k < K; ++k) {
        r0[k] = st.wr + b[k] + v[k];
        i0[k] = st.wi + b[k] + v[k];
        const TTwiddles8 w1 = LoadTwiddles8(st.cs1 + v[k], st.sn1 + v[k]);
        Rotate8(LoadWide8(r0[k] + s), LoadWide8(i0[k] + s), w1, tr[k], ti[k]);
        Rotate8(LoadWide8(r0[k] + 3 * s), LoadWide8(i0[k] + 3 * s), w1, tr2[k], ti2[k]);
    }
    for (int k = 0; k < K; ++k) {
        // Half-span s: (a, b) and (c, d), same twiddles.
        const __m256 a0r = _mm256_loadu_ps(r0[k]), a0i = _mm256_loadu_ps(i0[k]);
        br[k] = _mm256_sub_ps(a0r, tr[k]);
        bi[k] = _mm256_sub_ps(a0i, ti[k]);
        ar[k] = _mm256_add_ps(a0r, tr[k]);
        ai[k] = _mm256_add_ps(a0i, ti[k]);
        const __m256 c0r = _mm256_loadu_ps(r0[k] + 2 * s), c0i = _mm256_loadu_ps(i0[k] + 2 * s);
        dr[k] = _mm256_sub_ps(c0r, tr2[k]);
        di[k] = _mm256_sub_ps(c0i, ti2[k]);
        cr[k] = _mm256_add_ps(c0r, tr2[k]);
        ci[k] = _mm256_add_ps(c0i, ti2[k]);
    }
    for (int k = 0; k < K; ++k) {
        // Half-span 2s: (a, c) with group v, (b, d) with group v + s.
        Rotate8(Widen8(cr[k]), Widen8(ci[k]), LoadTwiddles8(st.cs2 + v[k], st.sn2 + v[k]), tr[k], ti[k]);
        Rotate8(Widen8(dr[k]), Widen8(di[k]), LoadTwiddles8(st.cs2 + s + v[k], st.sn2 + s + v[k]),
                 tr2[k], ti2[k]);
    }
    for (int k = 0; k < K; ++k) {
        if constexpr (Out == TFFTPlan::TOut::Magnitudes) {
            // Positions v+2s = v+h and v+3s = v+s+h, upper half entries v and v+s.
            float *to = st.re + v[k];
            StoreMagnitudes8(to, _mm256_mul_ps(_mm256_add_ps(ar[k], tr[k]), st.g),
                             _mm256_mul_ps(_mm256_add_ps(ai[k], ti[k]), st.g));
            StoreMagnitudes8(to + s, _mm256_mul_ps(_mm256_add_ps(br[k], tr2[k]), st.g),
                             _mm256_mul_ps(_mm256_add_ps(bi[k], ti2[k]), st.g));
        } else if constexpr (Out == TFFTPlan::TOut::Spectrum) {
            // Positions v, v+s, v+2s = v+h, v+3s: the halves change places.
            float *re = st.re + v[k], *im = st.im + v[k];
            const std::int32_t h = st.h;
            _mm256_storeu_ps(re, _mm256_mul_ps(_mm256_sub_ps(ar[k], tr[k]), st.g));
            _mm256_storeu_ps(im, _mm256_mul_ps(_mm256_sub_ps(ai[k], ti[k]), st.g));
            _mm256_storeu_ps(re + h, _mm256_mul_ps(_mm256_add_ps(ar[k], tr[k]), st.g));
            _mm256_storeu_ps(im + h, _mm256_mul_ps(_mm256_add_ps(ai[k], ti[k]), st.g));
            _mm256_storeu_ps(re + s, _mm256_mul_ps(_mm256_sub_ps(br[k], tr2[k]), st.g));
            _mm256_storeu_ps(im + s, _mm256_mul_ps(_mm256_sub_ps(bi[k], ti2[k]), st.g));
            _mm256_storeu_ps(re + s + h, _mm256_mul_ps(_mm256_add_ps(br[k], tr2[k]), st.g));
            _mm256_storeu_ps(im + s + h, _mm256_mul_ps(_mm256_add_ps(bi[k], ti2[k]), st.g));
        } else {
            _mm256_storeu_ps(r0[k] + 2 * s, _mm256_sub_ps(ar[k], tr[k]));
            _mm256_storeu_ps(i0[k] + 2 * s, _mm256_sub_ps(ai[k], ti[k]));
            _mm256_storeu_ps(r0[k], _mm256_add_ps(ar[k], tr[k]));
            _mm256_storeu_ps(i0[k], _mm256_add_ps(ai[k], ti[k]));
            _mm256_storeu_ps(r0[k] + 3 * s, _mm256_sub_ps(br[k], tr2[k]));
            _mm256_storeu_ps(i0[k] + 3 * s, _mm256_sub_ps(bi[k], ti2[k]));
            _mm256_storeu_ps(r0[k] + s, _mm256_add_ps(br[k], tr2[k]));
            _mm256_storeu_ps(i0[k] + s, _mm256_add_ps(bi[k], ti2[k]));
        }
    }
}

} // namespace

// DoubleStage with eight butterflies per step (s >= 8), two steps side by side where there are
// two: the steps (b, v) run over blocks b of 4s values and offsets v < s in steps of 8.
template <TFFTPlan::TOut Out>
void TFFTPlan::DoubleStageAvx2(std::int32_t s, float *re, float *im)
{
    const TDoubleStage8 st{s,
                           h_,
                           cos_.data() + (s - 2),
                           sin_.data() + (s - 2),
                           cos_.data() + (2 * s - 2),
                           sin_.data() + (2 * s - 2),
                           workRe_.data(),
                           workIm_.data(),
                           re,
                           im,
                           _mm256_set1_ps(scale_)};
    // Step j covers butterflies x = 8j .. 8j+7 of the stage: offset v = x mod s in block
    // b = 4 (x - v); s is a power of two, so no division is needed.
    const std::int32_t steps = n_ / (4 * 8);
    const std::int32_t mask = s - 1;
    std::int32_t j = 0;
    for (; j + 2 <= steps; j += 2) {
        const std::int32_t x0 = 8 * j, x1 = x0 + 8;
        const std::int32_t v[2] = {x0 & mask, x1 & mask};
        const std::int32_t b[2] = {4 * (x0 - v[0]), 4 * (x1 - v[1])};
        DoubleSteps8<Out, 2>(st, b, v);
    }
    if (j < steps) {
        const std::int32_t v[1] = {(8 * j) & mask};
        const std::int32_t b[1] = {4 * (8 * j - v[0])};
        DoubleSteps8<Out, 1>(st, b, v);
    }
}

// Made here, inside the AVX2 region, like every kernel of this path.
template void TFFTPlan::DoubleStageAvx2<TFFTPlan::TOut::Work>(std::int32_t s, float *re, float *im);
template void TFFTPlan::DoubleStageAvx2<TFFTPlan::TOut::Spectrum>(std::int32_t s, float *re, float *im);
template void TFFTPlan::DoubleStageAvx2<TFFTPlan::TOut::Magnitudes>(std::int32_t s, float *re, float *im);


namespace {

// Eight columns c0 .. c0+7 of eight rows, row q starting at base + rows[q]: out[i] lane q is
// base[rows[q] + c0 + i] (an 8x8 transpose).
inline void LoadColumns8(const float *base, const std::int32_t *rows, std::int32_t c0, __m256 out[8])
{
    __m256 t[8], u[8];
    for (int q = 0; q < 8; q += 2) {
        const __m256 a = _mm256_loadu_ps(base + rows[q] + c0);
        const __m256 b = _mm256_loadu_ps(base + rows[q + 1] + c0);
        t[q] = _mm256_unpacklo_ps(a, b);
        t[q + 1] = _mm256_unpackhi_ps(a, b);
    }
    // Lane k of u[g + j] holds column 4k + j of rows g .. g+3.
    for (int g = 0; g < 8; g += 4) {
        u[g] = _mm256_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[g + 1] = _mm256_shuffle_ps(t[g], t[g + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[g + 2] = _mm256_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[g + 3] = _mm256_shuffle_ps(t[g + 1], t[g + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int j = 0; j < 4; ++j) {
        out[j] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
        out[j + 4] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
    }
}

} // namespace

// FirstStages for the AVX2 path from N = 256 on: the pairs and their lane order as in FirstStages,
// eight at a time, but the sources transposed out of rows as in FirstStagesAvx512 instead of
// loaded one by one. With Zeros >= 1 the upper half, all padding, is not read; with Zeros >= 2
// the rotations of half-span 2 turn only padding, and one of them done in advance stands for all.
template <bool RealInput, int Zeros>
void TFFTPlan::FirstStagesAvx2(const float *re, const float *im)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256d c = _mm256_setr_pd(cos_[0], cos_[1], cos_[0], cos_[1]);
    const __m256d d = _mm256_setr_pd(sin_[0], sin_[1], sin_[0], sin_[1]);
    const TTwiddles8 w{c, d, c, d};
    // The rotation of zeros, exactly as each butterfly would compute it.
    __m256 zeroTr, zeroTi;
    Rotate8(Widen8(zero), Widen8(zero), w, zeroTr, zeroTi);
    const std::int32_t *source = rowOrder_.data();
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t c0 = 0; c0 < h_ / 16; c0 += 8) {
        for (std::int32_t half = 0; half < 16; half += 8) {
            __m256 prs[8], qrs[8], pis[8], qis[8];
            if constexpr (Zeros >= 1)
                std::fill_n(prs, 8, zero);
            else
                LoadColumns8(re + h_, source + half, c0, prs);
            LoadColumns8(re, source + half, c0, qrs);
            if constexpr (!RealInput) {
                LoadColumns8(im + h_, source + half, c0, pis);
                LoadColumns8(im, source + half, c0, qis);
            }
            for (int i = 0; i < 8; ++i) {
                const std::int32_t t = 16 * pairSource_[16 * (c0 + i)] + half;
                const __m256 pr = prs[i], qr = qrs[i];
                __m256 pi = zero, qi = zero;
                if constexpr (!RealInput) {
                    pi = pis[i];
                    qi = qis[i];
                }
                const __m256 tr1 = _mm256_sub_ps(_mm256_mul_ps(one, qr), _mm256_mul_ps(zero, qi));
                const __m256 ti1 = _mm256_add_ps(_mm256_mul_ps(one, qi), _mm256_mul_ps(zero, qr));
                const __m256 sumR = _mm256_add_ps(pr, tr1), diffR = _mm256_sub_ps(pr, tr1);
                const __m256 sumI = _mm256_add_ps(pi, ti1), diffI = _mm256_sub_ps(pi, ti1);
                const __m256 p2r = _mm256_unpacklo_ps(sumR, diffR), q2r = _mm256_unpackhi_ps(sumR, diffR);
                const __m256 p2i = _mm256_unpacklo_ps(sumI, diffI), q2i = _mm256_unpackhi_ps(sumI, diffI);
                __m256 tr = zeroTr, ti = zeroTi;
                if constexpr (Zeros < 2)
                    Rotate8(Widen8(q2r), Widen8(q2i), w, tr, ti);
                const __m256 outPr = _mm256_add_ps(p2r, tr), outQr = _mm256_sub_ps(p2r, tr);
                const __m256 outPi = _mm256_add_ps(p2i, ti), outQi = _mm256_sub_ps(p2i, ti);
                // Each lane: values 0-3 and 4-7 of its block of eight.
                const __m256 lowR = _mm256_shuffle_ps(outPr, outQr, _MM_SHUFFLE(1, 0, 1, 0));
                const __m256 highR = _mm256_shuffle_ps(outPr, outQr, _MM_SHUFFLE(3, 2, 3, 2));
                const __m256 lowI = _mm256_shuffle_ps(outPi, outQi, _MM_SHUFFLE(1, 0, 1, 0));
                const __m256 highI = _mm256_shuffle_ps(outPi, outQi, _MM_SHUFFLE(3, 2, 3, 2));
                _mm256_storeu_ps(wr + 2 * t, _mm256_permute2f128_ps(lowR, highR, 0x20));
                _mm256_storeu_ps(wr + 2 * t + 8, _mm256_permute2f128_ps(lowR, highR, 0x31));
                _mm256_storeu_ps(wi + 2 * t, _mm256_permute2f128_ps(lowI, highI, 0x20));
                _mm256_storeu_ps(wi + 2 * t + 8, _mm256_permute2f128_ps(lowI, highI, 0x31));
            }
        }
    }
}

template void TFFTPlan::FirstStagesAvx2<false, 0>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx2<true, 0>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx2<true, 1>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx2<true, 2>(const float *re, const float *im);

// LastStage with eight butterflies per step (N >= 16).
template <TFFTPlan::TOut Out>
void TFFTPlan::LastStageAvx2(float *re, float *im)
{
    const double *cs = cos_.data() + (h_ - 2);
    const double *sn = sin_.data() + (h_ - 2);
    const __m256 g = _mm256_set1_ps(scale_);
    const float *wr = workRe_.data();
    const float *wi = workIm_.data();
    for (std::int32_t v = 0; v < h_; v += 8) {
        __m256 tr, ti;
        Rotate8(LoadWide8(wr + h_ + v), LoadWide8(wi + h_ + v), LoadTwiddles8(cs + v, sn + v), tr, ti);
        const __m256 pr = _mm256_loadu_ps(wr + v), pi = _mm256_loadu_ps(wi + v);
        if constexpr (Out == TOut::Magnitudes) {
            StoreMagnitudes8(re + v, _mm256_mul_ps(_mm256_add_ps(pr, tr), g),
                             _mm256_mul_ps(_mm256_add_ps(pi, ti), g));
        } else {
            _mm256_storeu_ps(re + v, _mm256_mul_ps(_mm256_sub_ps(pr, tr), g));
            _mm256_storeu_ps(im + v, _mm256_mul_ps(_mm256_sub_ps(pi, ti), g));
            _mm256_storeu_ps(re + h_ + v, _mm256_mul_ps(_mm256_add_ps(pr, tr), g));
            _mm256_storeu_ps(im + h_ + v, _mm256_mul_ps(_mm256_add_ps(pi, ti), g));
        }
    }
}

template void TFFTPlan::LastStageAvx2<TFFTPlan::TOut::Spectrum>(float *re, float *im);
template void TFFTPlan::LastStageAvx2<TFFTPlan::TOut::Magnitudes>(float *re, float *im);

namespace {

// Four values from p and four from p + 16 (the same place in the next block of sixteen) as one
// vector of eight, and back.
inline __m256 LoadPair(const float *p)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 16), 1);
}

inline TWide8 LoadPairWide(const float *p)
{
    return {_mm256_cvtps_pd(_mm_loadu_ps(p)), _mm256_cvtps_pd(_mm_loadu_ps(p + 16))};
}

inline void StorePair(float *p, __m256 x)
{
    _mm_storeu_ps(p, _mm256_castps256_ps128(x));
    _mm_storeu_ps(p + 16, _mm256_extractf128_ps(x, 1));
}

} // namespace

// Half-spans 4 and 8 (N >= 32) as DoubleStageAvx2 does them, with lanes 0-3 from one block of
// sixteen values and lanes 4-7 from the next: both blocks use the same twiddles.
void TFFTPlan::DoubleStage4Avx2()
{
    const __m256d c1 = _mm256_loadu_pd(cos_.data() + 2), d1 = _mm256_loadu_pd(sin_.data() + 2);
    const TTwiddles8 w1{c1, d1, c1, d1};
    const __m256d c2 = _mm256_loadu_pd(cos_.data() + 6), d2 = _mm256_loadu_pd(sin_.data() + 6);
    const __m256d c3 = _mm256_loadu_pd(cos_.data() + 10), d3 = _mm256_loadu_pd(sin_.data() + 10);
    const TTwiddles8 w2{c2, d2, c2, d2};
    const TTwiddles8 w3{c3, d3, c3, d3};
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t b = 0; b < n_; b += 32) {
        float *r0 = wr + b, *i0 = wi + b;
        __m256 tr, ti;
        Rotate8(LoadPairWide(r0 + 4), LoadPairWide(i0 + 4), w1, tr, ti);
        __m256 ar = LoadPair(r0), ai = LoadPair(i0);
        const __m256 br = _mm256_sub_ps(ar, tr), bi = _mm256_sub_ps(ai, ti);
        ar = _mm256_add_ps(ar, tr);
        ai = _mm256_add_ps(ai, ti);
        Rotate8(LoadPairWide(r0 + 12), LoadPairWide(i0 + 12), w1, tr, ti);
        __m256 cr = LoadPair(r0 + 8), ci = LoadPair(i0 + 8);
        const __m256 dr = _mm256_sub_ps(cr, tr), di = _mm256_sub_ps(ci, ti);
        cr = _mm256_add_ps(cr, tr);
        ci = _mm256_add_ps(ci, ti);
        __m256 tr2, ti2;
        Rotate8(Widen8(cr), Widen8(ci), w2, tr, ti);
        Rotate8(Widen8(dr), Widen8(di), w3, tr2, ti2);
        StorePair(r0 + 8, _mm256_sub_ps(ar, tr));
        StorePair(i0 + 8, _mm256_sub_ps(ai, ti));
        StorePair(r0, _mm256_add_ps(ar, tr));
        StorePair(i0, _mm256_add_ps(ai, ti));
        StorePair(r0 + 12, _mm256_sub_ps(br, tr2));
        StorePair(i0 + 12, _mm256_sub_ps(bi, ti2));
        StorePair(r0 + 4, _mm256_add_ps(br, tr2));
        StorePair(i0 + 4, _mm256_add_ps(bi, ti2));
    }
}

#pragma GCC pop_options

// The AVX-512 path (F and VL): the first four stages in one pass, the later ones sixteen butterflies at a
// time.
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
// GCC 12 reports the deliberately undefined pass-through operand inside its own conversion
// intrinsics as (maybe) uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

struct TTwiddlesZ {
    __m512d c, d;
};

inline TTwiddlesZ LoadTwiddlesZ(const double *cs, const double *sn)
{
    return {_mm512_loadu_pd(cs), _mm512_loadu_pd(sn)};
}

// Rotate8 with the products of all eight butterflies in one vector of doubles; the same
// operations per value.
inline void RotateZ(__m256 qr, __m256 qi, const TTwiddlesZ &w, __m256 &tr, __m256 &ti)
{
    const __m512d r = _mm512_cvtps_pd(qr), i = _mm512_cvtps_pd(qi);
    tr = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(w.c, r), _mm512_mul_pd(w.d, i)));
    ti = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(w.c, i), _mm512_mul_pd(w.d, r)));
}

// t[a], t[b], t[c], t[d] twice.
inline __m512d Repeat(const double *t, int a, int b, int c, int d)
{
    return _mm512_setr_pd(t[a], t[b], t[c], t[d], t[a], t[b], t[c], t[d]);
}

// Twiddles of half-spans 2, 4 and 8 in the lane order of FirstBlocks16.
struct TFirstTwiddles {
    TTwiddlesZ s2, s4, s8;
    // Their rotations of zeros.
    __m256 zero2r, zero2i, zero4r, zero4i, zero8r, zero8i;
    // The cosines of half-span 2 times +0.
    __m512d c2zero;
};

// Half-spans 1 to 8 for K groups of eight pairs whose sources are in pr[k], qr[k], pi[k], qi[k],
// each 128-bit lane holding four pairs in the order of the SSE2 FirstStages (t = 0, 2, 1, 3 of its
// block): the sixteen results of group k, one block of sixteen of the permuted data, are stored
// from wr[k] and wi[k] on. Each lane works on one block of eight up to half-span 4; half-span 8
// then pairs the lanes. The groups go through each stage side by side, so that the processor
// has independent work while one group waits for its conversions.
// With Zeros >= 2, 3, 4 the rotations of half-span 2, 4, 8 have nothing but zeros to turn, and
// their results are taken from w.
template <bool RealInput, int Zeros, int K>
inline void FirstBlocks16(const __m256 *pr, const __m256 *qr, const __m256 *pi, const __m256 *qi,
                          const TFirstTwiddles &w, float *const *wr, float *const *wi)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    __m256 pR[K], pI[K], qR[K], qI[K], tr[K], ti[K];
    // With real input, whether every imaginary part after half-span 1 is +0 (see below).
    bool imaginaryZero = RealInput;
    for (int k = 0; k < K; ++k) {
        __m256 sumI, diffI;
        if constexpr (RealInput) {
            // With pi = qi = +0: 1*qr - 0*0 is qr, and 0 + (1*0 + 0*qr) and 0 - (1*0 + 0*qr) are both
            // +0 + 0*qr, which is +0 unless qr is infinite or NaN.
            sumI = diffI = _mm256_add_ps(zero, _mm256_mul_ps(zero, qr[k]));
            if (_mm256_movemask_ps(_mm256_cmp_ps(sumI, sumI, _CMP_UNORD_Q)) != 0)
                imaginaryZero = false;
        } else {
            const __m256 ti1 = _mm256_add_ps(_mm256_mul_ps(one, qi[k]), _mm256_mul_ps(zero, qr[k]));
            sumI = _mm256_add_ps(pi[k], ti1);
            diffI = _mm256_sub_ps(pi[k], ti1);
        }
        const __m256 tr1 = _mm256_sub_ps(_mm256_mul_ps(one, qr[k]), _mm256_mul_ps(zero, qi[k]));
        const __m256 sumR = _mm256_add_ps(pr[k], tr1), diffR = _mm256_sub_ps(pr[k], tr1);
        // Half-span 2: values 0 1 4 5 against 2 3 6 7 of each block of eight.
        pR[k] = _mm256_unpacklo_ps(sumR, diffR);
        qR[k] = _mm256_unpackhi_ps(sumR, diffR);
        pI[k] = _mm256_unpacklo_ps(sumI, diffI);
        qI[k] = _mm256_unpackhi_ps(sumI, diffI);
    }
    for (int k = 0; k < K; ++k) {
        tr[k] = w.zero2r;
        ti[k] = w.zero2i;
    }
    if constexpr (Zeros < 2) {
        if (imaginaryZero) {
            // qi is +0 in every lane, so c*qi is the constant w.c2zero and d*qi is +0 (d >= 0
            // here): the same operands give the same results with half the products, and
            // subtracting +0 changes no value, so that subtraction is left out.
            for (int k = 0; k < K; ++k) {
                const __m512d r = _mm512_cvtps_pd(qR[k]);
                tr[k] = _mm512_cvtpd_ps(_mm512_mul_pd(w.s2.c, r));
                ti[k] = _mm512_cvtpd_ps(_mm512_add_pd(w.c2zero, _mm512_mul_pd(w.s2.d, r)));
            }
        } else {
            for (int k = 0; k < K; ++k)
                RotateZ(qR[k], qI[k], w.s2, tr[k], ti[k]);
        }
    }
    for (int k = 0; k < K; ++k) {
        const __m256 outPr = _mm256_add_ps(pR[k], tr[k]), outQr = _mm256_sub_ps(pR[k], tr[k]);
        const __m256 outPi = _mm256_add_ps(pI[k], ti[k]), outQi = _mm256_sub_ps(pI[k], ti[k]);
        // Half-span 4: values 0-3 against 4-7.
        pR[k] = _mm256_shuffle_ps(outPr, outQr, _MM_SHUFFLE(1, 0, 1, 0));
        qR[k] = _mm256_shuffle_ps(outPr, outQr, _MM_SHUFFLE(3, 2, 3, 2));
        pI[k] = _mm256_shuffle_ps(outPi, outQi, _MM_SHUFFLE(1, 0, 1, 0));
        qI[k] = _mm256_shuffle_ps(outPi, outQi, _MM_SHUFFLE(3, 2, 3, 2));
        tr[k] = w.zero4r;
        ti[k] = w.zero4i;
        if constexpr (Zeros < 3)
            RotateZ(qR[k], qI[k], w.s4, tr[k], ti[k]);
    }
    for (int k = 0; k < K; ++k) {
        const __m256 outPr = _mm256_add_ps(pR[k], tr[k]), outQr = _mm256_sub_ps(pR[k], tr[k]);
        const __m256 outPi = _mm256_add_ps(pI[k], ti[k]), outQi = _mm256_sub_ps(pI[k], ti[k]);
        // Half-span 8: values 0-7 against 8-15.
        pR[k] = _mm256_permute2f128_ps(outPr, outQr, 0x20);
        qR[k] = _mm256_permute2f128_ps(outPr, outQr, 0x31);
        pI[k] = _mm256_permute2f128_ps(outPi, outQi, 0x20);
        qI[k] = _mm256_permute2f128_ps(outPi, outQi, 0x31);
        tr[k] = w.zero8r;
        ti[k] = w.zero8i;
        if constexpr (Zeros < 4)
            RotateZ(qR[k], qI[k], w.s8, tr[k], ti[k]);
    }
    for (int k = 0; k < K; ++k) {
        _mm256_storeu_ps(wr[k], _mm256_add_ps(pR[k], tr[k]));
        _mm256_storeu_ps(wr[k] + 8, _mm256_sub_ps(pR[k], tr[k]));
        _mm256_storeu_ps(wi[k], _mm256_add_ps(pI[k], ti[k]));
        _mm256_storeu_ps(wi[k] + 8, _mm256_sub_ps(pI[k], ti[k]));
    }
}

} // namespace

// Half-spans 1 to 8 (N >= 256). The eight pairs t = 8k .. 8k+7 are taken in the lane order of
// FirstBlocks16 (rowOrder_). Their sources lie in one column of the half read as sixteen rows
// of h/16 values: pairs 16m .. 16m+7 in rows rowOrder_[0 .. 7], pairs 16m+8 .. 16m+15 in rows
// rowOrder_[8 .. 15], both in column bitreverse(m). Rows of eight or more values let eight
// columns at a time be transposed out of them. With Zeros >= 1 the upper half, all padding, is
// not read; see FirstBlocks16 for the rest.
template <bool RealInput, int Zeros>
void TFFTPlan::FirstStagesAvx512(const float *re, const float *im)
{
    // Half-span s has its twiddles at s - 2.
    const double *cs = cos_.data();
    const double *sn = sin_.data();
    const __m256 zero = _mm256_setzero_ps();
    TFirstTwiddles w{{Repeat(cs, 0, 1, 0, 1), Repeat(sn, 0, 1, 0, 1)},
                     {Repeat(cs, 2, 3, 4, 5), Repeat(sn, 2, 3, 4, 5)},
                     LoadTwiddlesZ(cs + 6, sn + 6),
                     zero, zero, zero, zero, zero, zero,
                     _mm512_setzero_pd()};
    w.c2zero = _mm512_mul_pd(w.s2.c, _mm512_setzero_pd());
    RotateZ(zero, zero, w.s2, w.zero2r, w.zero2i);
    RotateZ(zero, zero, w.s4, w.zero4r, w.zero4i);
    RotateZ(zero, zero, w.s8, w.zero8r, w.zero8i);
    const std::int32_t *source = rowOrder_.data();
    const float *reHigh = re + h_;
    const float *imHigh = im + h_;
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t c0 = 0; c0 < h_ / 16; c0 += 8) {
        for (std::int32_t half = 0; half < 16; half += 8) {
            __m256 pr[8], qr[8], pi[8], qi[8];
            if constexpr (Zeros >= 1)
                std::fill_n(pr, 8, zero);
            else
                LoadColumns8(reHigh, source + half, c0, pr);
            LoadColumns8(re, source + half, c0, qr);
            if constexpr (RealInput) {
                std::fill_n(pi, 8, zero);
                std::fill_n(qi, 8, zero);
            } else {
                LoadColumns8(imHigh, source + half, c0, pi);
                LoadColumns8(im, source + half, c0, qi);
            }
            // All eight columns side by side (see FirstBlocks16): each stage is a short chain of
            // conversions, and eight independent ones keep the processor busier than four, even
            // with some values spilled. Column c feeds the pairs from 16 bitreverse(c) on.
            float *toRe[8], *toIm[8];
            for (int k = 0; k < 8; ++k) {
                const std::int32_t t = 16 * pairSource_[16 * (c0 + k)] + half;
                toRe[k] = wr + 2 * t;
                toIm[k] = wi + 2 * t;
            }
            FirstBlocks16<RealInput, Zeros, 8>(pr, qr, pi, qi, w, toRe, toIm);
        }
    }
}

template void TFFTPlan::FirstStagesAvx512<false, 0>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx512<true, 0>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx512<true, 1>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx512<true, 2>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx512<true, 3>(const float *re, const float *im);
template void TFFTPlan::FirstStagesAvx512<true, 4>(const float *re, const float *im);

namespace {

// As TWide8, sixteen floats as two vectors of eight doubles, exactly.
struct TWide16 {
    __m512d low, high;
};

// Sixteen floats kept as two halves of eight: a product of doubles narrows to eight floats, and
// the sums and differences of floats cost the same on two halves as on one vector of sixteen,
// so the halves are never joined or split again by shuffles.
struct TFloats16 {
    __m256 low, high;
};

inline TFloats16 Load16(const float *p) { return {_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}; }

inline void Store16(float *p, TFloats16 x)
{
    _mm256_storeu_ps(p, x.low);
    _mm256_storeu_ps(p + 8, x.high);
}

inline TFloats16 Add16(TFloats16 a, TFloats16 b)
{
    return {_mm256_add_ps(a.low, b.low), _mm256_add_ps(a.high, b.high)};
}

inline TFloats16 Sub16(TFloats16 a, TFloats16 b)
{
    return {_mm256_sub_ps(a.low, b.low), _mm256_sub_ps(a.high, b.high)};
}

inline TFloats16 Mul16(TFloats16 a, __m256 g) { return {_mm256_mul_ps(a.low, g), _mm256_mul_ps(a.high, g)}; }

inline TWide16 Widen16(TFloats16 x) { return {_mm512_cvtps_pd(x.low), _mm512_cvtps_pd(x.high)}; }

inline TWide16 LoadWide16(const float *p)
{
    return {_mm512_cvtps_pd(_mm256_loadu_ps(p)), _mm512_cvtps_pd(_mm256_loadu_ps(p + 8))};
}

struct TTwiddles16 {
    __m512d c0, d0, c1, d1;
};

inline TTwiddles16 LoadTwiddles16(const double *cs, const double *sn)
{
    return {_mm512_loadu_pd(cs), _mm512_loadu_pd(sn), _mm512_loadu_pd(cs + 8), _mm512_loadu_pd(sn + 8)};
}

inline void Rotate16(TWide16 qr, TWide16 qi, const TTwiddles16 &w, TFloats16 &tr, TFloats16 &ti)
{
    tr.low = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(w.c0, qr.low), _mm512_mul_pd(w.d0, qi.low)));
    tr.high = _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_mul_pd(w.c1, qr.high), _mm512_mul_pd(w.d1, qi.high)));
    ti.low = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(w.c0, qi.low), _mm512_mul_pd(w.d0, qr.low)));
    ti.high = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(w.c1, qi.high), _mm512_mul_pd(w.d1, qr.high)));
}

// StoreMagnitudes for sixteen values.
inline void StoreMagnitudes16(float *to, TFloats16 r, TFloats16 m)
{
    const TWide16 rw = Widen16(r), mw = Widen16(m);
    const __m512d p0 = _mm512_add_pd(_mm512_mul_pd(rw.low, rw.low), _mm512_mul_pd(mw.low, mw.low));
    const __m512d p1 = _mm512_add_pd(_mm512_mul_pd(rw.high, rw.high), _mm512_mul_pd(mw.high, mw.high));
    _mm256_storeu_ps(to, _mm512_cvtpd_ps(_mm512_sqrt_pd(p0)));
    _mm256_storeu_ps(to + 8, _mm512_cvtpd_ps(_mm512_sqrt_pd(p1)));
}

} // namespace

namespace {

// What the steps of one DoubleStageAvx512 share.
struct TDoubleStage16 {
    std::int32_t s, h;
    const double *cs1, *sn1, *cs2, *sn2;
    float *wr, *wi, *re, *im;
    __m256 g;
};

// K steps of DoubleStageAvx512, step k at block b[k] and offset v[k], going through each phase
// side by side so that the processor has independent work while one step waits for its
// conversions.
template <TFFTPlan::TOut Out, int K>
inline void DoubleSteps16(const TDoubleStage16 &st, const std::int32_t *b, const std::int32_t *v)
{
    const std::int32_t s = st.s;
    float *r0[K], *i0[K];
    TFloats16 ar[K], ai[K], br[K], bi[K], cr[K], ci[K], dr[K], di[K], tr[K], ti[K], tr2[K], ti2[K];
    for (int k = 0; k < K; ++k) {
        r0[k] = st.wr + b[k] + v[k];
        i0[k] = st.wi + b[k] + v[k];
        const TTwiddles16 w1 = LoadTwiddles16(st.cs1 + v[k], st.sn1 + v[k]);
        Rotate16(LoadWide16(r0[k] + s), LoadWide16(i0[k] + s), w1, tr[k], ti[k]);
        Rotate16(LoadWide16(r0[k] + 3 * s), LoadWide16(i0[k] + 3 * s), w1, tr2[k], ti2[k]);
    }
    for (int k = 0; k < K; ++k) {
        // Half-span s: (a, b) and (c, d), same twiddles.
        const TFloats16 a0r = Load16(r0[k]), a0i = Load16(i0[k]);
        br[k] = Sub16(a0r, tr[k]);
        bi[k] = Sub16(a0i, ti[k]);
        ar[k] = Add16(a0r, tr[k]);
        ai[k] = Add16(a0i, ti[k]);
        const TFloats16 c0r = Load16(r0[k] + 2 * s), c0i = Load16(i0[k] + 2 * s);
        dr[k] = Sub16(c0r, tr2[k]);
        di[k] = Sub16(c0i, ti2[k]);
        cr[k] = Add16(c0r, tr2[k]);
        ci[k] = Add16(c0i, ti2[k]);
    }
    for (int k = 0; k < K; ++k) {
        // Half-span 2s: (a, c) with group v, (b, d) with group v + s.
        Rotate16(Widen16(cr[k]), Widen16(ci[k]), LoadTwiddles16(st.cs2 + v[k], st.sn2 + v[k]), tr[k], ti[k]);
        Rotate16(Widen16(dr[k]), Widen16(di[k]), LoadTwiddles16(st.cs2 + s + v[k], st.sn2 + s + v[k]),
                 tr2[k], ti2[k]);
    }
    for (int k = 0; k < K; ++k) {
        if constexpr (Out == TFFTPlan::TOut::Magnitudes) {
            // Positions v+2s = v+h and v+3s = v+s+h, upper half entries v and v+s.
            float *to = st.re + v[k];
            StoreMagnitudes16(to, Mul16(Add16(ar[k], tr[k]), st.g), Mul16(Add16(ai[k], ti[k]), st.g));
            StoreMagnitudes16(to + s, Mul16(Add16(br[k], tr2[k]), st.g), Mul16(Add16(bi[k], ti2[k]), st.g));
        } else if constexpr (Out == TFFTPlan::TOut::Spectrum) {
            // Positions v, v+s, v+2s = v+h, v+3s: the halves change places.
            float *re = st.re + v[k], *im = st.im + v[k];
            const std::int32_t h = st.h;
            Store16(re, Mul16(Sub16(ar[k], tr[k]), st.g));
            Store16(im, Mul16(Sub16(ai[k], ti[k]), st.g));
            Store16(re + h, Mul16(Add16(ar[k], tr[k]), st.g));
            Store16(im + h, Mul16(Add16(ai[k], ti[k]), st.g));
            Store16(re + s, Mul16(Sub16(br[k], tr2[k]), st.g));
            Store16(im + s, Mul16(Sub16(bi[k], ti2[k]), st.g));
            Store16(re + s + h, Mul16(Add16(br[k], tr2[k]), st.g));
            Store16(im + s + h, Mul16(Add16(bi[k], ti2[k]), st.g));
        } else {
            Store16(r0[k] + 2 * s, Sub16(ar[k], tr[k]));
            Store16(i0[k] + 2 * s, Sub16(ai[k], ti[k]));
            Store16(r0[k], Add16(ar[k], tr[k]));
            Store16(i0[k], Add16(ai[k], ti[k]));
            Store16(r0[k] + 3 * s, Sub16(br[k], tr2[k]));
            Store16(i0[k] + 3 * s, Sub16(bi[k], ti2[k]));
            Store16(r0[k] + s, Add16(br[k], tr2[k]));
            Store16(i0[k] + s, Add16(bi[k], ti2[k]));
        }
    }
}

} // namespace
// DoubleStage with sixteen butterflies per step (s >= 16), two steps side by side where there
// are two: the steps (b, v) run over blocks b of 4s values and offsets v < s in steps of 16.
template <TFFTPlan::TOut Out>
void TFFTPlan::DoubleStageAvx512(std::int32_t s, float *re, float *im)
{
    const TDoubleStage16 st{s,
                            h_,
                            cos_.data() + (s - 2),
                            sin_.data() + (s - 2),
                            cos_.data() + (2 * s - 2),
                            sin_.data() + (2 * s - 2),
                            workRe_.data(),
                            workIm_.data(),
                            re,
                            im,
                            _mm256_set1_ps(scale_)};
    // Step j covers butterflies x = 16j .. 16j+15 of the stage: offset v = x mod s in block
    // b = 4 (x - v); s is a power of two, so no division is needed.
    const std::int32_t steps = n_ / (4 * 16);
    const std::int32_t mask = s - 1;
    std::int32_t j = 0;
    for (; j + 2 <= steps; j += 2) {
        const std::int32_t x0 = 16 * j, x1 = x0 + 16;
        const std::int32_t v[2] = {x0 & mask, x1 & mask};
        const std::int32_t b[2] = {4 * (x0 - v[0]), 4 * (x1 - v[1])};
        DoubleSteps16<Out, 2>(st, b, v);
    }
    if (j < steps) {
        const std::int32_t v[1] = {(16 * j) & mask};
        const std::int32_t b[1] = {4 * (16 * j - v[0])};
        DoubleSteps16<Out, 1>(st, b, v);
    }
}

template void TFFTPlan::DoubleStageAvx512<TFFTPlan::TOut::Work>(std::int32_t s, float *re, float *im);
template void TFFTPlan::DoubleStageAvx512<TFFTPlan::TOut::Spectrum>(std::int32_t s, float *re, float *im);
template void TFFTPlan::DoubleStageAvx512<TFFTPlan::TOut::Magnitudes>(std::int32_t s, float *re, float *im);

// LastStage with sixteen butterflies per step (N >= 32).
template <TFFTPlan::TOut Out>
void TFFTPlan::LastStageAvx512(float *re, float *im)
{
    const double *cs = cos_.data() + (h_ - 2);
    const double *sn = sin_.data() + (h_ - 2);
    const __m256 g = _mm256_set1_ps(scale_);
    const float *wr = workRe_.data();
    const float *wi = workIm_.data();
    for (std::int32_t v = 0; v < h_; v += 16) {
        TFloats16 tr, ti;
        Rotate16(LoadWide16(wr + h_ + v), LoadWide16(wi + h_ + v), LoadTwiddles16(cs + v, sn + v), tr,
                 ti);
        const TFloats16 pr = Load16(wr + v), pi = Load16(wi + v);
        if constexpr (Out == TOut::Magnitudes) {
            StoreMagnitudes16(re + v, Mul16(Add16(pr, tr), g), Mul16(Add16(pi, ti), g));
        } else {
            Store16(re + v, Mul16(Sub16(pr, tr), g));
            Store16(im + v, Mul16(Sub16(pi, ti), g));
            Store16(re + h_ + v, Mul16(Add16(pr, tr), g));
            Store16(im + h_ + v, Mul16(Add16(pi, ti), g));
        }
    }
}

template void TFFTPlan::LastStageAvx512<TFFTPlan::TOut::Spectrum>(float *re, float *im);
template void TFFTPlan::LastStageAvx512<TFFTPlan::TOut::Magnitudes>(float *re, float *im);

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif // KF_FFT_AVX2

#else // portable version of the same stages

namespace {

inline void Butterfly(float &pr, float &pi, float &qr, float &qi, double c, double d)
{
    const auto tr = static_cast<float>(c * qr - d * qi);
    const auto ti = static_cast<float>(c * qi + d * qr);
    qr = pr - tr;
    qi = pi - ti;
    pr = pr + tr;
    pi = pi + ti;
}

} // namespace

template <bool RealInput>
void TFFTPlan::FirstStages(const float *re, const float *im)
{
    for (std::int32_t t = 0; t < h_; ++t) {
        const std::int32_t r = pairSource_[t];
        float pr = re[r + h_], qr = re[r];
        // With real input im is not read: it holds +0, or RealMagnitudes passes re in its place.
        float pi = 0.0f, qi = 0.0f;
        if constexpr (!RealInput) {
            pi = im[r + h_];
            qi = im[r];
        }
        Butterfly(pr, pi, qr, qi, 1.0, 0.0);
        workRe_[2 * t] = pr;
        workIm_[2 * t] = pi;
        workRe_[2 * t + 1] = qr;
        workIm_[2 * t + 1] = qi;
    }
    MiddleStage(2);
}

void TFFTPlan::MiddleStage(std::int32_t s)
{
    for (std::int32_t b = 0; b < n_; b += 2 * s)
        for (std::int32_t v = 0; v < s; ++v)
            Butterfly(workRe_[b + v], workIm_[b + v], workRe_[b + v + s], workIm_[b + v + s],
                      cos_[s - 2 + v], sin_[s - 2 + v]);
}

template <TFFTPlan::TOut Out>
void TFFTPlan::DoubleStage(std::int32_t s, float *re, float *im)
{
    MiddleStage(s);
    if constexpr (Out == TOut::Work)
        MiddleStage(2 * s);
    else
        LastStage<Out>(re, im);
}

template <TFFTPlan::TOut Out>
void TFFTPlan::LastStage(float *re, float *im)
{
    for (std::int32_t v = 0; v < h_; ++v) {
        float pr = workRe_[v], pi = workIm_[v], qr = workRe_[v + h_], qi = workIm_[v + h_];
        Butterfly(pr, pi, qr, qi, cos_[h_ - 2 + v], sin_[h_ - 2 + v]);
        if constexpr (Out == TOut::Magnitudes) {
            const double r = pr * scale_, m = pi * scale_;
            re[v] = static_cast<float>(std::sqrt(r * r + m * m));
        } else {
            re[v] = qr * scale_;
            im[v] = qi * scale_;
            re[v + h_] = pr * scale_;
            im[v + h_] = pi * scale_;
        }
    }
}

#endif
