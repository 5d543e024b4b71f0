/*
 * Turns tick values into label texts and keeps the labels of one axis distinct and apart.
 * BeginLabels clears the list and derives a shared exponent and decimal count from the step; it
 * has to run before AddLabel, whose labels format themselves from those owner settings. AddLabel
 * appends one label, refines the shared settings while its text equals an earlier one, and drops
 * it again if it overlaps its predecessor. The number and time formats are free functions that
 * need no axis.
 */
#include "diagram/axislabels.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Fixed-point text with "." and no grouping, independent of the C and Qt locales.
std::string FixedPoint(double Value, int Digits)
{
    if (!std::isfinite(Value))
        return std::isnan(Value) ? "nan" : (Value < 0 ? "-inf" : "inf");
    char buffer[512];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, Value, std::chars_format::fixed, Digits);
    if (result.ec != std::errc())
        return "?";
    return std::string(buffer, result.ptr);
}

std::string TwoDigits(long long N)
{
    std::string s = std::to_string(N);
    return N < 10 ? "0" + s : s;
}

} // namespace

std::string StripZeros(std::string Text)
{
    // Only zeros behind a point may go: 2.50 becomes 2.5 and 3.00 becomes 3, while 100 keeps its
    // zeros.
    if (Text.find('.') != std::string::npos) {
        while (!Text.empty() && Text.back() == '0')
            Text.pop_back();
        if (!Text.empty() && Text.back() == '.')
            Text.pop_back();
    }
    if (Text == "-0")
        Text = "0";
    return Text;
}

std::string FormatNumber(int32_t Exponent, int32_t Digits, double Value)
{
    if (Exponent != 0) {
        std::string s = StripZeros(FixedPoint(Value / std::pow(10.0, Exponent), Digits));
        // A mantissa that rounds to nothing gets no exponent: 100 with Exponent 4 and Digits 1 is
        // 0.01, prints as 0.0 and ends as 0, not 0E4.
        if (s != "0")
            s += "E" + std::to_string(Exponent);
        return s;
    }
    return StripZeros(FixedPoint(Value, Digits));
}

std::string FormatMicroseconds(float Step, int32_t Exponent, int32_t Digits, double Value)
{
    const double step = std::fabs(double(Step));
    if (step < 1e4)
        return FormatNumber(Exponent, Digits, Value);
    // Exponent falls below the step's when neighbours would read the same: more decimals then.
    const bool seconds = step >= 1e6;
    const int32_t unitExponent = seconds ? 6 : 3;
    // A step of 10000 gives Exponent 4, so 3 - 4 is clamped to 0 and 20000 reads 20 ms. Once
    // AddLabel has lowered Exponent to 2, one decimal appears. Digits plays no part here.
    const int32_t decimals = std::clamp(unitExponent - Exponent, 0, 9);
    std::string text = StripZeros(FixedPoint(Value / std::pow(10.0, unitExponent), decimals));
    return text + (seconds ? " s" : " ms");
}

std::string TimeSeparatorOf(const std::string &TimeFormat)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t i = TimeFormat.find_first_of("hH");
    if (i == std::string::npos)
        return ":";
    while (i < TimeFormat.size() && (TimeFormat[i] == 'h' || TimeFormat[i] == 'H'))
        ++i;
    // Everything up to the minutes, with quoted text unquoted ('' is a quote).
    std::string separator;
    bool quoted = false;
    for (; i < TimeFormat.size(); ++i) {
        const char c = TimeFormat[i];
        if (c == '\'') {
            if (i + 1 < TimeFormat.size() && TimeFormat[i + 1] == '\'') {
                separator += '\'';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && c == 'm') {
            // Only a lower-case m means minutes; M, the month, ends the search in the next branch.
            // HHmm has nothing in between and falls back to the colon.
            return separator.empty() ? ":" : separator;
        } else if (!quoted && isLetter(c)) {
            break; // something else than minutes follows the hours
        } else {
            separator += c;
        }
    }
    return ":";
}

const std::string &UserTimeSeparator()
{
    static const std::string separator =
        TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat).toStdString());
    return separator;
}

std::string FormatTime(uint8_t Mode, double Value) { return FormatTime(Mode, Value, UserTimeSeparator()); }

std::string FormatTime(uint8_t Mode, double Value, const std::string &Separator)
{
    // Casting NaN or infinity to long long below would be undefined.
    if (!std::isfinite(Value))
        return FixedPoint(Value, 0);
    double v = std::fabs(Value);
    // Beyond this the hour count no longer prints as an integer; such labels are meaningless anyway.
    if (v > 1e15)
        v = 1e15;
    // Each part is truncated, not rounded: 90061.9 s gives 25 hours, then 1 minute and 1 second.
    const auto hours = static_cast<long long>(std::trunc(v / 3600));
    double rest = v - static_cast<double>(hours) * 3600;
    const auto minutes = static_cast<long long>(std::trunc(rest / 60));
    rest -= static_cast<double>(minutes) * 60;
    const auto seconds = static_cast<long long>(std::trunc(rest));
    std::string text = Value < 0 ? "-" : "";
    switch (Mode) {
    case lmTimeHM:
        text += std::to_string(hours) + Separator + TwoDigits(minutes);
        break;
    case lmTimeMS:
        text += std::to_string(minutes) + Separator + TwoDigits(seconds);
        break;
    default:
        text += std::to_string(hours) + Separator + TwoDigits(minutes) + Separator + TwoDigits(seconds);
        break;
    }
    return text;
}

