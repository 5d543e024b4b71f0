/*
 * Draws one line over and over on a terminal and stays silent elsewhere. Show marks the line as
 * drawn; Finish and Clear act only on a drawn line and reset the mark, so calling either again
 * does nothing.
 */
#include "cli/util_progressline.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

TProgressLine::TProgressLine(std::FILE *out) : Out(out), Terminal(::isatty(::fileno(out)) == 1) {}

std::string TProgressLine::Bar(float percent, int width)
{
    // NaN has to go before the clamp, which would let it through to the rounding.
    const float clamped = std::clamp(std::isfinite(percent) ? percent : 0.0f, 0.0f, 100.0f);
    // Rounded to the nearest cell: 30 percent of 24 is 7.2, so 7 are filled. The clamp keeps the
    // count within 0 ... width, so neither string length turns negative.
    const int filled = static_cast<int>(std::lround(clamped * static_cast<float>(width) / 100.0f));
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), ' ') + "]";
}

void TProgressLine::Show(const std::string &text, float percent)
{
    if (!Terminal)
        return;
    // \r returns to the start, \033[K clears what a longer previous line left.
    std::fprintf(Out, "\r%s %3d%% %s\033[K", Bar(percent, 24).c_str(), static_cast<int>(std::lround(percent)),
                 text.c_str());
    std::fflush(Out);
    Drawn = true;
}

void TProgressLine::Finish()
{
    if (Terminal && Drawn) {
        std::fputc('\n', Out);
        std::fflush(Out);
    }
    Drawn = false;
}

void TProgressLine::Clear()
{
    if (Terminal && Drawn) {
        std::fputs("\r\033[K", Out);
        std::fflush(Out);
    }
    Drawn = false;
}
