// The engine against a literal, scalar transcription of the transform (twiddles computed on the
// fly, the textbook bit-reversal loop), bit for bit; plus analytic spectra and the engine's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fftplan.h"

namespace {

// The transform written out step by step, nothing precomputed, nothing grouped.
void ReferenceFFT(std::vector<float> &re, std::vector<float> &im)
{
    const auto n = static_cast<int>(re.size());
    const int h = n / 2;
    const float g = static_cast<float>(2.048 / n);
    for (int k = 0; k < h; ++k) {
        std::swap(re[k], re[k + h]);
        std::swap(im[k], im[k + h]);
    }
    int j = 0;
    for (int i = 1; i <= n - 1; ++i) {
        int m = n;
        do {
            m = m / 2;
        } while (!(m + j <= n - 1));
        j = (j % m) + m;
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (int s = 1; s < n; s *= 2) {
        for (int v = 1; v <= s; ++v) {
            const float sOverPi = static_cast<float>(static_cast<double>(s) / std::numbers::pi);
            const float theta = static_cast<float>(v - 1) / sOverPi;
            const double c = std::cos(static_cast<double>(theta));
            const double d = std::sin(static_cast<double>(theta));
            for (int p = v - 1; p < n; p += 2 * s) {
                const int q = p + s;
                const float tr = static_cast<float>(c * static_cast<double>(re[q]) -
                                                    d * static_cast<double>(im[q]));
                const float ti = static_cast<float>(c * static_cast<double>(im[q]) +
                                                    d * static_cast<double>(re[q]));
                re[q] = static_cast<float>(static_cast<double>(re[p]) - tr);
                im[q] = static_cast<float>(static_cast<double>(im[p]) - ti);
                re[p] = static_cast<float>(static_cast<double>(re[p]) + tr);
                im[p] = static_cast<float>(static_cast<double>(im[p]) + ti);
            }
        }
    }
    for (int k = 0; k < h; ++k) {
        const float a = re[k], b = re[k + h];
        re[k] = static_cast<float>(static_cast<double>(b) * g);
        re[k + h] = static_cast<float>(static_cast<double>(a) * g);
        const float c = im[k], d = im[k + h];
        im[k] = static_cast<float>(static_cast<double>(d) * g);
        im[k + h] = static_cast<float>(static_cast<double>(c) * g);
    }
}

std::vector<float> ReferenceHamming(int n)
{
    std::vector<float> w(n);
    const int c = n / 2;
    const float step = static_cast<float>(2 * std::numbers::pi / n);
    for (int k = 0; k < n; ++k)
        w[k] = static_cast<float>(0.54 + 0.46 * std::cos(static_cast<double>(step) * (k + 1 - c)));
    return w;
}

// The extraction's per-set path written out: load, segment 1, Hamming, transform, magnitudes of
// the upper half.
std::vector<float> ReferenceExtractionSpectrum(const std::vector<std::int16_t> &samples, float scale,
                                               float offset, int fftSize)
{
    const int window = static_cast<int>(samples.size());
    std::vector<float> re(fftSize, 0.0f), im(fftSize, 0.0f);
    const std::vector<float> w = ReferenceHamming(window);
    for (int i = 0; i < window; ++i) {
        const float mv = static_cast<float>((static_cast<double>(samples[i]) + offset) * scale);
        re[i] = static_cast<float>(static_cast<double>(mv) * w[i]);
    }
    ReferenceFFT(re, im);
    std::vector<float> out;
    for (int j = fftSize / 2 + 1; j <= fftSize; ++j) {
        const double p = static_cast<double>(re[j - 1]) * re[j - 1] +
                         static_cast<double>(im[j - 1]) * im[j - 1];
        out.push_back(static_cast<float>(std::sqrt(p)));
    }
    return out;
}

bool SameBits(const std::vector<float> &a, std::span<const float> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Random values over many binades with signed zeros sprinkled in, or (zerosOnly) nothing but signed
// zeros: their signs go through the trivial twiddles of the first stage, where a shortcut such as
// tr = Re[q] instead of 1*Re[q] - 0*Im[q] would flip them.
std::vector<float> RandomValues(std::mt19937 &rng, int n, bool zerosOnly = false)
{
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::uniform_int_distribution<int> kind(0, zerosOnly ? 1 : 9);
    std::vector<float> v(n);
    for (auto &x : v) {
        const int k = kind(rng);
        x = k == 0 ? 0.0f : k == 1 ? -0.0f : std::ldexp(mantissa(rng), exponent(rng));
    }
    return v;
}

TEST(NextPowerOfTwoTest, Table)
{
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {-5, 2}, {0, 2}, {1, 2}, {2, 2}, {3, 4}, {255, 256}, {256, 256}, {257, 512},
        {1000, 1024}, {16385, 32768}, {32768, 32768}, {32769, 32769}, {100000, 100000}};
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(NextPowerOfTwo(value), expected) << value;
}

TEST(ComplexFFTTest, FreeAndTabledTransformsMatchLiteralBitForBit)
{
    std::mt19937 rng(1234);
    for (int n = 2; n <= 8192; n *= 2) {
        for (int trial = 0; trial < 3; ++trial) {
            std::vector<float> re = RandomValues(rng, n, trial == 0);
            std::vector<float> im = RandomValues(rng, n, trial == 0);
            std::vector<float> expectRe = re, expectIm = im;
            ReferenceFFT(expectRe, expectIm);
            // The engine's tabled transform, on complex input the engine itself never feeds it.
            if (n >= 8) {
                std::vector<float> planRe = re, planIm = im;
                TFFTPlan plan(n);
                plan.Execute(planRe.data(), planIm.data());
                ASSERT_TRUE(SameBits(expectRe, planRe)) << "plan, N = " << n;
                ASSERT_TRUE(SameBits(expectIm, planIm)) << "plan, N = " << n;
            }
            ASSERT_TRUE(ComplexFFT(re, im, n));
            ASSERT_TRUE(SameBits(expectRe, re)) << "N = " << n;
            ASSERT_TRUE(SameBits(expectIm, im)) << "N = " << n;
        }
    }
}

TEST(ComplexFFTTest, RefusesBadSizes)
{
    std::vector<float> re(16, 1.0f), im(16, 2.0f);
    for (std::int32_t n : {-4, 0, 1, 3, 12, 32})
        EXPECT_FALSE(ComplexFFT(re, im, n)) << n;
    EXPECT_EQ(re, std::vector<float>(16, 1.0f));
    EXPECT_EQ(im, std::vector<float>(16, 2.0f));
}

// The engine's tabled, vectorised path against the literal transform, through the whole call
// sequence the extraction uses; the window length is varied so that zero padding is exercised.
TEST(TFFTClassTest, ExtractionPathMatchesLiteralBitForBit)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int n = 2; n <= 8192; n *= 2) {
        for (int window : {n, n / 2 + 1, std::max(1, n / 3)}) {
            std::vector<std::int16_t> samples(window);
            for (auto &s : samples)
                s = static_cast<std::int16_t>(sample(rng));
            const float scale = 0.0030517578f * (1.0f + static_cast<float>(window % 7) / 7);
            // Whole-window sets get a zero offset, as most files have; the others a fraction.
            const float offset = window == n ? 0.0f : -0.37f;

            TFFTClass fft;
            ASSERT_TRUE(fft.Setup(window, n, wfHamming, window, smLinear));
            ASSERT_EQ(fft.FFTSize(), n);
            std::vector<float> spectrum(n / 2);
            ASSERT_TRUE(fft.LoadSamples(samples, scale, offset));
            ASSERT_TRUE(fft.SelectSegment(1));
            fft.ApplyWindow();
            ASSERT_TRUE(fft.Spectrum(spectrum, n / 2 + 1, n));
            ASSERT_TRUE(SameBits(ReferenceExtractionSpectrum(samples, scale, offset, n), spectrum))
                << "N = " << n << ", window " << window;
        }
    }
}

