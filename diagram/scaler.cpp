/*
 * Maps axis values to pixels and back, and chooses where labels and ticks go, for linear and
 * logarithmic axes. SetScaleRange stores the ordered range and calls the subclass's Calculate,
 * which derives the factors used by both conversions. MakeLabels then asks OnTick for positions
 * and offers each label to Labels; on a linear axis a refusal restarts the pass with fewer
 * intervals. GetTick reads the results, so on a linear axis MakeLabels must run after a range
 * change. Calculations use doubles and are rounded to float when stored.
 */
#include "diagram/scaler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// Shared by all scalers. Relaxed access is enough because the limit is a lone number that orders
// no other data.
std::atomic<int32_t> GPixelLimit{2147483647};

// A label loop ends after this many labels whatever the numbers say; real axes hold a few dozen.
constexpr int MaxLabelsPerPass = 1000;

float StoreF32(double V) { return static_cast<float>(V); }

// log10 rounded to a 32-bit float, as the step rules take it.
double Log10F32(double X) { return static_cast<double>(StoreF32(std::log10(X))); }

// Round to nearest, ties to even, as an int32; false when it does not fit (a floating-point fault).
bool RoundToInt(double V, int32_t &Result)
{
    const double r = std::nearbyint(V);
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
        return false;
    Result = static_cast<int32_t>(r);
    return true;
}

const double TimeSteps[] = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 1800, 3600};
// Runs parallel to TimeSteps, so both tables need the same length: a major step of 300 has minor
// steps of 60.
const double MinorTimeSteps[] = {1, 1, 1, 2, 10, 10, 30, 30, 60, 120, 240, 600, 600};

} // namespace

int32_t PixelLimit() { return GPixelLimit.load(std::memory_order_relaxed); }

// A limit of at least 1 keeps -limit below limit, as std::clamp requires.
void SetPixelLimit(int32_t Limit) { GPixelLimit.store(std::max<int32_t>(Limit, 1), std::memory_order_relaxed); }

int32_t RoundPixel(double Pixel)
{
    // NaN would pass through the clamp, and converting it to an integer is undefined. Clamping
    // before the cast avoids the same problem for huge values.
    if (std::isnan(Pixel))
        return 0;
    const double limit = PixelLimit();
    return static_cast<int32_t>(std::nearbyint(std::clamp(Pixel, -limit, limit)));
}

// Splits X into a power of ten and a factor, then replaces the factor by 1, 2, 5 or 10. Rounded
// picks a near value, otherwise small factors go up: 120 gives 100 when rounded and 200 when not.
// X must be positive.
double NiceNumber(bool Rounded, double X)
{
    // The float rounding lifts a logarithm such as 2.99999999 to 3, so a round number does not
    // slip into the decade below.
    const double l = Log10F32(X);
    // Truncation goes towards zero, so negative logarithms need the offset: 0.04 has -1.398, which
    // becomes -2, and the factor is 4.
    const double e = l > 0 ? std::trunc(l) : std::trunc(l - 0.9);
    const double power = std::pow(10.0, e);
    const double f = std::fabs(X / power);
    double n;
    if (Rounded)
        n = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
    else
        n = f <= 1 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
    return n * power;
}

// The largest power of ten not above X: 250 gives 100 and 0.05 gives 0.01. The offset is just
// under 1 so that an exact 0.1 keeps its own decade.
double DecadeBelow(double X)
{
    const double l = Log10F32(X);
    return std::pow(10.0, l > 0 ? std::trunc(l) : std::trunc(l - 0.99999));
}

double FloorToStep(double V, double S)
{
    if (S == 0)
        return V;
    // A thousandth of a step is tolerated: 29.999 with step 10 counts as 30, so the result can lie
    // slightly above V.
    if (V >= 0)
        return std::trunc((V + 0.001 * S) / S) * S;
    // For negatives the offset pushes truncation downwards: -25 with step 10 gives -30, while -20
    // stays -20.
    return std::trunc(V / S - 0.99999) * S;
}

// Mirror image of FloorToStep: 21 with step 10 gives 30, -25 gives -20, and the small tolerance
// applies on the negative side.
double CeilToStep(double V, double S)
{
    if (S == 0)
        return V;
    if (V >= 0) {
        const double r = std::trunc(V / S) * S;
        return r < V ? r + S : r;
    }
    return std::trunc((V - 0.001 * S) / S) * S;
}

// Takes the largest table step not above X, and 1 for anything smaller. From 3600 on it rounds in
// multiples of 3600: 9000 gives 7200.
double NiceTimeStep(double X)
{
    if (X >= 3600)
        return NiceNumber(true, X / 3600) * 3600;
    double step = 1;
    for (double t : TimeSteps)
        if (t <= X)
            step = t;
    return step;
}

