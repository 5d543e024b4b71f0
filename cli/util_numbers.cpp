/*
 * Parses option values into a local variable and copies it out only after every test has passed.
 */
#include "cli/util_numbers.h"

#include <charconv>
#include <cmath>

bool ParseInteger(const std::string &text, int low, int high, int &value)
{
    int parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // A text such as "12x" or "12 " leaves characters unread and is refused; a number too large
    // for int sets ec.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

bool ParseFiniteNumber(const std::string &text, double &value)
{
    double parsed = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars accepts "inf" and "nan", hence the extra test.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}
