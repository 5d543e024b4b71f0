#include "dsp/fftlanes.h"

#include "dsp/fftplan.h"

#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define KF_LANES_WIDE 1
#endif

// The helpers below pass vectors by value but are always inlined: no call crosses an ABI. The
// AVX-512 conversions start from an undefined register, which GCC takes for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

using TLanesF = float __attribute__((vector_size(32)));  // one value of each of the eight lanes
using TLanesD = double __attribute__((vector_size(64))); // the same in double precision

template <typename V, typename S>
[[gnu::always_inline]] inline V Splat(S value)
{
    V v;
    for (int l = 0; l < TFFTLanes::Lanes; ++l)
        v[l] = value;
    return v;
}

[[gnu::always_inline]] inline TLanesF LoadLanes(const float *p)
{
    TLanesF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void StoreLanes(float *p, TLanesF v) { std::memcpy(p, &v, sizeof v); }

// The stages of ComplexFFT on eight transforms at once. Within a stage every butterfly touches its
// own two points, so they are taken in the order of memory instead of by twiddle; each butterfly
// is the scalar one, in double where the scalar one is, rounded to float where it stores.
[[gnu::always_inline]] inline void Stages(float *re, float *im, const double *cos, const double *sin, std::int32_t n)
{
    constexpr int L = TFFTLanes::Lanes;
    for (std::int32_t s = 1; s < n; s *= 2) {
        const double *c = cos + (s - 1);
        const double *d = sin + (s - 1);
        for (std::int32_t base = 0; base < n; base += 2 * s) {
            for (std::int32_t v = 0; v < s; ++v) {
                const std::int32_t p = base + v, q = p + s;
                const TLanesD cv = Splat<TLanesD>(c[v]), dv = Splat<TLanesD>(d[v]);
                const TLanesF rq = LoadLanes(re + q * L), iq = LoadLanes(im + q * L);
                const TLanesF rp = LoadLanes(re + p * L), ip = LoadLanes(im + p * L);
                const TLanesD rqd = __builtin_convertvector(rq, TLanesD);
                const TLanesD iqd = __builtin_convertvector(iq, TLanesD);
                const TLanesF tr = __builtin_convertvector(cv * rqd - dv * iqd, TLanesF);
                const TLanesF ti = __builtin_convertvector(cv * iqd + dv * rqd, TLanesF);
                StoreLanes(re + q * L, rp - tr);
                StoreLanes(im + q * L, ip - ti);
                StoreLanes(re + p * L, rp + tr);
                StoreLanes(im + p * L, ip + ti);
            }
        }
    }
}

// The half swap with the scale 2.048 / N and the magnitudes of the upper half: bin k of a lane
// is float(sqrt(a * a + b * b)) in double, with a = re[k] * g and b = im[k] * g in float.
[[gnu::always_inline]] inline void MagnitudeOf(const float *re, const float *im, std::int32_t k, float g, float *out)
{
    constexpr int L = TFFTLanes::Lanes;
    const TLanesF gv = Splat<TLanesF>(g);
    const TLanesD a = __builtin_convertvector(LoadLanes(re + k * L) * gv, TLanesD);
    const TLanesD b = __builtin_convertvector(LoadLanes(im + k * L) * gv, TLanesD);
    const TLanesD power = a * a + b * b;
    for (int l = 0; l < L; ++l)
        out[l] = static_cast<float>(std::sqrt(power[l]));
}

#if defined(KF_LANES_WIDE)
__attribute__((target("avx512f,avx512dq,avx512vl"))) void RunAvx512(float *re, float *im, const double *cos,
                                                                    const double *sin, std::int32_t n, float g,
                                                                    float *const *dest, int count)
{
    Stages(re, im, cos, sin, n);
    const __m256 gv = _mm256_set1_ps(g);
    alignas(32) float out[TFFTLanes::Lanes];
    for (std::int32_t k = 0; k < n / 2; ++k) {
        const __m512d a = _mm512_cvtps_pd(_mm256_mul_ps(_mm256_loadu_ps(re + k * 8), gv));
        const __m512d b = _mm512_cvtps_pd(_mm256_mul_ps(_mm256_loadu_ps(im + k * 8), gv));
        _mm256_store_ps(out, _mm512_cvtpd_ps(_mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(a, a), _mm512_mul_pd(b, b)))));
        for (int l = 0; l < count; ++l)
            dest[l][k] = out[l];
    }
}

