/*
 * Checks the window tables against hand-computed values and then their use on sample data. The
 * table tests build a fresh window for each type and length and compare a copy of its
 * coefficients, short tables in full and long ones at peak and foot. The last test instead drives
 * one window through successive setups, so its checks depend on their order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/fftwindow.h"

namespace {

// Returns a copy because the window ends with the call. EXPECT is used since ASSERT cannot stand
// in a function that returns a value.
std::vector<float> Table(std::uint8_t type, std::int32_t n)
{
    TFFTWindow window;
    EXPECT_TRUE(window.Setup(type, n));
    return {window.Coefficients().begin(), window.Coefficients().end()};
}

std::vector<float> Ones(int n) { return std::vector<float>(n, 1.0f); }

TEST(TFFTWindowTest, GeneratorValues)
{
    struct Case {
        std::uint8_t type;
        std::int32_t n;
        std::vector<float> expected;
    };
    // 0.1 * 25 = 2.5 rounds to even: K = 2, so the ramp is 1/2, 2/2 and only the end values differ
    // from 1.
    std::vector<float> trapezium25 = Ones(25);
    trapezium25.front() = trapezium25.back() = 0.5f;
    // 0.1 * 35 = 3.5 rounds to even: K = 4.
    std::vector<float> trapezium35 = Ones(35);
    for (int j = 1; j <= 4; ++j)
        trapezium35[j - 1] = trapezium35[35 - j] = j / 4.0f;
    // With odd N the Hamming peak sits at 5 / 2 - 1 = 1, which makes the table lopsided.
    // Bartlett's middle value exceeds 1 there (2 * 3 / 5 = 1.2), and Welch is its square, 1.44.
    const Case cases[] = {
        {wfRectangle, 3, Ones(3)},
        {7, 3, Ones(3)}, // unknown codes behave like a rectangle
        {wfHamming, 4, {0.54f, 1.0f, 0.54f, 0.08f}},
        {wfHamming, 5, {0.6821478f, 1.0f, 0.6821478f, 0.1678522f, 0.1678522f}},
        {wfHanning, 4, {0.5f, 1.0f, 0.5f, 0.0f}},
        {wfTrapezium, 14, Ones(14)},
        {wfTrapezium, 25, trapezium25},
        {wfTrapezium, 35, trapezium35},
        {wfBartlett, 4, {0.5f, 1.0f, 1.0f, 0.5f}},
        {wfBartlett, 5, {0.4f, 0.8f, 1.2f, 0.8f, 0.4f}},
        {wfWelch, 5, {0.16f, 0.64f, 1.44f, 0.64f, 0.16f}},
        {wfBartlett, 1, {2.0f}},
    };
    for (const Case &c : cases) {
        const std::vector<float> table = Table(c.type, c.n);
        // Stops here on a size mismatch, as the loop below would index past the shorter vector.
        ASSERT_EQ(table.size(), c.expected.size()) << "type " << int(c.type) << ", N " << c.n;
        for (std::size_t k = 0; k < table.size(); ++k)
            EXPECT_NEAR(table[k], c.expected[k], 2e-7f)
                << "type " << int(c.type) << ", N " << c.n << ", k " << k;
    }
}

TEST(TFFTWindowTest, LongTablesPeakWhereTheExtractionExpects)
{
    // For even N the Hamming and Hanning peaks sit at N/2 - 1 and the last value is the foot.
    for (std::int32_t n : {256, 1024, 4096}) {
        const std::vector<float> hamming = Table(wfHamming, n);
        EXPECT_FLOAT_EQ(hamming[n / 2 - 1], 1.0f);
        EXPECT_NEAR(hamming[n - 1], 0.08f, 1e-7f);
        const std::vector<float> hanning = Table(wfHanning, n);
        EXPECT_FLOAT_EQ(hanning[n / 2 - 1], 1.0f);
        // An absolute tolerance is needed: EXPECT_FLOAT_EQ allows only 4 ULPs, next to nothing
        // around zero.
        EXPECT_NEAR(hanning[n - 1], 0.0f, 1e-7f);
    }
}

TEST(TFFTWindowTest, ApplyClearAndBadSizes)
{
    TFFTWindow window;
    // The rectangle does not multiply at all: a NaN stays the very same NaN pattern.
    ASSERT_TRUE(window.Setup(wfRectangle, 3));
    std::vector<float> values = {2.0f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
    ASSERT_TRUE(window.Apply(values));
    EXPECT_EQ(values[0], 2.0f);
    // -0.0f == 0.0f holds, so only the sign bit shows that the zero kept its sign.
    EXPECT_TRUE(std::signbit(values[1]));
    EXPECT_TRUE(std::isnan(values[2]));

    ASSERT_TRUE(window.Setup(wfBartlett, 4));
    EXPECT_EQ(window.Length(), 4);
    EXPECT_EQ(window.ByteSize(), 16);
    // Values past the table length stay as they are, hence the 9.
    std::vector<float> longer = {2, 2, 2, 2, 9};
    ASSERT_TRUE(window.Apply(longer));
    EXPECT_EQ(longer, (std::vector<float>{1, 2, 2, 1, 9}));
    // Too few values are refused before any is scaled.
    std::vector<float> shorter = {2, 2, 2};
    EXPECT_FALSE(window.Apply(shorter));
    EXPECT_EQ(shorter, (std::vector<float>{2, 2, 2}));

    window.Clear();
    EXPECT_EQ(window.Length(), 0);
    EXPECT_EQ(window.ByteSize(), 0);
    EXPECT_TRUE(window.Coefficients().empty());
    // The same three values now pass, since an empty table needs none.
    EXPECT_TRUE(window.Apply(shorter));
    EXPECT_EQ(shorter, (std::vector<float>{2, 2, 2}));

    EXPECT_TRUE(window.Setup(wfHamming, 0));
    EXPECT_EQ(window.Length(), 0);
    EXPECT_FALSE(window.Setup(wfHamming, -1));
    EXPECT_EQ(window.ByteSize(), 0);
    EXPECT_EQ(window.WindowType(), wfHamming);
}

} // namespace
