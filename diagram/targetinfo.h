#pragma once
// A drawing target: the painter drawn on, its resolution, the rectangle a control paints into
// and the metrics of the current font. Sizes that must look the same on screen and in an
// exported image are computed through it. Does not own the painter; main (GUI) thread only.
#include "diagram/axislabels.h"
#include "diagram/geometry.h"

#include <QColor>
#include <QFont>
#include <cstdint>
#include <optional>
#include <string>

class QPainter;
class QPaintDevice;

enum TTargetKind : uint8_t { tkScreen = 0, tkPrinter = 1, tkDevice = 2, tkBitmap = 3 };

enum TBorderStyle : uint8_t { bsNone = 0, bsSingle = 1, bsRaised = 2, bsLowered = 3, bsPrintOnly = 4 };

// Text metrics of the current font on the target, in device pixels.
struct TTextMetrics {
    int32_t Height = 0;
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t InternalLeading = 0;
    int32_t ExternalLeading = 0;
    int32_t AveCharWidth = 0;
    int32_t MaxCharWidth = 0;
};

class TTargetInfo : public TTextMeasure {
public:
    // tkScreen takes the resolution of the painter's device (or of the primary screen, 96 without
    // one) and the toolkit's default scheme; every other kind takes Resolution and scheme 1.
    // tkBitmap starts Monochrome (the exporter sets it from its bitmap). No printers exist on this
    // platform: tkPrinter behaves like tkDevice. Canvas may be null and set later.
    TTargetInfo(TTargetKind Kind, int32_t Resolution, QPainter *Canvas);

    // Switches to another painter; the font must be applied again.
    void SetCanvas(QPainter *NewCanvas);
    bool IsScreen() const { return Kind == tkScreen; }

    // max(1, Round(Weight * Resolution / 300)).
    int32_t PenWidth(int32_t Weight) const;

    // Sets Font on the canvas so that its point size holds at Resolution whatever the device's own
    // dots per inch, and reads the metrics. Skipped when the canvas is inactive or Font is the
    // font applied last. On non-screen targets "courier" (any case) becomes "Courier New".
    void ApplyFont(const QFont &NewFont);
    // Makes the next ApplyFont run even for the same font.
    void ForgetFont() { AppliedFont.reset(); }

    // CharHeight + descent of the current font.
    int32_t LineHeight() const { return CharHeight + Metrics.Descent; }
    // Absolute font height: the em height in pixels (point size * Resolution / 72, rounded).
    int32_t FontHeight() const;

    // Width and height of Text in whole pixels with the current font (0 x 0 without a canvas).
    TTextSize TextExtent(const std::string &Text) const override;
    // Draws Text with its top-left corner at (X, Y) in the canvas's current pen colour.
    void TextOut(int32_t X, int32_t Y, const std::string &Text) const;

    // The platform's 3D border in PenWidth(2): highlight/shadow on screen, black elsewhere.
    // Nothing for bsNone, nor for bsPrintOnly on screen.
    void DrawBorder(TBorderStyle Style, TRect R) const;
    // SetPen of drawstyle.h on this canvas.
    void SetPen(int32_t Width, const QColor &Colour) const;

    TTargetKind Kind;
    QPainter *Canvas; // not owned
    bool Monochrome = false;
    int32_t CharHeight = 0; // 0: not measured yet
    int32_t CharWidth = 10;
    int32_t Resolution = 96;
    TRect Rect;
    TTextMetrics Metrics;
    QFont Font; // the font last applied, as given (before scaling to the target)
    uint8_t SchemeIndex = 1;
    bool PrinterMetrics = false;
    // What an export shows behind the controls (a transparent colour); none: the controls' own
    // white. Plot areas keep their colour either way.
    std::optional<QColor> Background;

private:
    QFont TargetFont() const; // Font with its size set for this target's device
    std::optional<QFont> AppliedFont;
};
