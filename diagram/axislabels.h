#pragma once
// Tick labels of one axis: formatting, measuring, keeping texts unique and refusing a label that
// would overlap its neighbour. Pure logic: texts are measured through TTextMeasure, which the
// drawing target implements, so the rules can be tested without a painter.
#include "diagram/geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TLabelMode : uint8_t {
    lmDecimal = 0,
    lmInteger = 1,
    lmDecade = 2,
    lmTimeHMS = 3,
    lmTimeHM = 4,
    lmTimeMS = 5,
    // Values in microseconds: as lmDecimal while the step is below 10,000 µs, beyond that in
    // milliseconds or seconds with the unit after the number ("20 ms", "1.5 s").
    lmMicroseconds = 6,
    // Any other byte value formats like lmDecimal.
};

inline bool IsTimeMode(uint8_t Mode) { return Mode >= lmTimeHMS && Mode <= lmTimeMS; }

// Where a label goes relative to its tick.
enum TLabelPlacement : uint8_t { lpBelow = 0, lpAbove = 1, lpLeft = 2, lpRight = 3 };

struct TTextSize {
    int32_t Width = 0;
    int32_t Height = 0;
};

// Measures a UTF-8 text in whole pixels with the current font of a drawing target.
class TTextMeasure {
public:
    virtual ~TTextMeasure() = default;
    virtual TTextSize TextExtent(const std::string &Text) const = 0;
};

// Removes trailing zeros after a decimal point, then a trailing point; "-0" becomes "0".
std::string StripZeros(std::string Text);
// Value in fixed-point notation with Digits decimals ("." always, no grouping, whatever the
// locale), zeros stripped; with Exponent != 0 the value is divided by 10^Exponent and "E<exp>"
// appended unless the text is "0" (2.5E4, 0.2E-4).
std::string FormatNumber(int32_t Exponent, int32_t Digits, double Value);
// Time label of Value seconds in one of the time modes: "h:nn:ss", "h:nn" or "n:ss", a leading
// "-" for negative values, the colon being the user's time separator. Hours are not wrapped at
// 24: 90000 s reads 25:00:00.
std::string FormatTime(uint8_t Mode, double Value);
// The same with the given separator in place of the colon.
std::string FormatTime(uint8_t Mode, double Value, const std::string &Separator);
// Label of Value microseconds on an axis whose labels are Step apart and were given Exponent
// (TAxisLabels): the number as FormatNumber gives it while Step < 10,000, otherwise in ms (Step
// below 1,000,000) or s, with as many decimals as Exponent asks for ("20 ms", "0.25 s").
std::string FormatMicroseconds(float Step, int32_t Exponent, int32_t Digits, double Value);
// The separator between hours and minutes of a Qt time format ("HH:mm" gives ":", "H.mm" ".",
// "HH 'h' mm" " h "); ":" when the format has none.
std::string TimeSeparatorOf(const std::string &TimeFormat);
// The user's time separator, from the system locale's short time format; read once.
const std::string &UserTimeSeparator();

class TAxisLabels;

class TAxisLabel {
public:
    // Formats and measures itself with the owner's settings.
    TAxisLabel(TAxisLabels *Owner, TPoint Anchor, TPoint Opposite, float Value, uint8_t Mode, bool Grid);

    // Rebuilds Text from Value and Mode with the owner's Exponent and Digits, then measures it.
    void FormatLabel();
    // True when the collision boxes of the two labels share area (touching is fine). A box is
    // centred on Anchor, half-width Width*4 div 6, half-height Height div 2.
    bool Collides(const TAxisLabel &Other) const;

    TAxisLabels *Owner;
    float Value;
    TPoint Anchor;   // tick base on the primary side; position for the collision test
    TPoint Opposite; // tick point on the secondary side
    bool Grid;
    uint8_t Mode;
    std::string Text;
    int32_t Width = 0;
    int32_t Height = 0;
};

// Owns its labels, in order of creation (= increasing value).
class TAxisLabels {
public:
    TAxisLabels() = default;
    TAxisLabels(const TAxisLabels &) = delete;
    TAxisLabels &operator=(const TAxisLabels &) = delete;

    // Frees all labels and derives Exponent and Digits from Step (0 counts as 1). Canvas is not
    // owned and may be null (texts then measure 0 x 0).
    void BeginLabels(const TTextMeasure *Canvas, bool IsLog, float Step);
    // Appends a label; false (and the label is gone) when it collides with the label before it.
    // Labels that would read the same get more decimals (or a smaller exponent) first, and all
    // labels are reformatted.
    bool AddLabel(TPoint Anchor, TPoint Opposite, float Value, uint8_t Mode, bool Grid);

    int Count() const { return static_cast<int>(Items.size()); }
    const TAxisLabel &operator[](int Index) const { return *Items[static_cast<size_t>(Index)]; }
    const std::vector<std::unique_ptr<TAxisLabel>> &List() const { return Items; }
    TTextSize Measure(const std::string &Text) const;

    int32_t Exponent = 0;
    int32_t Digits = 1;
    float Step = 1;
    const TTextMeasure *Canvas = nullptr;
    bool IsLog = false;
    TLabelPlacement PlacementPrimary = lpBelow;
    TLabelPlacement PlacementSecondary = lpAbove;

private:
    std::vector<std::unique_ptr<TAxisLabel>> Items;
};
