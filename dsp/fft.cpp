#include "dsp/fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "dsp/fftplan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KF_FFT_WIDE 1
#endif

namespace {

bool IsPowerOfTwo(std::int32_t n) { return n >= 2 && (n & (n - 1)) == 0; }

// Smallest size that takes the tabled path; below it the plan's four-wide steps do not fit.
constexpr std::int32_t MinPlanSize = 8;

} // namespace

std::int32_t NextPowerOfTwo(std::int32_t Value)
{
    if (Value > MaxFFTSize)
        return Value;
    std::int32_t result = 2;
    while (result < Value)
        result *= 2;
    return result;
}

bool ComplexFFT(std::span<float> Re, std::span<float> Im, std::int32_t N)
{
    if (!IsPowerOfTwo(N) || Re.size() < static_cast<std::size_t>(N) ||
        Im.size() < static_cast<std::size_t>(N))
        return false;
    float *re = Re.data();
    float *im = Im.data();
    const std::int32_t h = N / 2;
    const auto g = static_cast<float>(2.048 / N);

    for (std::int32_t k = 0; k < h; ++k) {
        std::swap(re[k], re[k + h]);
        std::swap(im[k], im[k + h]);
    }
    for (std::int32_t i = 1, j = 0; i < N; ++i) {
        std::int32_t m = N;
        do
            m /= 2;
        while (m + j > N - 1);
        j = j % m + m;
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::int32_t s = 1; s < N; s *= 2) {
        for (std::int32_t v = 0; v < s; ++v) {
            double c, d;
            FFTTwiddle(s, v, c, d);
            for (std::int32_t p = v; p < N; p += 2 * s) {
                const std::int32_t q = p + s;
                const auto tr = static_cast<float>(c * re[q] - d * im[q]);
                const auto ti = static_cast<float>(c * im[q] + d * re[q]);
                re[q] = re[p] - tr;
                im[q] = im[p] - ti;
                re[p] = re[p] + tr;
                im[p] = im[p] + ti;
            }
        }
    }
    for (std::int32_t k = 0; k < h; ++k) {
        const float lowRe = re[k], lowIm = im[k];
        re[k] = re[k + h] * g;
        im[k] = im[k + h] * g;
        re[k + h] = lowRe * g;
        im[k + h] = lowIm * g;
    }
    return true;
}

TFFTClass::TFFTClass() = default;
TFFTClass::~TFFTClass() = default;

void TFFTClass::Reset()
{
    FreeBuffers();
    window_.reset();
    inputCount_ = 0;
    fftSize_ = 0;
    segmentStep_ = 0;
    windowLength_ = 0;
    spectrumMode_ = smLinear;
}

bool TFFTClass::Setup(std::int32_t InputCount, std::int32_t FFTSize, std::uint8_t WindowType,
                      std::int32_t WindowLength, TSpectrumMode Mode)
{
    Reset();
    if (InputCount < 0 || WindowLength < 0 || WindowLength > MaxFFTSize || FFTSize > MaxFFTSize ||
        InputCount > std::numeric_limits<std::int32_t>::max() / 4)
        return false;
    auto window = std::make_unique<TFFTWindow>();
    if (!window->Setup(WindowType, WindowLength))
        return false;
    try {
        const std::int32_t size = NextPowerOfTwo(std::max(FFTSize, WindowLength));
        input_.assign(static_cast<std::size_t>(InputCount), 0.0f);
        re_.assign(static_cast<std::size_t>(size), 0.0f);
        im_.assign(static_cast<std::size_t>(size), 0.0f);
        if (size >= MinPlanSize)
            plan_ = std::make_unique<TFFTPlan>(size);
        inputCount_ = InputCount;
        fftSize_ = size;
    } catch (...) {
        Reset();
        throw;
    }
    spectrumMode_ = Mode;
    segmentStep_ = WindowLength / 2;
    windowLength_ = WindowLength;
    window_ = std::move(window);
    inputBytes_ = 4 * inputCount_;
    fftBytes_ = 4 * fftSize_;
    imaginaryZero_ = true;
    paddingZero_ = true;
    return true;
}

