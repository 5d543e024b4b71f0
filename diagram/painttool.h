#pragma once
// Paint tools and the symbol painter of the plotted series.
//
// TPaintTool describes a pen and a brush in the platform's terms (style codes, a width in 1/300
// inch, colours as 0x00BBGGRR) with two colour schemes: scheme 0 for the dark screen plot, scheme
// 1 for the white plot and every export. ApplyPaintTool turns it into a QPen and QBrush on a
// target's canvas. TDrawStyles draws the symbols at the points of a series. GUI thread only.
#include "diagram/geometry.h"

#include <QColor>
#include <cstdint>

class TTargetInfo;

// Pen style codes of the platform.
enum TPenStyleCode : uint8_t { psSolid = 0, psDash = 1, psDot = 2, psDashDot = 3, psDashDotDot = 4, psClear = 5, psInsideFrame = 6 };
// Brush style codes of the platform.
enum TBrushStyleCode : uint8_t {
    bsSolidBrush = 0,
    bsClearBrush = 1,
    bsHorizontal = 2,
    bsVertical = 3,
    bsFDiagonal = 4,
    bsBDiagonal = 5,
    bsCross = 6,
    bsDiagCross = 7
};

// Which colour of a scheme a pen takes.
enum TToolColour : uint8_t { tcFigurePen = 0, tcBrush = 1, tcLinePen = 2 };

// 0x00BBGGRR <-> QColor.
QColor PlatformColour(uint32_t Value);
uint32_t ToPlatformColour(const QColor &C);

struct TPaintTool {
    uint8_t PenStyle = psSolid;
    int16_t PenWidth = 3; // 1/300 inch
    uint8_t PenUsesControlColour = 0;
    uint8_t BrushStyle = bsSolidBrush;
    uint8_t BrushUsesControlColour = 0;
    // Colours[scheme][TToolColour]
    uint32_t Colours[2][3] = {{0x008000, 0x00FF00, 0x00FF00}, {0x008000, 0x00FF00, 0x008000}};

    // Sets all three colours of both schemes: scheme 0 = (Dark, Light, Light), scheme 1 = (Dark,
    // Light, Dark), the pattern of every default style.
    void SetColours(uint32_t Dark, uint32_t Light);
    friend bool operator==(const TPaintTool &, const TPaintTool &) = default;
};

// What ApplyPaintTool chose, for drawing code that needs the numbers.
struct TAppliedTool {
    int32_t PenWidth = 1; // device pixels, at least 1
    QColor PenColour;
    QColor BrushColour;
};

// Sets pen and brush of Target's canvas from Tool: the colours of the target's scheme (PenColour
// picks figure or line pen), the control colour where the tool asks for it, black pens and a
// black-or-white brush on monochrome targets, a pen of max(1, Round(PenWidth * Resolution / 300))
// pixels with flat caps. Light colours that would vanish on white paper are kept as they are:
// exports use scheme 1, whose pen colours are the dark ones.
TAppliedTool ApplyPaintTool(TTargetInfo &Target, const TPaintTool &Tool, TToolColour PenColour,
                            const QColor &ControlColour);

// Symbol kinds: 0 none, 1 square, 2 diamond, 3 triangle, 4 cross (x), 5 plus, 8 circle. Others
// draw nothing.
inline constexpr uint8_t skNone = 0;
inline constexpr uint8_t skCircle = 8;

class TDrawStyles {
public:
    uint8_t SymbolKind = skNone;
    int32_t SymbolSize = 16; // 1/300 inch, the diameter of a circle

    // Takes the symbol kind of a style (the plane hands its graph style over before drawing).
    void SetKind(uint8_t Kind) { SymbolKind = Kind; }
    // Symbol size in device pixels on Target (at least 3, odd, so the symbol has a centre pixel).
    int32_t PixelSize(const TTargetInfo &Target) const;
    // Draws the current symbol centred on P with the canvas's pen and brush.
    void Draw(TTargetInfo &Target, TPoint P) const;
};
