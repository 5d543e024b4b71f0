#pragma once
// Window functions of the spectrum engine: a table of N coefficients per window type, multiplied
// into a block of samples before the transform.
//
// Every coefficient is computed in double precision and rounded once to a 32-bit float when it is
// stored, so a table is reproducible bit for bit; see fftwindow.cpp for the exact expressions.
// No shared state: each object is used by one thread at a time.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Window type codes, stored as one byte in settings. Codes above wfWelch are accepted everywhere
// and behave like a rectangle whose coefficients are really multiplied (all ones).
enum TWindowFunction : std::uint8_t {
    wfRectangle = 0,
    wfHamming = 1,
    wfHanning = 2,
    wfTrapezium = 3,
    wfBartlett = 4,
    wfWelch = 5,
};

// Display names indexed by code, in code order (the window-function list of the display settings).
inline constexpr std::array<std::string_view, 6> WindowFunctionNames = {
    "Rectangle", "Hamming", "Hanning", "Trapezium", "Bartlett", "Welch"};

class TFFTWindow {
public:
    TFFTWindow() = default;
    ~TFFTWindow() { Clear(); }
    TFFTWindow(const TFFTWindow &) = delete;
    TFFTWindow &operator=(const TFFTWindow &) = delete;
    TFFTWindow(TFFTWindow &&) noexcept = default;
    TFFTWindow &operator=(TFFTWindow &&) noexcept = default;

    // Releases any previous table, stores the type and fills a table of N coefficients with the
    // generator of the type (codes above 5 get all ones, as code 0 does). N = 0 holds no table and
    // succeeds. Returns false, holding no table (Length and ByteSize 0), when N is negative or the
    // table cannot be allocated; the type is stored in either case.
    bool Setup(std::uint8_t WindowType, std::int32_t N);
    // Releases the table; Length and ByteSize become 0, the type stays.
    void Clear();
    // Multiplies Values[k] by Coefficients[k] for k = 0 .. Length-1, each product rounded to a
    // float. For wfRectangle nothing is touched. Returns false, changing nothing, when Values holds
    // fewer than Length values.
    bool Apply(std::span<float> Values) const;

    std::uint8_t WindowType() const { return windowType_; }
    // Number of coefficients held; always the size of Coefficients().
    std::int32_t Length() const { return static_cast<std::int32_t>(coefficients_.size()); }
    std::span<const float> Coefficients() const { return coefficients_; }
    // 4 * Length; 0 when no table is held.
    std::int32_t ByteSize() const { return 4 * Length(); }

private:
    std::uint8_t windowType_ = wfRectangle;
    std::vector<float> coefficients_;
};