void TFFTClass::FreeBuffers()
{
    // Swapping with empty vectors really releases the memory, unlike clear().
    std::vector<float>().swap(input_);
    std::vector<float>().swap(re_);
    std::vector<float>().swap(im_);
    plan_.reset();
    imaginaryZero_ = false;
    paddingZero_ = false;
    inputBytes_ = 0;
    fftBytes_ = 0;
}

namespace {

// Whether sample + Offset is exact in float for every 16-bit sample: Offset a multiple of 2^-7
// with |Offset| <= 65536 keeps every sum below 2^17 on a grid of 2^-7, 24 bits. Then the sum and
// the one rounded product can be done in float with the same result as in double, four at a time.
bool SumIsExactInFloat(float offset)
{
    if (!(std::fabs(offset) <= 65536.0f))
        return false;
    const float scaled = offset * 128.0f;
    return scaled == std::nearbyint(scaled);
}

#if defined(KF_FFT_WIDE)

// Parts of LoadSamples and ApplyWindow for the AVX2 and AVX-512 paths, with the same operations
// per value as the SSE2 loops. Each returns how many values it did. With Windowed, each
// converted value, once rounded to float, is then multiplied by w[i]: LoadSamples and
// ApplyWindow in one pass.
#pragma GCC push_options
#pragma GCC target("avx2")

template <bool Windowed>
std::int32_t LoadSamplesFloatAvx2(const std::int16_t *from, const float *w, float *to, std::int32_t n,
                                  float offset, float factor)
{
    const __m256 o = _mm256_set1_ps(offset);
    const __m256 f = _mm256_set1_ps(factor);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i raw = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        __m256 v = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(raw), o), f);
        if constexpr (Windowed)
            v = _mm256_mul_ps(v, _mm256_loadu_ps(w + i));
        _mm256_storeu_ps(to + i, v);
    }
    return i;
}

template <bool Windowed>
std::int32_t LoadSamplesDoubleAvx2(const std::int16_t *from, const float *w, float *to, std::int32_t n,
                                   double offset, double factor)
{
    const __m256d o = _mm256_set1_pd(offset);
    const __m256d f = _mm256_set1_pd(factor);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i raw = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + i)));
        __m128 v = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(raw), o), f));
        if constexpr (Windowed)
            v = _mm_mul_ps(v, _mm_loadu_ps(w + i));
        _mm_storeu_ps(to + i, v);
    }
    return i;
}

std::int32_t MultiplyAvx2(float *values, const float *by, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(values + i, _mm256_mul_ps(_mm256_loadu_ps(values + i), _mm256_loadu_ps(by + i)));
    return i;
}

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12 reports the deliberately undefined pass-through operand inside its own conversion
// intrinsics as (maybe) uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// (sample + offset) * factor in float, where SumIsExactInFloat(offset).
template <bool Windowed>
std::int32_t LoadSamplesFloatAvx512(const std::int16_t *from, const float *w, float *to, std::int32_t n,
                                    float offset, float factor)
{
    const __m512 o = _mm512_set1_ps(offset);
    const __m512 f = _mm512_set1_ps(factor);
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i raw = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + i)));
        __m512 v = _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(raw), o), f);
        if constexpr (Windowed)
            v = _mm512_mul_ps(v, _mm512_loadu_ps(w + i));
        _mm512_storeu_ps(to + i, v);
    }
    return i;
}

// (sample + offset) * factor in double, rounded once to float.
template <bool Windowed>
std::int32_t LoadSamplesDoubleAvx512(const std::int16_t *from, const float *w, float *to, std::int32_t n,
                                     double offset, double factor)
{
    const __m512d o = _mm512_set1_pd(offset);
    const __m512d f = _mm512_set1_pd(factor);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i raw = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
        __m256 v = _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_add_pd(_mm512_cvtepi32_pd(raw), o), f));
        if constexpr (Windowed)
            v = _mm256_mul_ps(v, _mm256_loadu_ps(w + i));
        _mm256_storeu_ps(to + i, v);
    }
    return i;
}

std::int32_t MultiplyAvx512(float *values, const float *by, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(values + i, _mm512_mul_ps(_mm512_loadu_ps(values + i), _mm512_loadu_ps(by + i)));
    return i;
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif // KF_FFT_WIDE

} // namespace

