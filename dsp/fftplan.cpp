#include "dsp/fftplan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Stage by stage, the data moves like this: the first stage gathers from the caller's arrays in
// permuted order into the work buffer, the middle stages run in place there, and the last stage
// writes back to the caller's arrays, swapped and scaled. The permutation and the final swap thus
// cost no passes of their own.

TFFTPlan::TFFTPlan(std::int32_t N) : n_(N), h_(N / 2), scale_(static_cast<float>(2.048 / N))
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
    cos_.resize(static_cast<std::size_t>(N));
    sin_.resize(static_cast<std::size_t>(N));
    for (std::int32_t s = 2; s < N; s *= 2)
        for (std::int32_t v = 0; v < s; ++v)
            FFTTwiddle(s, v, cos_[s - 2 + v], sin_[s - 2 + v]);
    workRe_.resize(static_cast<std::size_t>(N));
    workIm_.resize(static_cast<std::size_t>(N));
}

void TFFTPlan::Execute(float *re, float *im)
{
    FirstStage(re, im);
    SecondStage();
    for (std::int32_t s = 4; s < h_; s *= 2)
        MiddleStage(s);
    LastStage(re, im);
}

#if defined(__SSE2__)

namespace {

// tr = float(c*qr - d*qi) and ti = float(c*qi + d*qr) for four butterflies whose twiddles are
// c0/d0 (lanes 0, 1) and c1/d1 (lanes 2, 3).
inline void Rotate(__m128 qr, __m128 qi, __m128d c0, __m128d d0, __m128d c1, __m128d d1, __m128 &tr,
                   __m128 &ti)
{
    const __m128d qr0 = _mm_cvtps_pd(qr);
    const __m128d qr1 = _mm_cvtps_pd(_mm_movehl_ps(qr, qr));
    const __m128d qi0 = _mm_cvtps_pd(qi);
    const __m128d qi1 = _mm_cvtps_pd(_mm_movehl_ps(qi, qi));
    const __m128 tr0 = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(c0, qr0), _mm_mul_pd(d0, qi0)));
    const __m128 tr1 = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(c1, qr1), _mm_mul_pd(d1, qi1)));
    const __m128 ti0 = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(c0, qi0), _mm_mul_pd(d0, qr0)));
    const __m128 ti1 = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(c1, qi1), _mm_mul_pd(d1, qr1)));
    tr = _mm_movelh_ps(tr0, tr1);
    ti = _mm_movelh_ps(ti0, ti1);
}

} // namespace

// Half-span 1: every twiddle is cos 0 = 1, sin 0 = 0, both exact in float, so the products and
// sums come out the same in single precision. Four butterflies per step, gathered in permuted
// order: the pair (2t, 2t+1) of the permuted data is (x[r + N/2], x[r]) with r = pairSource_[t].
void TFFTPlan::FirstStage(const float *re, const float *im)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const std::int32_t *source = pairSource_.data();
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t t = 0; t < h_; t += 4) {
        const std::int32_t r0 = source[t], r1 = source[t + 1], r2 = source[t + 2], r3 = source[t + 3];
        const __m128 pr = _mm_setr_ps(re[r0 + h_], re[r1 + h_], re[r2 + h_], re[r3 + h_]);
        const __m128 pi = _mm_setr_ps(im[r0 + h_], im[r1 + h_], im[r2 + h_], im[r3 + h_]);
        const __m128 qr = _mm_setr_ps(re[r0], re[r1], re[r2], re[r3]);
        const __m128 qi = _mm_setr_ps(im[r0], im[r1], im[r2], im[r3]);
        const __m128 tr = _mm_sub_ps(_mm_mul_ps(one, qr), _mm_mul_ps(zero, qi));
        const __m128 ti = _mm_add_ps(_mm_mul_ps(one, qi), _mm_mul_ps(zero, qr));
        const __m128 outPr = _mm_add_ps(pr, tr), outQr = _mm_sub_ps(pr, tr);
        const __m128 outPi = _mm_add_ps(pi, ti), outQi = _mm_sub_ps(pi, ti);
        _mm_storeu_ps(wr + 2 * t, _mm_unpacklo_ps(outPr, outQr));
        _mm_storeu_ps(wr + 2 * t + 4, _mm_unpackhi_ps(outPr, outQr));
        _mm_storeu_ps(wi + 2 * t, _mm_unpacklo_ps(outPi, outQi));
        _mm_storeu_ps(wi + 2 * t + 4, _mm_unpackhi_ps(outPi, outQi));
    }
}

