#pragma once
// The numbers of the commands' options: the whole text must be the number, as std::from_chars
// reads it (no blanks, no sign but minus, the C locale's point). The value is set only when the
// text is accepted.
#include <string>

// A whole number within low ... high.
bool ParseInteger(const std::string &text, int low, int high, int &value);
// A finite number.
bool ParseFiniteNumber(const std::string &text, double &value);
