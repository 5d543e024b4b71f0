#pragma once
// A live progress line on a terminal: a bar, the percentage and a text, redrawn in place.
// Errors printed meanwhile first end the line so that they stand on their own.
#include <cstdio>
#include <string>

class TProgressLine {
public:
    // Draws only when out is a terminal.
    explicit TProgressLine(std::FILE *out);
    bool Enabled() const { return Terminal; }
    void Show(const std::string &text, float percent);
    // Ends a drawn line with a line break (keeps what it shows).
    void Finish();
    // Removes a drawn line, e.g. before an error message.
    void Clear();

    // The bar for a percentage, e.g. "[#####     ]" for 50 with width 10.
    static std::string Bar(float percent, int width);

private:
    std::FILE *Out;
    bool Terminal;
    bool Drawn = false;
};