// Half-span 2: blocks of four values (p0 p1 q0 q1); two blocks per step share the two twiddles.
void TFFTPlan::SecondStage()
{
    const __m128d c = _mm_loadu_pd(cos_.data());
    const __m128d d = _mm_loadu_pd(sin_.data());
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t b = 0; b < n_; b += 8) {
        const __m128 r0 = _mm_loadu_ps(wr + b), r1 = _mm_loadu_ps(wr + b + 4);
        const __m128 i0 = _mm_loadu_ps(wi + b), i1 = _mm_loadu_ps(wi + b + 4);
        const __m128 pr = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 qr = _mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128 pi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(1, 0, 1, 0));
        const __m128 qi = _mm_shuffle_ps(i0, i1, _MM_SHUFFLE(3, 2, 3, 2));
        __m128 tr, ti;
        Rotate(qr, qi, c, d, c, d, tr, ti);
        const __m128 outPr = _mm_add_ps(pr, tr), outQr = _mm_sub_ps(pr, tr);
        const __m128 outPi = _mm_add_ps(pi, ti), outQi = _mm_sub_ps(pi, ti);
        _mm_storeu_ps(wr + b, _mm_shuffle_ps(outPr, outQr, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm_storeu_ps(wr + b + 4, _mm_shuffle_ps(outPr, outQr, _MM_SHUFFLE(3, 2, 3, 2)));
        _mm_storeu_ps(wi + b, _mm_shuffle_ps(outPi, outQi, _MM_SHUFFLE(1, 0, 1, 0)));
        _mm_storeu_ps(wi + b + 4, _mm_shuffle_ps(outPi, outQi, _MM_SHUFFLE(3, 2, 3, 2)));
    }
}

// Half-span s >= 4, in place: four consecutive groups per step.
void TFFTPlan::MiddleStage(std::int32_t s)
{
    const double *cs = cos_.data() + (s - 2);
    const double *sn = sin_.data() + (s - 2);
    float *wr = workRe_.data();
    float *wi = workIm_.data();
    for (std::int32_t b = 0; b < n_; b += 2 * s) {
        for (std::int32_t v = 0; v < s; v += 4) {
            float *pr_ = wr + b + v, *pi_ = wi + b + v;
            float *qr_ = pr_ + s, *qi_ = pi_ + s;
            __m128 tr, ti;
            Rotate(_mm_loadu_ps(qr_), _mm_loadu_ps(qi_), _mm_loadu_pd(cs + v), _mm_loadu_pd(sn + v),
                   _mm_loadu_pd(cs + v + 2), _mm_loadu_pd(sn + v + 2), tr, ti);
            const __m128 pr = _mm_loadu_ps(pr_), pi = _mm_loadu_ps(pi_);
            _mm_storeu_ps(qr_, _mm_sub_ps(pr, tr));
            _mm_storeu_ps(qi_, _mm_sub_ps(pi, ti));
            _mm_storeu_ps(pr_, _mm_add_ps(pr, tr));
            _mm_storeu_ps(pi_, _mm_add_ps(pi, ti));
        }
    }
}

// Half-span N/2, fused with the final swap of halves and the scaling: the new lower half is the
// scaled difference, the new upper half the scaled sum.
void TFFTPlan::LastStage(float *re, float *im)
{
    const double *cs = cos_.data() + (h_ - 2);
    const double *sn = sin_.data() + (h_ - 2);
    const __m128 g = _mm_set1_ps(scale_);
    const float *wr = workRe_.data();
    const float *wi = workIm_.data();
    for (std::int32_t v = 0; v < h_; v += 4) {
        __m128 tr, ti;
        Rotate(_mm_loadu_ps(wr + h_ + v), _mm_loadu_ps(wi + h_ + v), _mm_loadu_pd(cs + v),
               _mm_loadu_pd(sn + v), _mm_loadu_pd(cs + v + 2), _mm_loadu_pd(sn + v + 2), tr, ti);
        const __m128 pr = _mm_loadu_ps(wr + v), pi = _mm_loadu_ps(wi + v);
        _mm_storeu_ps(re + v, _mm_mul_ps(_mm_sub_ps(pr, tr), g));
        _mm_storeu_ps(im + v, _mm_mul_ps(_mm_sub_ps(pi, ti), g));
        _mm_storeu_ps(re + h_ + v, _mm_mul_ps(_mm_add_ps(pr, tr), g));
        _mm_storeu_ps(im + h_ + v, _mm_mul_ps(_mm_add_ps(pi, ti), g));
    }
}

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

void TFFTPlan::FirstStage(const float *re, const float *im)
{
    for (std::int32_t t = 0; t < h_; ++t) {
        const std::int32_t r = pairSource_[t];
        float pr = re[r + h_], pi = im[r + h_], qr = re[r], qi = im[r];
        Butterfly(pr, pi, qr, qi, 1.0, 0.0);
        workRe_[2 * t] = pr;
        workIm_[2 * t] = pi;
        workRe_[2 * t + 1] = qr;
        workIm_[2 * t + 1] = qi;
    }
}

void TFFTPlan::SecondStage() { MiddleStage(2); }

void TFFTPlan::MiddleStage(std::int32_t s)
{
    for (std::int32_t b = 0; b < n_; b += 2 * s)
        for (std::int32_t v = 0; v < s; ++v)
            Butterfly(workRe_[b + v], workIm_[b + v], workRe_[b + v + s], workIm_[b + v + s],
                      cos_[s - 2 + v], sin_[s - 2 + v]);
}

void TFFTPlan::LastStage(float *re, float *im)
{
    for (std::int32_t v = 0; v < h_; ++v) {
        float pr = workRe_[v], pi = workIm_[v], qr = workRe_[v + h_], qi = workIm_[v + h_];
        Butterfly(pr, pi, qr, qi, cos_[h_ - 2 + v], sin_[h_ - 2 + v]);
        re[v] = qr * scale_;
        im[v] = qi * scale_;
        re[v + h_] = pr * scale_;
        im[v + h_] = pi * scale_;
    }
}

#endif
