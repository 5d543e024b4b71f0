/*
 * Turns a 64-bit count into decimal text, with a separator between digit groups whose sizes come
 * from the C locale or are fixed at three.
 */
#include "app/countformat.h"

#include <climits>
#include <clocale>
#include <cstdlib>

TCountFormat TCountFormat::FromLocale()
{
    TCountFormat format;
    if (const std::lconv *conv = std::localeconv()) {
        // The strings are copied because later locale calls may overwrite them; a null one becomes
        // empty, which Format treats as no grouping.
        format.ThousandsSeparator = conv->thousands_sep ? conv->thousands_sep : "";
        format.Grouping = conv->grouping ? conv->grouping : "";
    }
    return format;
}

TCountFormat TCountFormat::WithSeparator(const std::string &separator)
{
    // The byte's value 3 is the group size, not the character '3'.
    return TCountFormat{separator, std::string(1, '\3')};
}

std::string TCountFormat::Format(std::int64_t value) const
{
    // Digits of the magnitude, computed unsigned so that the most negative value works too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits;
    // The body runs once even for zero, giving "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);

    std::string out;
    if (ThousandsSeparator.empty() || Grouping.empty() || Grouping[0] <= 0 || Grouping[0] == CHAR_MAX) {
        out = digits;
    } else {
        // Walk from the right, one group size per grouping byte; the last size repeats.
        std::size_t end = digits.size();
        std::size_t groupIndex = 0;
        int size = Grouping[0];
        std::string result;
        while (end > 0) {
            // Stopping when the size equals the digits left avoids a leading separator: 123 stays
            // 123.
            if (size <= 0 || size == CHAR_MAX || static_cast<std::size_t>(size) >= end) {
                result.insert(0, digits.substr(0, end));
                break;
            }
            result.insert(0, ThousandsSeparator + digits.substr(end - size, size));
            end -= size;
            // Sizes 3 then 2 turn 1234567 into 12,34,567.
            if (groupIndex + 1 < Grouping.size())
                size = Grouping[++groupIndex];
        }
        out = result;
    }
    if (value < 0)
        out.insert(out.begin(), '-');
    return out;
}