__attribute__((target("avx2"))) void RunAvx2(float *re, float *im, const double *cos, const double *sin,
                                             std::int32_t n, float g, float *const *dest, int count)
{
    Stages(re, im, cos, sin, n);
    const __m128 gv = _mm_set1_ps(g);
    alignas(32) float out[TFFTLanes::Lanes];
    for (std::int32_t k = 0; k < n / 2; ++k) {
        for (int half = 0; half < 2; ++half) {
            const __m256d a = _mm256_cvtps_pd(_mm_mul_ps(_mm_loadu_ps(re + k * 8 + 4 * half), gv));
            const __m256d b = _mm256_cvtps_pd(_mm_mul_ps(_mm_loadu_ps(im + k * 8 + 4 * half), gv));
            _mm_store_ps(out + 4 * half,
                         _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b)))));
        }
        for (int l = 0; l < count; ++l)
            dest[l][k] = out[l];
    }
}

bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

void RunPortable(float *re, float *im, const double *cos, const double *sin, std::int32_t n, float g,
                 float *const *dest, int count)
{
    Stages(re, im, cos, sin, n);
    float out[TFFTLanes::Lanes];
    for (std::int32_t k = 0; k < n / 2; ++k) {
        MagnitudeOf(re, im, k, g, out);
        for (int l = 0; l < count; ++l)
            dest[l][k] = out[l];
    }
}

} // namespace

#pragma GCC diagnostic pop

TFFTLanes::TFFTLanes(std::int32_t N)
    : n_(N), path_(CurrentFFTPath()), source_(static_cast<std::size_t>(N)), cos_(static_cast<std::size_t>(N)), sin_(static_cast<std::size_t>(N)),
      re_(static_cast<std::size_t>(N) * Lanes), im_(static_cast<std::size_t>(N) * Lanes)
{
    // The permutation of ComplexFFT, followed on the indices: the half swap, then its reordering
    // loop, exactly as written there.
    std::vector<std::int32_t> &index = source_;
    for (std::int32_t i = 0; i < N; ++i)
        index[static_cast<std::size_t>(i)] = i;
    const std::int32_t h = N / 2;
    for (std::int32_t k = 0; k < h; ++k)
        std::swap(index[static_cast<std::size_t>(k)], index[static_cast<std::size_t>(k + h)]);
    for (std::int32_t i = 1, j = 0; i < N; ++i) {
        std::int32_t m = N;
        do
            m /= 2;
        while (m + j > N - 1);
        j = j % m + m;
        if (j > i)
            std::swap(index[static_cast<std::size_t>(i)], index[static_cast<std::size_t>(j)]);
    }
    for (std::int32_t s = 1; s < N; s *= 2)
        for (std::int32_t v = 0; v < s; ++v)
            FFTTwiddle(s, v, cos_[static_cast<std::size_t>(s - 1 + v)], sin_[static_cast<std::size_t>(s - 1 + v)]);
}

void TFFTLanes::Load(int lane, const float *input)
{
    for (std::int32_t i = 0; i < n_; ++i)
        re_[static_cast<std::size_t>(i) * Lanes + static_cast<std::size_t>(lane)] =
            input[source_[static_cast<std::size_t>(i)]];
}

bool TFFTLanes::Vectorised()
{
#if defined(KF_LANES_WIDE)
    static const bool wide = HasAvx2();
    return wide;
#else
    return false;
#endif
}

void TFFTLanes::Magnitudes(float *const *dest, int count)
{
    // The imaginary parts of real input are +0, as after TFFTClass::SelectSegment.
    std::fill(im_.begin(), im_.end(), 0.0f);
    const auto g = static_cast<float>(2.048 / n_);
#if defined(KF_LANES_WIDE)
    if (path_ == TFFTPath::Avx512) {
        RunAvx512(re_.data(), im_.data(), cos_.data(), sin_.data(), n_, g, dest, count);
        return;
    }
    if (path_ == TFFTPath::Avx2) {
        RunAvx2(re_.data(), im_.data(), cos_.data(), sin_.data(), n_, g, dest, count);
        return;
    }
#endif
    RunPortable(re_.data(), im_.data(), cos_.data(), sin_.data(), n_, g, dest, count);
}