// Every vector path this processor offers, forced one after the other: the tabled transform and
// the extraction's call sequence against the literal transform. The tests above run on the
// path chosen by default, the widest one.
TEST(TFFTClassTest, EveryVectorPathMatchesLiteralBitForBit)
{
    const std::vector<TFFTPath> paths = SupportedFFTPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(CurrentFFTPath(), paths.back());
    std::mt19937 rng(4321);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const TFFTPath path : paths) {
        ASSERT_TRUE(SetFFTPath(path));
        for (int n = 8; n <= 8192; n *= 2) {
            std::vector<float> re = RandomValues(rng, n, false);
            std::vector<float> im = RandomValues(rng, n, false);
            std::vector<float> expectRe = re, expectIm = im;
            ReferenceFFT(expectRe, expectIm);
            TFFTPlan plan(n);
            plan.Execute(re.data(), im.data());
            EXPECT_TRUE(SameBits(expectRe, re)) << "path " << int(path) << ", N = " << n;
            EXPECT_TRUE(SameBits(expectIm, im)) << "path " << int(path) << ", N = " << n;

            std::vector<std::int16_t> samples(static_cast<std::size_t>(n));
            for (auto &s : samples)
                s = static_cast<std::int16_t>(sample(rng));
            TFFTClass fft;
            ASSERT_TRUE(fft.Setup(n, n, wfHamming, n, smLinear));
            std::vector<float> spectrum(static_cast<std::size_t>(n / 2));
            ASSERT_TRUE(fft.LoadSamples(samples, 0.0030517578f, 0.0f));
            ASSERT_TRUE(fft.SelectSegment(1));
            fft.ApplyWindow();
            ASSERT_TRUE(fft.Spectrum(spectrum, n / 2 + 1, n));
            EXPECT_TRUE(SameBits(ReferenceExtractionSpectrum(samples, 0.0030517578f, 0.0f, n), spectrum))
                << "path " << int(path) << ", N = " << n;
        }
    }
    ASSERT_TRUE(SetFFTPath(paths.back()));
}

