#include "dsp/fftwindow.h"

#include <cmath>
#include <new>
#include <numbers>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// 0.54 + 0.46 cos(2 pi (k+1-c) / N); the step 2 pi / N is rounded to a float first, so the
// peak (1.0) falls on k = N/2 - 1 for even N.
void FillHamming(std::vector<float> &w)
{
    const auto n = static_cast<std::int32_t>(w.size());
    const std::int32_t c = n / 2;
    const auto step = static_cast<double>(static_cast<float>(2.0 * std::numbers::pi / n));
    for (std::int32_t k = 0; k < n; ++k)
        w[k] = static_cast<float>(0.54 + 0.46 * std::cos(step * (k + 1 - c)));
}

// cos^2(pi (k+1-c) / N), the step pi / N rounded to a float first.
void FillHanning(std::vector<float> &w)
{
    const auto n = static_cast<std::int32_t>(w.size());
    const std::int32_t c = n / 2;
    const auto step = static_cast<double>(static_cast<float>(std::numbers::pi / n));
    for (std::int32_t k = 0; k < n; ++k) {
        const double x = std::cos(step * (k + 1 - c));
        w[k] = static_cast<float>(x * x);
    }
}

// Linear ramps over the outer tenth at each end; K = round(0.1 N), ties to even (the default
// rounding mode), so short tables (K <= 1) stay all ones.
void FillTrapezium(std::vector<float> &w)
{
    const auto n = static_cast<std::int32_t>(w.size());
    const auto k = static_cast<std::int32_t>(std::nearbyint(0.1 * n));
    for (std::int32_t j = 1; j <= k; ++j) {
        const auto value = static_cast<float>(static_cast<double>(j) / k);
        w[j - 1] = value;
        w[n - j] = value;
    }
}

// Triangle 2j/N from both ends towards the middle; odd N leaves (N+1)/N in the middle. With
// `squared` the coefficients are the squares of the triangle's.
void FillTriangle(std::vector<float> &w, bool squared)
{
    const auto n = static_cast<std::int32_t>(w.size());
    for (std::int32_t j = 1; n - j + 1 >= j; ++j) {
        const double x = 2.0 * j / n;
        const auto value = static_cast<float>(squared ? x * x : x);
        w[j - 1] = value;
        w[n - j] = value;
    }
}

} // namespace

bool TFFTWindow::Setup(std::uint8_t WindowType, std::int32_t N)
{
    Clear();
    windowType_ = WindowType;
    if (N < 0)
        return false;
    try {
        coefficients_.assign(static_cast<std::size_t>(N), 1.0f);
    } catch (const std::bad_alloc &) {
        Clear();
        return false;
    }
    switch (WindowType) {
    case wfHamming: FillHamming(coefficients_); break;
    case wfHanning: FillHanning(coefficients_); break;
    case wfTrapezium: FillTrapezium(coefficients_); break;
    case wfBartlett: FillTriangle(coefficients_, false); break;
    case wfWelch: FillTriangle(coefficients_, true); break;
    default: break; // rectangle and unknown codes: all ones
    }
    return true;
}

void TFFTWindow::Clear()
{
    coefficients_.clear();
    coefficients_.shrink_to_fit();
}

bool TFFTWindow::Apply(std::span<float> Values) const
{
    if (Values.size() < coefficients_.size())
        return false;
    if (windowType_ == wfRectangle)
        return true;
    // A float product is exact in double, so multiplying in float rounds the same way.
    const float *w = coefficients_.data();
    float *v = Values.data();
    const std::size_t n = coefficients_.size();
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(v + k, _mm_mul_ps(_mm_loadu_ps(v + k), _mm_loadu_ps(w + k)));
#endif
    for (; k < n; ++k)
        v[k] *= w[k];
    return true;
}
