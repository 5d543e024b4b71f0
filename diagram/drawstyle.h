#pragma once
// Colours and pen weights shared by every drawn control. Weights are in 1/300 inch so that a
// diagram looks the same on a 96 dpi screen and in a 300 dpi export; PenWidth turns them into
// device pixels. Main (GUI) thread only.
#include "diagram/geometry.h"

#include <QColor>
#include <cstdint>

class QPainter;

// Pen weights in 1/300 inch.
inline constexpr int32_t WeightGrid = 1;
inline constexpr int32_t WeightMinorTick = 2;
inline constexpr int32_t WeightBorder = 2;
inline constexpr int32_t WeightAxis = 3;      // axis lines and major ticks
inline constexpr int32_t WeightMajorTick = 3;

// max(1, Round(Weight * Resolution / 300)), ties to even.
int32_t PenWidth(int32_t Weight, int32_t Resolution);

// Below width 2 a plain solid pen; from 2 a solid pen with flat ends and mitred joins.
void SetPen(QPainter &Canvas, int32_t Width, const QColor &Colour);

// Draws a line with the canvas's current pen from From to To, To itself excluded. Horizontal and
// vertical lines are filled pixel-exactly (a pen of width w covers w pixels across, centred as
// the platform's wide pens are: w div 2 before the line's coordinate); other lines go through
// QPainter::drawLine.
void DrawLine(QPainter &Canvas, TPoint From, TPoint To);

// The platform colours of a raised 3D look, from the application palette when there is one.
QColor ButtonFaceColor();
QColor ButtonHighlightColor();
QColor ButtonShadowColor();

// The colour set of a drawn control for its target.
struct TColorSet {
    QColor BackColor;
    QColor PlotColor;
    QColor GridColor;
    QColor FrameColor;
    QColor AxisColor;
    QColor LabelColor;
    uint8_t SchemeIndex = 0; // 0 dark scheme on screen, 1 white scheme (and every export)
};
// Non-screen targets (exports) are always white with black lines; on screen the plot is black
// with white frame unless WhiteScheme.
TColorSet ColorsFor(bool ScreenTarget, bool WhiteScheme);

// The toolkit default for new controls' WhiteScheme; false in this program.
bool DefaultWhiteScheme();
void SetDefaultWhiteScheme(bool White);