// KF_FFT_PATH names the default path where this processor has it; a name it does not know or a
// path the processor lacks leaves the widest.
TEST(TFFTClassTest, EnvironmentNamesTheDefaultPath)
{
    const std::vector<TFFTPath> paths = SupportedFFTPaths();
    const TFFTPath widest = paths.back();
    const auto supportedOrWidest = [&](TFFTPath path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end() ? path : widest;
    };
    const struct {
        const char *Name;
        TFFTPath Expected;
    } cases[] = {
        {"sse2", supportedOrWidest(TFFTPath::Sse2)},     {"avx2", supportedOrWidest(TFFTPath::Avx2)},
        {"avx512", supportedOrWidest(TFFTPath::Avx512)}, {"portable", supportedOrWidest(TFFTPath::Portable)},
        {"AVX2", widest},                                {"neon", widest},
        {"", widest},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(::setenv("KF_FFT_PATH", c.Name, 1), 0);
        EXPECT_EQ(DefaultFFTPath(), c.Expected) << '"' << c.Name << '"';
    }
    ASSERT_EQ(::unsetenv("KF_FFT_PATH"), 0);
    EXPECT_EQ(DefaultFFTPath(), widest);
}

// Segments zero-padded to twice their length or more: the first stages know the padding is +0
// and take its rotations from one computed in advance, on every path and for padding of a half,
// a quarter, an eighth and a sixteenth or less of the transform. The whole transform is compared.
// A negative scale turns zero samples into -0 inside the window, which must not pass for padding.
TEST(TFFTClassTest, ZeroPaddedSegmentsMatchLiteralBitForBit)
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> sample(-40, 40);
    const float scale = -0.0030517578f;
    for (const TFFTPath path : SupportedFFTPaths()) {
        ASSERT_TRUE(SetFFTPath(path));
        for (int n : {256, 1024, 4096}) {
            for (int window : {n / 2, n / 4 + 1, n / 4, n / 8, n / 16 + 1, n / 16, n / 64, 1}) {
                std::vector<std::int16_t> samples(static_cast<std::size_t>(window));
                for (auto &s : samples)
                    s = static_cast<std::int16_t>(sample(rng));
                TFFTClass fft;
                ASSERT_TRUE(fft.Setup(window, n, wfHamming, window, smLinear));
                ASSERT_EQ(fft.FFTSize(), n);
                std::vector<float> spectrum(static_cast<std::size_t>(n / 2));
                ASSERT_TRUE(fft.LoadSamples(samples, scale, 0.0f));
                ASSERT_TRUE(fft.SelectSegment(1));
                fft.ApplyWindow();
                ASSERT_TRUE(fft.Spectrum(spectrum, n / 2 + 1, n));

                std::vector<float> re(n, 0.0f), im(n, 0.0f);
                const std::vector<float> w = ReferenceHamming(window);
                for (int i = 0; i < window; ++i) {
                    const auto mv = static_cast<float>(static_cast<double>(samples[i]) * scale);
                    re[i] = static_cast<float>(static_cast<double>(mv) * w[i]);
                }
                ReferenceFFT(re, im);
                const std::string where = "path " + std::to_string(int(path)) + ", N = " + std::to_string(n) +
                                          ", window " + std::to_string(window);
                EXPECT_TRUE(SameBits(re, fft.Re())) << where;
                EXPECT_TRUE(SameBits(im, fft.Im())) << where;
                EXPECT_TRUE(SameBits(ReferenceExtractionSpectrum(samples, scale, 0.0f, n), spectrum)) << where;
            }
        }
    }
    ASSERT_TRUE(SetFFTPath(SupportedFFTPaths().back()));
}