namespace {

// to[i] = float((from[i] + offset) * factor) for i < n, the sum and product done once in double
// and rounded once, or in float where that gives the same (SumIsExactInFloat); with Windowed,
// each such value is then multiplied by w[i] and rounded again. path picks the widest loops.
template <bool Windowed>
void ConvertSamples(const std::int16_t *from, const float *w, float *to, std::int32_t n, float Factor,
                    float Offset, TFFTPath path)
{
    std::int32_t i = 0;
#if !defined(KF_FFT_WIDE)
    static_cast<void>(path);
#endif
    if (SumIsExactInFloat(Offset)) {
#if defined(KF_FFT_WIDE)
        if (path == TFFTPath::Avx512)
            i = LoadSamplesFloatAvx512<Windowed>(from, w, to, n, Offset, Factor);
        else if (path == TFFTPath::Avx2)
            i = LoadSamplesFloatAvx2<Windowed>(from, w, to, n, Offset, Factor);
#endif
#if defined(__SSE2__)
        const __m128 offset = _mm_set1_ps(Offset);
        const __m128 factor = _mm_set1_ps(Factor);
        for (; i + 8 <= n; i += 8) {
            const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
            const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
            const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
            __m128 v0 = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(low), offset), factor);
            __m128 v1 = _mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(high), offset), factor);
            if constexpr (Windowed) {
                v0 = _mm_mul_ps(v0, _mm_loadu_ps(w + i));
                v1 = _mm_mul_ps(v1, _mm_loadu_ps(w + i + 4));
            }
            _mm_storeu_ps(to + i, v0);
            _mm_storeu_ps(to + i + 4, v1);
        }
#endif
        for (; i < n; ++i) {
            const float v = (static_cast<float>(from[i]) + Offset) * Factor;
            if constexpr (Windowed)
                to[i] = v * w[i];
            else
                to[i] = v;
        }
        return;
    }
#if defined(KF_FFT_WIDE)
    if (path == TFFTPath::Avx512)
        i = LoadSamplesDoubleAvx512<Windowed>(from, w, to, n, Offset, Factor);
    else if (path == TFFTPath::Avx2)
        i = LoadSamplesDoubleAvx2<Windowed>(from, w, to, n, Offset, Factor);
#endif
#if defined(__SSE2__)
    // Sum and product in double, rounded once to float.
    const __m128d offset = _mm_set1_pd(Offset);
    const __m128d factor = _mm_set1_pd(Factor);
    for (; i + 8 <= n; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(raw, raw), 16);
        const __m128d v0 = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(low), offset), factor);
        const __m128d v1 =
            _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(low, 8)), offset), factor);
        const __m128d v2 = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(high), offset), factor);
        const __m128d v3 =
            _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(high, 8)), offset), factor);
        __m128 low4 = _mm_movelh_ps(_mm_cvtpd_ps(v0), _mm_cvtpd_ps(v1));
        __m128 high4 = _mm_movelh_ps(_mm_cvtpd_ps(v2), _mm_cvtpd_ps(v3));
        if constexpr (Windowed) {
            low4 = _mm_mul_ps(low4, _mm_loadu_ps(w + i));
            high4 = _mm_mul_ps(high4, _mm_loadu_ps(w + i + 4));
        }
        _mm_storeu_ps(to + i, low4);
        _mm_storeu_ps(to + i + 4, high4);
    }
#endif
    const double offset1 = Offset, factor1 = Factor;
    for (; i < n; ++i) {
        const auto v = static_cast<float>((from[i] + offset1) * factor1);
        if constexpr (Windowed)
            to[i] = v * w[i];
        else
            to[i] = v;
    }
}

} // namespace

bool TFFTClass::LoadSamples(std::span<const std::int16_t> Samples, float Factor, float Offset)
{
    if (Samples.size() < input_.size())
        return false;
    ConvertSamples<false>(Samples.data(), nullptr, input_.data(), static_cast<std::int32_t>(input_.size()),
                          Factor, Offset, plan_ ? plan_->Path() : TFFTPath::Portable);
    return true;
}

