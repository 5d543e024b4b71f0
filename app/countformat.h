#pragma once
// Counts shown to the user ("%0.0n"): the locale's thousands separator, no decimals.
// The separator is taken once from the C locale (LC_NUMERIC) on the main thread and then used
// from any thread, since localeconv() is not safe to call concurrently.
#include <cstdint>
#include <string>

struct TCountFormat {
    std::string ThousandsSeparator; // empty: no grouping
    std::string Grouping;           // as localeconv()->grouping: group sizes from the right

    // The current C locale's LC_NUMERIC conventions.
    static TCountFormat FromLocale();
    // A fixed separator with groups of three, as most locales use.
    static TCountFormat WithSeparator(const std::string &separator);

    std::string Format(std::int64_t value) const;
};
