/*
 * Converts between values and table bins over the range ValueMin to ValueMax, in equal steps or in
 * equal steps of the decimal logarithm. SetRange and the Extend methods change the limits and then
 * call Update, which derives BinsPerUnit and BinWidth for the conversions. Code that writes a
 * limit directly has to call Update itself.
 */
#include "diagram/binscaler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

float StoreF32(double V) { return static_cast<float>(V); }

// Truncation toward zero of a bin computed as a 32-bit float; false when it is no int32.
bool TruncToBin(double V, int32_t &Bin)
{
    // Rounding to float comes before truncation, so 2.99999999 becomes 3 and lands in bin 3, not
    // 2.
    const double t = std::trunc(static_cast<double>(StoreF32(V)));
    // Written as a negated test so that NaN, which fails both comparisons, is rejected before the
    // cast.
    if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max()))
        return false;
    Bin = static_cast<int32_t>(t);
    return true;
}

} // namespace

TBinScaler::TBinScaler(int32_t A, int32_t B, bool AnIsLog) : LastBin(std::max(A, B)), FirstBin(std::min(A, B)), IsLog(AnIsLog) {}

void TBinScaler::SetRange(float A, float B)
{
    ValueMin = std::min(A, B);
    ValueMax = std::max(A, B);
    Update();
}

// ---------------------------------------------------------------------------------------------

TBinScalerLin::TBinScalerLin(int32_t A, int32_t B) : TBinScaler(A, B, false) { SetBins(1, 1); }

void TBinScalerLin::SetBins(float Width, float Centre)
{
    ValueMin = StoreF32(static_cast<double>(Centre) - Width / 2.0);
    // Width 1 and Centre 1 with bins 1 to 10 give 0.5 to 10.5; the 64-bit count cannot overflow.
    ValueMax = StoreF32(static_cast<double>(ValueMin) + static_cast<double>(Width) * (int64_t{LastBin} - FirstBin + 1));
    Update();
}

void TBinScalerLin::Update()
{
    // These zeros remain for a single bin or an empty range; BinToValue then answers ValueMin for
    // every K.
    BinsPerUnit = BinWidth = 0;
    if (LastBin == FirstBin || ValueMax == ValueMin)
        return;
    const float perUnit = StoreF32(static_cast<double>(int64_t{LastBin} - FirstBin + 1) / (static_cast<double>(ValueMax) - ValueMin));
    const float width = StoreF32(1.0 / perUnit);
    if (std::isfinite(perUnit) && std::isfinite(width) && perUnit != 0) {
        BinsPerUnit = perUnit;
        BinWidth = width;
    }
}

float TBinScalerLin::BinToValue(int32_t K) const
{
    return StoreF32((K + 0.5 - FirstBin) * BinWidth + ValueMin);
}

bool TBinScalerLin::ValueToBin(double Value, int32_t &Bin) const
{
    return TruncToBin((Value - ValueMin) * BinsPerUnit + FirstBin, Bin);
}

void TBinScalerLin::ExtendLow()
{
    ValueMin = StoreF32(2.0 * ValueMin - ValueMax);
    Update();
}

void TBinScalerLin::ExtendHigh()
{
    ValueMax = StoreF32(2.0 * ValueMax - ValueMin);
    Update();
}

void TBinScalerLin::ShiftBins(int32_t N)
{
    // Both limits move equally, so the scale holds without Update: BinWidth 1 and N 2 turn 0.5 to
    // 10.5 into -1.5 to 8.5.
    const double d = static_cast<double>(N) * BinWidth;
    ValueMin = StoreF32(ValueMin - d);
    ValueMax = StoreF32(ValueMax - d);
}

// ---------------------------------------------------------------------------------------------

TBinScalerLog::TBinScalerLog(int32_t A, int32_t B) : TBinScaler(A, B, true) { SetRange(1000, 1); }

void TBinScalerLog::Update()
{
    BinsPerUnit = BinWidth = 0;
    if (LastBin == FirstBin || ValueMax == ValueMin)
        return;
    const double decades = std::log10(static_cast<double>(ValueMax) / ValueMin);
    const float perDecade = StoreF32(static_cast<double>(int64_t{LastBin} - FirstBin + 1) / decades);
    const float width = StoreF32(1.0 / perDecade);
    // A zero ValueMin or limits of opposite sign fail here and leave the scale at zero. For 1 to
    // 1000 over 30 bins, perDecade is 10.
    if (std::isfinite(decades) && std::isfinite(perDecade) && std::isfinite(width) && perDecade != 0) {
        BinsPerUnit = perDecade;
        BinWidth = width;
    }
}

float TBinScalerLog::BinToValue(int32_t K) const
{
    return StoreF32(std::pow(10.0, std::log10(static_cast<double>(ValueMin)) + (K + 0.5 - FirstBin) * BinWidth));
}

bool TBinScalerLog::ValueToBin(double Value, int32_t &Bin) const
{
    if (!(Value > 0) || !(ValueMin > 0))
        return false;
    return TruncToBin(std::log10(Value / ValueMin) * BinsPerUnit + FirstBin, Bin);
}

void TBinScalerLog::ExtendLow()
{
    // Dividing by the ratio of the limits doubles the decades: 1 to 1000 becomes 0.001 to 1000.
    ValueMin = StoreF32(static_cast<double>(ValueMin) * ValueMin / ValueMax);
    Update();
}

void TBinScalerLog::ExtendHigh()
{
    ValueMax = StoreF32(static_cast<double>(ValueMax) * ValueMax / ValueMin);
    Update();
}

void TBinScalerLog::ShiftBins(int32_t N)
{
    const double factor = std::pow(10.0, static_cast<double>(N) * BinWidth);
    ValueMin = StoreF32(ValueMin / factor);
    ValueMax = StoreF32(ValueMax / factor);
}