double MinorTimeStep(double X)
{
    if (X > 3600)
        return DecadeBelow(X / 3600) * 3600;
    for (size_t i = 0; i < std::size(TimeSteps); ++i)
        if (X <= TimeSteps[i])
            return MinorTimeSteps[i];
    // Reached only for NaN, since every other X up to 3600 matches a table entry.
    return MinorTimeSteps[std::size(MinorTimeSteps) - 1];
}

// Rounds the range to a nice size, divides it by Intervals - 1 and rounds again. For 0 to 100 and
// 6 intervals: 100 / 5 = 20, so labels run from 0 to 100 in steps of 20.
TStepChoice ChooseStep(int Intervals, float ValueMin, float ValueMax, bool TimeMode, bool IntegerMode)
{
    TStepChoice c;
    const double range = static_cast<double>(ValueMax) - ValueMin;
    // A range too small to divide, or two intervals or fewer, gets the whole range as its single
    // step.
    if (!std::isfinite(range) || std::fabs(range) < 1e-20 || Intervals <= 2) {
        c.Step = std::isfinite(range) ? StoreF32(range) : 0;
        c.First = ValueMin;
        c.Last = ValueMax;
        return c;
    }
    const double r = TimeMode ? NiceTimeStep(range) : NiceNumber(false, range);
    const double wanted = r / (Intervals - 1);
    c.Step = StoreF32(TimeMode ? NiceTimeStep(wanted) : NiceNumber(true, wanted));
    if (IntegerMode && c.Step < 1)
        c.Step = 1;
    const double n = std::trunc((std::fabs(range) + 0.001 * c.Step) / c.Step);
    c.First = StoreF32(CeilToStep(ValueMin, c.Step));
    c.Last = StoreF32(FloorToStep(ValueMax, c.Step));
    // The real count n may differ from the request by half: 6 intervals accept 3 to 9. Integer
    // axes also accept one interval, because their step cannot go below 1.
    c.Acceptable = (Intervals * 0.5 <= n && n <= Intervals * 1.5) || (IntegerMode && n == 1);
    return c;
}

void TScaler::SetScaleRange(int32_t PixelA, int32_t PixelB, float ValueA, float ValueB, bool Reverse)
{
    SetScaleRange(static_cast<float>(PixelA), static_cast<float>(PixelB), ValueA, ValueB, Reverse);
}

void TScaler::SetScaleRange(float PixelA, float PixelB, float ValueA, float ValueB, bool Reverse)
{
    PixelMax = std::max(PixelA, PixelB);
    PixelMin = std::min(PixelA, PixelB);
    // Only the pixels are swapped, so PixelMin always belongs to ValueMin; on a reversed axis it
    // is the larger pixel and the factor turns negative.
    if (Reverse)
        std::swap(PixelMax, PixelMin);
    ValueMax = std::max(ValueA, ValueB);
    ValueMin = std::min(ValueA, ValueB);
    Calculate();
}

// ---------------------------------------------------------------------------------------------

TLinScaler::TLinScaler(uint8_t AnAxisId) : TScaler(AnAxisId, false) {}

void TLinScaler::Calculate()
{
    const double pixels = static_cast<double>(PixelMax) - PixelMin;
    const double values = static_cast<double>(ValueMax) - ValueMin;
    // Zero factors are the fallback for an empty range: each pixel then maps to ValueMin and each
    // finite value to PixelMin.
    PixelsPerUnit = UnitsPerPixel = 0;
    if (pixels == 0 || values == 0)
        return;
    const float perUnit = StoreF32(pixels / values);
    // Derived from the rounded factor, so the two conversions stay inverse to each other. Pixels
    // 100 to 300 over values 0 to 50 give 4 and 0.25, and value 10 lands on pixel 140.
    const float perPixel = StoreF32(1.0 / perUnit);
    if (std::isfinite(perUnit) && std::isfinite(perPixel) && perUnit != 0 && perPixel != 0) {
        PixelsPerUnit = perUnit;
        UnitsPerPixel = perPixel;
    }
}

float TLinScaler::PixelToValue(float Pixel) const
{
    return StoreF32((static_cast<double>(Pixel) - PixelMin) * UnitsPerPixel + ValueMin);
}

float TLinScaler::ValueToPixel(float Value) const
{
    const double limit = PixelLimit();
    const double pixel = (static_cast<double>(Value) - ValueMin) * PixelsPerUnit + PixelMin;
    if (std::isnan(pixel))
        return PixelMin;
    return StoreF32(std::clamp(pixel, -limit, limit));
}