bool TFFTClass::LoadFloats(std::span<const float> Values)
{
    if (Values.size() < input_.size())
        return false;
    std::copy_n(Values.data(), input_.size(), input_.data());
    return true;
}

bool TFFTClass::SelectSegment(std::int32_t K)
{
    // Sizes come from the buffers themselves, so a call after FreeBuffers is refused as well.
    if (re_.empty() || K < 1)
        return false;
    const std::int64_t start = static_cast<std::int64_t>(K - 1) * segmentStep_;
    if (start + windowLength_ > static_cast<std::int64_t>(input_.size()))
        return false;
    std::copy_n(input_.data() + start, windowLength_, re_.data());
    std::fill(re_.begin() + windowLength_, re_.end(), 0.0f);
    paddingZero_ = true;
    if (!imaginaryZero_)
        std::fill(im_.begin(), im_.end(), 0.0f);
    imaginaryZero_ = true;
    return true;
}

void TFFTClass::ApplyWindow()
{
    if (!window_)
        return;
#if defined(KF_FFT_WIDE)
    // The window's own loop is four wide; a product of two floats rounds the same at any width.
    const TFFTPath path = plan_ ? plan_->Path() : TFFTPath::Portable;
    if ((path == TFFTPath::Avx512 || path == TFFTPath::Avx2) && window_->WindowType() != wfRectangle &&
        re_.size() >= static_cast<std::size_t>(window_->Length())) {
        const std::span<const float> w = window_->Coefficients();
        const auto n = static_cast<std::int32_t>(w.size());
        const std::int32_t done = path == TFFTPath::Avx512 ? MultiplyAvx512(re_.data(), w.data(), n)
                                                           : MultiplyAvx2(re_.data(), w.data(), n);
        for (std::int32_t k = done; k < n; ++k)
            re_[k] *= w[k];
        return;
    }
#endif
    window_->Apply(re_);
}

namespace {

#if defined(KF_FFT_WIDE)

// LinearMagnitudes below, four and eight values per step, for the paths that have these widths:
// the same squares, sum and square root in double, rounded once to float. Returns how many
// values were done.
#pragma GCC push_options
#pragma GCC target("avx2")
std::int32_t LinearMagnitudesAvx2(const float *re, const float *im, float *to, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d r = _mm256_cvtps_pd(_mm_loadu_ps(re + i));
        const __m256d m = _mm256_cvtps_pd(_mm_loadu_ps(im + i));
        const __m256d p = _mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(m, m));
        _mm_storeu_ps(to + i, _mm256_cvtpd_ps(_mm256_sqrt_pd(p)));
    }
    return i;
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12 reports the deliberately undefined pass-through operand inside its own conversion
// intrinsics as (maybe) uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
std::int32_t LinearMagnitudesAvx512(const float *re, const float *im, float *to, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512d r = _mm512_cvtps_pd(_mm256_loadu_ps(re + i));
        const __m512d m = _mm512_cvtps_pd(_mm256_loadu_ps(im + i));
        const __m512d p = _mm512_add_pd(_mm512_mul_pd(r, r), _mm512_mul_pd(m, m));
        _mm256_storeu_ps(to + i, _mm512_cvtpd_ps(_mm512_sqrt_pd(p)));
    }
    return i;
}
#pragma GCC diagnostic pop
#pragma GCC pop_options

#endif // KF_FFT_WIDE

void LinearMagnitudes(const float *re, const float *im, float *to, std::int32_t n, TFFTPath path)
{
    std::int32_t i = 0;
#if defined(KF_FFT_WIDE)
    if (path == TFFTPath::Avx512)
        i = LinearMagnitudesAvx512(re, im, to, n);
    else if (path == TFFTPath::Avx2)
        i = LinearMagnitudesAvx2(re, im, to, n);
#else
    static_cast<void>(path);
#endif
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 r = _mm_loadu_ps(re + i), m = _mm_loadu_ps(im + i);
        const __m128d r0 = _mm_cvtps_pd(r), r1 = _mm_cvtps_pd(_mm_movehl_ps(r, r));
        const __m128d m0 = _mm_cvtps_pd(m), m1 = _mm_cvtps_pd(_mm_movehl_ps(m, m));
        const __m128d p0 = _mm_add_pd(_mm_mul_pd(r0, r0), _mm_mul_pd(m0, m0));
        const __m128d p1 = _mm_add_pd(_mm_mul_pd(r1, r1), _mm_mul_pd(m1, m1));
        _mm_storeu_ps(to + i,
                      _mm_movelh_ps(_mm_cvtpd_ps(_mm_sqrt_pd(p0)), _mm_cvtpd_ps(_mm_sqrt_pd(p1))));
    }