// Every window type and both modes, through LoadFloats as the wave diagram calls it; the whole
// transform buffer is compared, not only the magnitudes.
TEST(TFFTClassTest, DisplayPathMatchesLiteralBitForBit)
{
    std::mt19937 rng(7);
    for (int n : {4, 8, 32, 512, 4096}) {
        for (std::uint8_t type = 0; type <= 6; ++type) {
            for (TSpectrumMode mode : {smLinear, smDecibel}) {
                const int range = n - n / 4;
                const std::vector<float> values = RandomValues(rng, range);
                TFFTClass fft;
                ASSERT_TRUE(fft.Setup(range, n, type, range, mode));
                ASSERT_TRUE(fft.LoadFloats(values));
                ASSERT_TRUE(fft.SelectSegment(1));
                fft.ApplyWindow();
                std::vector<float> spectrum(n / 2);
                ASSERT_TRUE(fft.Spectrum(spectrum, n / 2 + 1, n));

                std::vector<float> re(n, 0.0f), im(n, 0.0f);
                const auto w = fft.Window()->Coefficients();
                for (int i = 0; i < range; ++i)
                    re[i] = type == wfRectangle ? values[i] : values[i] * w[i];
                ReferenceFFT(re, im);
                ASSERT_TRUE(SameBits(re, fft.Re()));
                ASSERT_TRUE(SameBits(im, fft.Im()));
                std::vector<float> expected;
                for (int j = n / 2; j < n; ++j) {
                    const double p = static_cast<double>(re[j]) * re[j] +
                                     static_cast<double>(im[j]) * im[j];
                    expected.push_back(static_cast<float>(
                        mode == smLinear ? std::sqrt(p)
                                         : 10 * std::log10(std::max(p, double{1e-20f}))));
                }
                ASSERT_TRUE(SameBits(expected, spectrum))
                    << "N = " << n << ", type " << int(type) << ", mode " << int(mode);
            }
        }
    }
}

// Runs the display call sequence on `values` with a rectangular window and returns bins 0..N/2-1.
std::vector<float> RectangleSpectrum(const std::vector<float> &values, TSpectrumMode mode)
{
    const auto n = static_cast<std::int32_t>(values.size());
    TFFTClass fft;
    EXPECT_TRUE(fft.Setup(n, n, wfRectangle, n, mode));
    EXPECT_TRUE(fft.LoadFloats(values));
    EXPECT_TRUE(fft.SelectSegment(1));
    fft.ApplyWindow();
    std::vector<float> spectrum(n / 2);
    EXPECT_TRUE(fft.Spectrum(spectrum, n / 2 + 1, n));
    return spectrum;
}

TEST(TFFTClassTest, AnalyticSpectra)
{
    // A unit impulse at sample 0 has a flat spectrum of 2.048 / N.
    std::vector<float> impulse(16, 0.0f);
    impulse[0] = 1.0f;
    for (float m : RectangleSpectrum(impulse, smLinear))
        EXPECT_NEAR(m, 0.128f, 1e-7f);

    // A 1 mV sine exactly on bin 3 of 64 points peaks at 1.024 there and leaves the rest empty.
    std::vector<float> sine(64);
    for (int i = 0; i < 64; ++i)
        sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 3 * i / 64));
    const std::vector<float> sineSpectrum = RectangleSpectrum(sine, smLinear);
    for (int k = 0; k < 32; ++k)
        EXPECT_NEAR(sineSpectrum[k], k == 3 ? 1.024f : 0.0f, 2e-6f) << "bin " << k;

    // A constant lands entirely in bin 0: 2.048 times its value.
    const std::vector<float> dc = RectangleSpectrum(std::vector<float>(32, 0.5f), smLinear);
    EXPECT_NEAR(dc[0], 1.024f, 1e-6f);
    for (int k = 1; k < 16; ++k)
        EXPECT_NEAR(dc[k], 0.0f, 1e-6f) << "bin " << k;

    // Silence: 0 in the linear spectrum, the -200 dB floor in the decibel spectrum.
    for (float m : RectangleSpectrum(std::vector<float>(64, 0.0f), smLinear))
        EXPECT_EQ(m, 0.0f);
    for (float m : RectangleSpectrum(std::vector<float>(64, 0.0f), smDecibel))
        EXPECT_NEAR(m, -200.0f, 1e-4f);
}