void TLinScaler::MakeLabels(const TTextMeasure *Canvas, uint16_t Intervals)
{
    if (!OnTick)
        return;
    const bool timeMode = IsTimeMode(LabelMode);
    const bool integerMode = LabelMode == lmInteger;
    int intervals = Intervals;
    bool firstPass = true;
    for (;;) {
        TStepChoice choice = ChooseStep(intervals, ValueMin, ValueMax, timeMode, integerMode);
        // After a refusal the step must change, or the same labels would be refused again. In the
        // first pass MajorStep still holds an earlier result and is not compared.
        auto acceptable = [&] { return choice.Acceptable && (firstPass || choice.Step != MajorStep); };
        while (!acceptable() && intervals > 1) {
            --intervals;
            choice = ChooseStep(intervals, ValueMin, ValueMax, timeMode, integerMode);
        }
        firstPass = false;

        MajorFirst = choice.First;
        // Half a step of slack keeps the last label despite float rounding: a last label of 100
        // with step 20 gives an end of 110.
        MajorEnd = StoreF32(static_cast<double>(choice.Last) + choice.Step / 2.0);
        MajorStep = choice.Step;
        Labels.BeginLabels(Canvas, false, MajorStep);

        bool refused = false;
        for (int i = 0; i < MaxLabelsPerPass; ++i) {
            // Multiplying by the index avoids the error that repeated addition would build up.
            const float x = StoreF32(static_cast<double>(MajorFirst) + i * static_cast<double>(MajorStep));
            if (!(x <= MajorEnd))
                break;
            TPoint anchor, opposite;
            OnTick(*this, AxisId, x, anchor, opposite);
            if (!Labels.AddLabel(anchor, opposite, x, LabelMode, true)) {
                refused = true;
                break;
            }
            // A zero step (an empty range) has exactly one label.
            if (!(MajorStep > 0))
                break;
        }
        if (!refused)
            break;
        if (intervals <= 1)
            return;
        // Large counts shrink fast, small ones singly: 12, 8, 5, 4, 3, 2, 1.
        intervals = intervals > 6 ? intervals * 2 / 3 : intervals - 1;
    }

    IntervalCount = static_cast<uint16_t>(intervals);
    const double range = std::fabs(static_cast<double>(ValueMax) - ValueMin);
    double minor = 0;
    if (MajorStep > 0 && std::isfinite(MajorStep)) {
        if (intervals > 2) {
            if (timeMode) {
                minor = MinorTimeStep(MajorStep);
            } else {
                minor = DecadeBelow(MajorStep);
                // Too many minor ticks fall back to the major step. For 0 to 250 with 6 intervals
                // the major step is 50; a minor step of 10 gives 25 ticks, above the limit of 24.
                if (std::trunc((range + 0.001 * minor) / minor) > 4.0 * intervals)
                    minor = MajorStep;
            }
        } else if (intervals == 2 && !timeMode) {
            minor = DecadeBelow(MajorStep);
            // With two intervals, at least one minor tick should fall between labels: a major step
            // of 100 starts at 100 and is halved to 50.
            while (minor > MajorStep / 2.0)
                minor /= 2;
        }
    }
    MinorStep = std::isfinite(minor) ? StoreF32(minor) : 0;
    MinorFirst = StoreF32(CeilToStep(ValueMin, MinorStep));
    MinorLast = StoreF32(FloorToStep(ValueMax, MinorStep));
    MinorPerMajor = 0;
    MajorOffset = 0;
    if (MinorStep != 0) {
        if (!RoundToInt(static_cast<double>(MajorStep) / MinorStep, MinorPerMajor))
            MinorPerMajor = 0;
        // MajorOffset is the index of the first major tick among the minor ones. For 5 to 105 with
        // steps 20 and 10, minor ticks start at 10 and major ones at 20, so it is 1.
        if (!RoundToInt(std::fabs(static_cast<double>(MajorFirst) - MinorFirst) / MinorStep, MajorOffset))
            MajorOffset = 0;
    }
}

bool TLinScaler::GetTick(int32_t Index, float &Value, bool &IsMajor) const
{
    Value = StoreF32(static_cast<double>(Index) * MinorStep + MinorFirst);
    // The zero check prevents a division by zero, and 64 bits keep the subtraction from
    // overflowing.
    IsMajor = MinorPerMajor != 0 && (int64_t{Index} - MajorOffset) % MinorPerMajor == 0;
    return MinorStep > 0 && ValueMin <= Value && Value <= ValueMax;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Exponent of the decade at or below V where log ticks start.
int32_t FirstDecadeExponent(float V)
{
    const double l = Log10F32(V);
    if (!std::isfinite(l))
        return 0;
    // A negative whole logarithm goes one decade lower than needed: 0.1 starts at 0.01. Callers
    // skip ticks below ValueMin.
    const double e = l >= 0 ? std::trunc(l) : std::trunc(l - 1);
    return static_cast<int32_t>(std::clamp(e, -60.0, 60.0));
}

} // namespace