#endif
    for (; i < n; ++i) {
        const double r = re[i], m = im[i];
        to[i] = static_cast<float>(std::sqrt(r * r + m * m));
    }
}

void DecibelValues(const float *re, const float *im, float *to, std::int32_t n)
{
    // The floor is the float nearest 1e-20, so silence shows as -200 dB, not minus infinity.
    constexpr double floor = 1e-20f;
    for (std::int32_t i = 0; i < n; ++i) {
        const double r = re[i], m = im[i];
        const double power = r * r + m * m;
        // A NaN power (from non-finite samples) stays NaN instead of posing as silence.
        to[i] = static_cast<float>(10.0 * std::log10(power < floor ? floor : power));
    }
}

} // namespace

bool TFFTClass::Spectrum(std::span<float> Dest, std::int32_t First, std::int32_t Last)
{
    if (re_.empty() || First < 1 || Last < First || Last > static_cast<std::int32_t>(re_.size()) ||
        Dest.size() < static_cast<std::size_t>(Last - First + 1))
        return false;
    // While Im is zero, Re beyond the window is the zero padding of SelectSegment (or of Setup).
    if (plan_)
        plan_->Execute(re_.data(), im_.data(), imaginaryZero_, windowLength_);
    else
        ComplexFFT(re_, im_, static_cast<std::int32_t>(re_.size()));
    imaginaryZero_ = false;
    paddingZero_ = false;
    const std::int32_t count = Last - First + 1;
    if (spectrumMode_ == smDecibel)
        DecibelValues(re_.data() + First - 1, im_.data() + First - 1, Dest.data(), count);
    else
        LinearMagnitudes(re_.data() + First - 1, im_.data() + First - 1, Dest.data(), count,
                         plan_ ? plan_->Path() : TFFTPath::Portable);
    return true;
}

bool TFFTClass::SpectrumOfSamples(std::span<const std::int16_t> Samples, float Factor, float Offset,
                                  std::span<float> Dest)
{
    const auto n = static_cast<std::int32_t>(re_.size());
    const std::int32_t h = n / 2;
    if (re_.empty() || Samples.size() < static_cast<std::size_t>(windowLength_) ||
        Dest.size() < static_cast<std::size_t>(h))
        return false;
    const TFFTPath path = plan_ ? plan_->Path() : TFFTPath::Portable;
    // Straight into Re: what LoadSamples, SelectSegment(1) and ApplyWindow leave there.
    if (window_->WindowType() == wfRectangle)
        ConvertSamples<false>(Samples.data(), nullptr, re_.data(), windowLength_, Factor, Offset, path);
    else
        ConvertSamples<true>(Samples.data(), window_->Coefficients().data(), re_.data(), windowLength_,
                             Factor, Offset, path);
    // Only a transform writes beyond the window, so the padding is usually still zero.
    if (!paddingZero_)
        std::fill(re_.begin() + windowLength_, re_.end(), 0.0f);
    paddingZero_ = true;
    if (plan_ && spectrumMode_ == smLinear) {
        // Re and Im stay as they are: the plan reads Re and writes only Dest.
        plan_->RealMagnitudes(re_.data(), windowLength_, Dest.data());
        return true;
    }
    if (plan_) {
        plan_->Execute(re_.data(), im_.data(), true, windowLength_);
    } else {
        if (!imaginaryZero_)
            std::fill(im_.begin(), im_.end(), 0.0f);
        ComplexFFT(re_, im_, n);
    }
    imaginaryZero_ = false;
    paddingZero_ = false;
    if (spectrumMode_ == smDecibel)
        DecibelValues(re_.data() + h, im_.data() + h, Dest.data(), h);
    else
        LinearMagnitudes(re_.data() + h, im_.data() + h, Dest.data(), h, path);
    return true;
}