TAxisLabel::TAxisLabel(TAxisLabels *AnOwner, TPoint AnAnchor, TPoint AnOpposite, float AValue, uint8_t AMode, bool AGrid)
    : Owner(AnOwner), Value(AValue), Anchor(AnAnchor), Opposite(AnOpposite), Grid(AGrid), Mode(AMode)
{
    FormatLabel();
}

void TAxisLabel::FormatLabel()
{
    if (Mode == lmDecade) {
        // Rounded to the nearest power, as a float tick need not be exact: 999.9 has logarithm
        // 2.99996 and reads 103, the 3 being the exponent. Zero and negative values have no finite
        // logarithm and read 10?.
        const double exponent = std::nearbyint(std::log10(static_cast<double>(Value)));
        Text = "10" + (std::isfinite(exponent) ? FixedPoint(exponent, 0) : std::string("?"));
    } else if (IsTimeMode(Mode)) {
        Text = FormatTime(Mode, Value);
    } else if (Mode == lmMicroseconds) {
        Text = FormatMicroseconds(Owner->Step, Owner->Exponent, Owner->Digits, Value);
    } else {
        Text = FormatNumber(Owner->Exponent, Owner->Digits, Value);
    }
    const TTextSize size = Owner->Measure(Text);
    Width = size.Width;
    Height = size.Height;
    // Room for the raised exponent.
    if (Mode == lmDecade)
        Height = static_cast<int32_t>(std::nearbyint(Height * 1.5));
}

bool TAxisLabel::Collides(const TAxisLabel &Other) const
{
    const int64_t dx = std::llabs(int64_t{Anchor.x} - Other.Anchor.x);
    const int64_t dy = std::llabs(int64_t{Anchor.y} - Other.Anchor.y);
    // Two thirds of the width instead of half leaves a margin of a sixth beside each text. Two
    // texts 30 wide give 20 + 20: anchors 40 apart pass, 39 collide if the heights overlap too.
    const int64_t halfWidths = int64_t{Width} * 4 / 6 + int64_t{Other.Width} * 4 / 6;
    const int64_t halfHeights = int64_t{Height} / 2 + int64_t{Other.Height} / 2;
    return dx < halfWidths && dy < halfHeights;
}

TTextSize TAxisLabels::Measure(const std::string &Text) const
{
    return Canvas ? Canvas->TextExtent(Text) : TTextSize{};
}

void TAxisLabels::BeginLabels(const TTextMeasure *ACanvas, bool AIsLog, float AStep)
{
    Items.clear();
    if (AStep == 0)
        AStep = 1;
    Step = AStep;
    const double logStep = std::log10(std::fabs(static_cast<double>(AStep)));
    // Truncation goes towards zero: 25000 has logarithm 4.4 and gives 4; 0.05 has -1.3 and gives
    // -1, hence Digits 2 below.
    const int32_t e = std::isfinite(logStep) ? static_cast<int32_t>(std::trunc(logStep)) : 0;
    if (e >= -3 && e <= 3) {
        Exponent = 0;
        Digits = 1 + (e < 0 ? -e : 0);
    } else {
        Exponent = e;
        Digits = 1;
    }
    Canvas = ACanvas;
    IsLog = AIsLog;
}

bool TAxisLabels::AddLabel(TPoint Anchor, TPoint Opposite, float Value, uint8_t Mode, bool Grid)
{
    // Rounding noise around zero must not print as -0 or 1.2E-8.
    if (!IsLog && 0.1 * Step > std::fabs(1.001 * Value))
        Value = 0;
    Items.push_back(std::make_unique<TAxisLabel>(this, Anchor, Opposite, Value, Mode, Grid));
    const TAxisLabel &added = *Items.back();

    auto hasTwin = [&] {
        for (size_t i = 0; i + 1 < Items.size(); ++i)
            if (Items[i]->Text == added.Text)
                return true;
        return false;
    };
    // At step 1, 1.02 and 1.04 both read 1 until Digits becomes 2. At step 10000, 10200 and 10400
    // both read 1E4 until Exponent 3 gives 10.2E3 and 10.4E3. The limits end the loop for texts
    // that ignore these settings, such as equal times. Refined settings stay for later labels,
    // even if this one is dropped.
    while (hasTwin() && Digits <= 5 && Exponent >= -15) {
        if (Exponent == 0)
            ++Digits;
        else
            --Exponent;
        for (auto &label : Items)
            label->FormatLabel();
    }

    // Checked last because reformatting may have changed the widths. pop_back destroys the label
    // behind added, so nothing may use it afterwards.
    if (Items.size() >= 2 && added.Collides(*Items[Items.size() - 2])) {
        Items.pop_back();
        return false;
    }
    return true;
}