TEST(TFFTClassTest, SetupSizesAndReconfiguration)
{
    TFFTClass fft;
    EXPECT_EQ(fft.FFTSize(), 0);
    EXPECT_EQ(fft.Window(), nullptr);

    ASSERT_TRUE(fft.Setup(1000, 256, wfHamming, 1000, smLinear));
    EXPECT_EQ(fft.FFTSize(), 1024);
    EXPECT_EQ(fft.InputCount(), 1000);
    EXPECT_EQ(fft.SegmentStep(), 500);
    EXPECT_EQ(fft.InputBytes(), 4000);
    EXPECT_EQ(fft.FFTBytes(), 4096);
    EXPECT_EQ(fft.Re().size(), 1024u);
    ASSERT_NE(fft.Window(), nullptr);
    EXPECT_EQ(fft.Window()->Length(), 1000);
    EXPECT_EQ(fft.Window()->WindowType(), wfHamming);

    // A second Setup replaces everything; a window of 300 with 256 requested needs 512.
    ASSERT_TRUE(fft.Setup(300, 256, wfWelch, 300, smDecibel));
    EXPECT_EQ(fft.FFTSize(), 512);
    EXPECT_EQ(fft.SpectrumMode(), smDecibel);
    EXPECT_EQ(fft.Window()->WindowType(), wfWelch);
    EXPECT_EQ(fft.Input().size(), 300u);

    // Without buffers nothing reads or writes them.
    fft.FreeBuffers();
    EXPECT_EQ(fft.FFTBytes(), 0);
    EXPECT_EQ(fft.InputBytes(), 0);
    std::vector<float> afterFree(256);
    EXPECT_FALSE(fft.SelectSegment(1));
    fft.ApplyWindow();
    EXPECT_FALSE(fft.Spectrum(afterFree, 257, 512));

    // Sizes that would need unchecked arithmetic or a non-power-of-two transform are refused, and
    // the engine is left empty rather than half configured.
    struct Bad {
        std::int32_t input, fft, window;
    };
    for (const Bad &bad : {Bad{-1, 256, 256}, Bad{256, 256, -1}, Bad{256, 32769, 256},
                           Bad{40000, 256, 40000}, Bad{std::numeric_limits<std::int32_t>::max(), 256, 256}}) {
        EXPECT_FALSE(fft.Setup(bad.input, bad.fft, wfHamming, bad.window, smLinear));
        EXPECT_EQ(fft.FFTSize(), 0);
        EXPECT_EQ(fft.Window(), nullptr);
        EXPECT_TRUE(fft.Re().empty());
        std::vector<float> dest(16);
        EXPECT_FALSE(fft.SelectSegment(1));
        EXPECT_FALSE(fft.Spectrum(dest, 1, 2));
    }
}