TLogScaler::TLogScaler(uint8_t AnAxisId) : TScaler(AnAxisId, true)
{
    // Gives the scaler a valid positive range from the start. Inside this constructor the virtual
    // call already reaches TLogScaler::Calculate.
    SetScaleRange(0, 10, 1.0f, 1000.0f, false);
}

void TLogScaler::Calculate()
{
    // Logarithms need positive limits, and the negated test also catches NaN. The maximum is
    // repaired first because the minimum may be derived from it: 0 to 1000 becomes 1 to 1000.
    if (!(ValueMax > 0))
        ValueMax = 0.001f;
    if (!(ValueMin > 0))
        ValueMin = StoreF32(ValueMax * 0.001);
    FirstDecade = StoreF32(std::pow(10.0, FirstDecadeExponent(ValueMin)));
    PixelsPerUnit = UnitsPerPixel = 0;
    // Here a unit is one decade: 1 to 1000 over 300 pixels gives 100. Equal limits divide by zero,
    // and the factors then stay 0.
    const float perDecade = StoreF32((static_cast<double>(PixelMax) - PixelMin) /
                                     std::log10(static_cast<double>(ValueMax) / ValueMin));
    if (!std::isfinite(perDecade))
        return;
    PixelsPerUnit = perDecade;
    UnitsPerPixel = std::fabs(perDecade) <= 0.0001f ? 0.0f : StoreF32(1.0 / perDecade);
}

float TLogScaler::PixelToValue(float Pixel) const
{
    const double v = ValueMin * std::pow(10.0, (static_cast<double>(Pixel) - PixelMin) * UnitsPerPixel);
    const float stored = StoreF32(v);
    return std::isfinite(stored) ? stored : ValueMin;
}

float TLogScaler::ValueToPixel(float Value) const
{
    // Zero and negative values are raised to MinPositive, as they have no logarithm.
    const double v = std::max(static_cast<double>(Value), static_cast<double>(MinPositive));
    const float pixel = StoreF32(std::log10(v / ValueMin) * PixelsPerUnit + PixelMin);
    return std::isfinite(pixel) ? pixel : PixelMin;
}

// Labels stand at whole powers of ten, so the requested interval count is ignored and there is no
// second pass.
void TLogScaler::MakeLabels(const TTextMeasure *Canvas, uint16_t)
{
    if (!OnTick)
        return;
    Labels.BeginLabels(Canvas, true, 1);
    const int32_t first = FirstDecadeExponent(ValueMin);
    FirstDecade = StoreF32(std::pow(10.0, first));
    // Each decade is computed afresh: multiplying a float by 10 repeatedly drifts below the exact
    // power and would lose the label at the range's lower end.
    for (int32_t e = first; e <= 60; ++e) {
        const float x = StoreF32(std::pow(10.0, e));
        if (!(x <= ValueMax))
            break;
        if (x >= ValueMin) {
            TPoint anchor, opposite;
            OnTick(*this, AxisId, x, anchor, opposite);
            Labels.AddLabel(anchor, opposite, x, lmDecade, true); // a refused label is dropped
        }
    }
}

// Nine ticks per decade, at 1 to 9 times its power: with FirstDecade 1, index 10 is decade 1 with
// factor 2, so 20.
float TLogScaler::TickValue(int32_t Index) const
{
    const int32_t decade = Index / 9;
    const int32_t m = Index % 9 + 1;
    const double e = std::log10(static_cast<double>(FirstDecade)) + decade;
    // FirstDecade is a rounded float whose logarithm may be slightly off; rounding restores the
    // whole exponent.
    return StoreF32(m * std::pow(10.0, std::nearbyint(e)));
}

int32_t TLogScaler::FirstTickIndex() const
{
    // FirstDecade lies at most two decades below ValueMin.
    int32_t i = 0;
    while (i < 27 && TickValue(i) < ValueMin)
        ++i;
    return i;
}

bool TLogScaler::GetTick(int32_t Index, float &Value, bool &IsMajor) const
{
    if (Index < 0 || Index > 10000) {
        Value = 0;
        IsMajor = false;
        return false;
    }
    // Index counts from the first tick inside the range. With ValueMin 5 that is i = 4, and Index
    // 5 reaches i = 9, the major tick at 10.
    const int32_t i = FirstTickIndex() + Index;
    Value = TickValue(i);
    IsMajor = i % 9 == 0;
    return Value <= ValueMax;
}