TEST(TFFTClassTest, LoadSamplesRoundsOnceAfterSumAndProduct)
{
    // 1 + 2^-24 (1 + 2^-16) is not a float: summing in float first would round up to 1 + 2^-23,
    // and times 1.5 that would tie up to 1.5 + 2^-22 instead of 1.5 + 2^-23.
    const float offset = std::ldexp(1.0f + std::ldexp(1.0f, -16), -24);
    const std::vector<std::int16_t> samples = {1, -32768, 32767, 0, 5, 6, 7, 8, 9};
    TFFTClass fft;
    ASSERT_TRUE(fft.Setup(9, 16, wfRectangle, 9, smLinear));
    ASSERT_TRUE(fft.LoadSamples(samples, 1.5f, offset));
    EXPECT_EQ(fft.Input()[0], 1.5f + std::ldexp(1.0f, -23));
    for (std::size_t i = 1; i < samples.size(); ++i)
        EXPECT_EQ(fft.Input()[i], static_cast<float>((samples[i] + double{offset}) * 1.5)) << i;

    // Offsets on a coarse grid take a single-precision shortcut, others the double path: both
    // must give the once-rounded result for every sample value and awkward factors, on every
    // vector path.
    std::vector<std::int16_t> all;
    for (int v = -32768; v <= 32767; v += 7)
        all.push_back(static_cast<std::int16_t>(v));
    all.push_back(32767);
    for (const TFFTPath path : SupportedFFTPaths()) {
        ASSERT_TRUE(SetFFTPath(path));
        TFFTClass wide;
        ASSERT_TRUE(wide.Setup(static_cast<std::int32_t>(all.size()), 256, wfRectangle, 256, smLinear));
        for (const float factor : {0.0030517578f, 1.1f, 3.0e-39f, 1.0e34f, -7.77e-3f}) {
            for (const float shift : {0.0f, -0.0f, 0.5f, -3.0f, 1.0f / 128, 65536.0f, 65536.5f, 0.1f,
                                      1.0f / 256, -12345.678f}) {
                ASSERT_TRUE(wide.LoadSamples(all, factor, shift));
                std::vector<float> expected;
                for (std::int16_t v : all)
                    expected.push_back(static_cast<float>((v + double{shift}) * factor));
                ASSERT_TRUE(SameBits(expected, wide.Input()))
                    << "path " << int(path) << ", factor " << factor << ", offset " << shift;
            }
        }
    }
    ASSERT_TRUE(SetFFTPath(SupportedFFTPaths().back()));

    // Too few samples or values: refused, the input stays as it was.
    EXPECT_FALSE(fft.LoadSamples(std::span(samples).first(8), 2.0f, 0.0f));
    EXPECT_FALSE(fft.LoadFloats(std::vector<float>(8, 3.0f)));
    EXPECT_EQ(fft.Input()[0], 1.5f + std::ldexp(1.0f, -23));
}

TEST(TFFTClassTest, SegmentsAndSpectrumRanges)
{
    TFFTClass fft;
    // Window 4, hop 2: segment K starts at (K-1) * 2; the rest of the transform is zero padding.
    ASSERT_TRUE(fft.Setup(10, 8, wfRectangle, 4, smLinear));
    std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(fft.LoadFloats(values));
    ASSERT_TRUE(fft.SelectSegment(4));
    EXPECT_EQ(std::vector<float>(fft.Re().begin(), fft.Re().end()),
              (std::vector<float>{7, 8, 9, 10, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<float>(fft.Im().begin(), fft.Im().end()), std::vector<float>(8, 0.0f));

    // Segment 5 would read past the input, segment 0 before it.
    EXPECT_FALSE(fft.SelectSegment(5));
    EXPECT_FALSE(fft.SelectSegment(0));
    EXPECT_EQ(fft.Re()[0], 7.0f);

    // Any sub-range of 1..FFTSize can be taken; Dest must hold it.
    std::vector<float> dest(8, -1.0f);
    EXPECT_FALSE(fft.Spectrum(dest, 0, 4));
    EXPECT_FALSE(fft.Spectrum(dest, 5, 9));
    EXPECT_FALSE(fft.Spectrum(dest, 3, 2));
    EXPECT_FALSE(fft.Spectrum(std::span(dest).first(3), 5, 8));
    EXPECT_EQ(dest, std::vector<float>(8, -1.0f));
    ASSERT_TRUE(fft.Spectrum(dest, 1, 8));
    // Bin 0 (index 5) of {7, 8, 9, 10}: 2.048 / 8 * 34.
    EXPECT_NEAR(dest[4], 8.704f, 1e-5f);
}

// The per-set call sequence that SpectrumOfSamples stands for.
std::vector<float> SequenceSpectrum(TFFTClass &fft, const std::vector<std::int16_t> &samples, float factor,
                                    float offset)
{
    const std::int32_t n = fft.FFTSize();
    std::vector<float> out(static_cast<std::size_t>(n / 2));
    EXPECT_TRUE(fft.LoadSamples(samples, factor, offset));
    EXPECT_TRUE(fft.SelectSegment(1));
    fft.ApplyWindow();
    EXPECT_TRUE(fft.Spectrum(out, n / 2 + 1, n));
    return out;
}

std::vector<float> FusedSpectrum(TFFTClass &fft, const std::vector<std::int16_t> &samples, float factor,
                                 float offset)
{
    std::vector<float> out(static_cast<std::size_t>(fft.FFTSize() / 2));
    EXPECT_TRUE(fft.SpectrumOfSamples(samples, factor, offset, out));
    return out;
}

// Both extremes, zeros (a negative factor makes -0 of them, inside the window) and the rest at
// random over the whole 16-bit range.
std::vector<std::int16_t> RandomSamples(std::mt19937 &rng, int n)
{
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<std::int16_t> v(static_cast<std::size_t>(n));
    for (auto &x : v)
        x = static_cast<std::int16_t>(sample(rng));
    const std::int16_t marks[] = {-32768, 32767, 0, -32768, 32767};
    for (int i = 0; i < n && i < 5; ++i)
        v[static_cast<std::size_t>(n - 1 - i)] = marks[i];
    v[0] = 32767;
    return v;
}

// The fused call against the call sequence on an engine of its own, for two sets a and b: on a
// fresh engine, then with the sequence run in between (the transform left in Re and Im, so that
// stale padding or a read of Im would show), then the sequence again after the fused call.
void ExpectFusedMatchesSequence(std::mt19937 &rng, int window, int n, std::uint8_t type, TSpectrumMode mode,
                                float factor, float offset, const std::string &label)
{
    const std::vector<std::int16_t> a = RandomSamples(rng, window), b = RandomSamples(rng, window);
    TFFTClass sequence, fused;
    ASSERT_TRUE(sequence.Setup(window, n, type, window, mode));
    ASSERT_TRUE(fused.Setup(window, n, type, window, mode));
    ASSERT_EQ(fused.FFTSize(), n);
    const std::vector<float> expectA = SequenceSpectrum(sequence, a, factor, offset);
    const std::vector<float> expectB = SequenceSpectrum(sequence, b, factor, offset);
    EXPECT_TRUE(SameBits(expectA, FusedSpectrum(fused, a, factor, offset))) << label << ", fresh";
    EXPECT_TRUE(SameBits(expectB, FusedSpectrum(fused, b, factor, offset))) << label << ", second";
    EXPECT_TRUE(SameBits(expectA, SequenceSpectrum(fused, a, factor, offset))) << label << ", sequence after";
    EXPECT_TRUE(SameBits(expectB, FusedSpectrum(fused, b, factor, offset))) << label << ", after sequence";
    EXPECT_TRUE(SameBits(expectA, SequenceSpectrum(fused, a, factor, offset))) << label << ", sequence again";
}

// Every vector path, windows from a single sample to 32768, zero-padded to every degree the
// first stages tell apart and unpadded, transforms below the tabled sizes, and the offsets of
// both conversions (0.5 is exact in float when summed, 0.1 is not).
TEST(TFFTClassTest, SpectrumOfSamplesMatchesCallSequenceBitForBit)
{
    struct Size {
        int window, n;
    };
    std::vector<Size> sizes = {{1, 2},     {2, 2},     {3, 4},      {4, 4},     {5, 8},    {9, 16},
                               {100, 128}, {256, 512}, {200, 1024}, {60, 1024}, {1000, 1024}};
    for (int n = 8; n <= 32768; n *= 2)
        sizes.push_back({n, n});
    std::mt19937 rng(515);
    for (const TFFTPath path : SupportedFFTPaths()) {
        ASSERT_TRUE(SetFFTPath(path));
        for (const Size &size : sizes)
            for (const float factor : {0.00731f, -0.0030517578f})
                for (const float offset : {0.5f, 0.1f})
                    ExpectFusedMatchesSequence(rng, size.window, size.n, wfHamming, smLinear, factor, offset,
                                               "path " + std::to_string(int(path)) + ", window " +
                                                   std::to_string(size.window) + ", N " + std::to_string(size.n) +
                                                   ", factor " + std::to_string(factor) + ", offset " +
                                                   std::to_string(offset));
    }
    ASSERT_TRUE(SetFFTPath(SupportedFFTPaths().back()));
}

// The other windows (a rectangle multiplies nothing, an unknown code multiplies by ones) and the
// decibel mode, which takes the whole transform.
TEST(TFFTClassTest, SpectrumOfSamplesTakesEveryWindowAndMode)
{
    std::mt19937 rng(616);
    for (const std::uint8_t type : {std::uint8_t{wfRectangle}, std::uint8_t{wfHanning}, std::uint8_t{7}})
        for (const TSpectrumMode mode : {smLinear, smDecibel})
            for (const auto &[window, n] : {std::pair{3, 4}, std::pair{100, 128}, std::pair{600, 1024}})
                ExpectFusedMatchesSequence(rng, window, n, type, mode, 0.00731f, 0.1f,
                                           "type " + std::to_string(int(type)) + ", mode " +
                                               std::to_string(int(mode)) + ", N " + std::to_string(n));
}

// A sample that overflows to infinity makes the imaginary parts after the first stage NaN
// (0 * inf) instead of +0, which the first stages otherwise count on for real input: the whole
// transform and both spectra must still match the literal one, NaNs and infinities included. At
// N/4 the infinity is rotated at half-span 2, where taking its imaginary part for +0 would leave
// infinities where NaNs belong, down to the magnitudes.
TEST(TFFTClassTest, InfiniteSamplesMatchLiteralBitForBit)
{
    const float factor = 2e34f; // 32767 * factor overflows, 50 * factor does not
    std::mt19937 rng(717);
    std::uniform_int_distribution<int> small(-50, 50);
    for (const TFFTPath path : SupportedFFTPaths()) {
        ASSERT_TRUE(SetFFTPath(path));
        for (const int n : {256, 1024}) {
            for (const int window : {n, n / 2 + 1, n / 2}) {
                for (const int big : {n / 4, window / 3}) {
                    std::vector<std::int16_t> samples(static_cast<std::size_t>(window));
                    for (auto &x : samples)
                        x = static_cast<std::int16_t>(small(rng));
                    samples[static_cast<std::size_t>(big)] = 32767;
                    TFFTClass fft;
                    ASSERT_TRUE(fft.Setup(window, n, wfHamming, window, smLinear));
                    const std::string where = "path " + std::to_string(int(path)) + ", N = " + std::to_string(n) +
                                              ", window " + std::to_string(window) + ", at " + std::to_string(big);
                    const std::vector<float> expect = ReferenceExtractionSpectrum(samples, factor, 0.0f, n);
                    EXPECT_TRUE(SameBits(expect, FusedSpectrum(fft, samples, factor, 0.0f))) << where;
                    EXPECT_TRUE(SameBits(expect, SequenceSpectrum(fft, samples, factor, 0.0f))) << where;

                    std::vector<float> re(n, 0.0f), im(n, 0.0f);
                    const std::vector<float> w = ReferenceHamming(window);
                    for (int i = 0; i < window; ++i) {
                        const auto mv = static_cast<float>(static_cast<double>(samples[i]) * factor);
                        re[i] = static_cast<float>(static_cast<double>(mv) * w[i]);
                    }
                    ReferenceFFT(re, im);
                    EXPECT_TRUE(SameBits(re, fft.Re())) << where;
                    EXPECT_TRUE(SameBits(im, fft.Im())) << where;
                }
            }
        }
    }
    ASSERT_TRUE(SetFFTPath(SupportedFFTPaths().back()));
}

TEST(TFFTClassTest, SpectrumOfSamplesRefusesWhatDoesNotFit)
{
    const std::vector<std::int16_t> samples(10, 100);
    std::vector<float> dest(8, -1.0f);
    TFFTClass fft;
    EXPECT_FALSE(fft.SpectrumOfSamples(samples, 1.0f, 0.0f, dest));
    // Input for 20 samples, a window of 10: the window's samples are all it needs.
    ASSERT_TRUE(fft.Setup(20, 16, wfHamming, 10, smLinear));
    EXPECT_FALSE(fft.SpectrumOfSamples(std::span(samples).first(9), 1.0f, 0.0f, dest));
    EXPECT_FALSE(fft.SpectrumOfSamples(samples, 1.0f, 0.0f, std::span(dest).first(7)));
    EXPECT_EQ(dest, std::vector<float>(8, -1.0f));
    EXPECT_TRUE(fft.SpectrumOfSamples(samples, 1.0f, 0.0f, dest));
    EXPECT_GT(dest[0], 0.0f);
    fft.FreeBuffers();
    EXPECT_FALSE(fft.SpectrumOfSamples(samples, 1.0f, 0.0f, dest));
}

} // namespace
