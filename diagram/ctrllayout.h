#pragma once
// Pure layout arithmetic of the drawn controls, kept apart from painting so it can be tested
// exactly: plot rectangle margins, zoom history, hint placement, arranger cells and header-field
// insets. Rectangles are left/top/right/bottom with right and bottom exclusive.
#include "diagram/geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Round to the nearest integer, ties to even, as every layout formula here does.
int RoundEven(double Value);

// ---- Plot rectangle of a diagram --------------------------------------------------------------
struct TPlotMargins {
    float CharsAtLeft = 5, CharsAtRight = 2, LinesOnTop = 0.5f, LinesOnBottom = 1;
};
struct TPlotLayout {
    TRect PlotRect;
    int MinWidth = 10, MinHeight = 10;
};
// R: the target rectangle; TickLength: LineHeight div 3; CharWidth, LineHeight of the target font.
TPlotLayout CalcPlotLayout(const TRect &R, const TPlotMargins &M, int TickLength, int CharWidth,
                           int LineHeight);
// Margin growth after an axis paint: the margin in characters that a label of LabelWidth pixels
// needs, or Current when that is not more.
float GrownMargin(float Current, int LabelWidth, int CharWidth);

// ---- Zoom history ------------------------------------------------------------------------------
struct TZoomRanges {
    float XMin = 0, XMax = 0, YMin = 0, YMax = 0;
    bool operator==(const TZoomRanges &) const = default;
};
// Holds at most 6 views; when full, the second oldest is dropped so the first view always
// survives.
class TZoomHistory {
public:
    static constexpr int MaxRecords = 6;
    void Push(const TZoomRanges &R);
    // Removes and returns the newest record; false when empty.
    bool Pop(TZoomRanges &R);
    void Clear() { Records.clear(); }
    int Count() const { return static_cast<int>(Records.size()); }
    bool Empty() const { return Records.empty(); }
    const TZoomRanges &At(int Index) const { return Records.at(static_cast<size_t>(Index)); }

private:
    std::vector<TZoomRanges> Records;
};
// Whether a drag from (x0, y0) to (x1, y1) is large enough to zoom (more than 10 pixels both ways).
bool IsZoomDrag(int X0, int Y0, int X1, int Y1);
// Whether the pointer left the click zone (more than 10 pixels in x or in y).
bool LeftClickZone(int X0, int Y0, int X1, int Y1);

// ---- Hint bubble ---------------------------------------------------------------------------------
struct THintPlacement {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    int PointerX = 0;
    bool PointerDown = true;
};
// Anchor in parent coordinates, box size and pointer length from the measurement, ParentWidth the
// parent's client width.
THintPlacement PlaceHint(int AnchorX, int AnchorY, int BoxWidth, int BoxHeight, int PointerLength,
                         int ParentWidth);

// ---- Arranger cells ---------------------------------------------------------------------------------
enum TArrangeOrder : std::uint8_t {
    aoAutoLines,
    aoAutoCols,
    aoFixLines,
    aoFixCols,
    aoLinesBigTop,
    aoLinesBigBottom,
    aoColsBigLeft,
    aoColsBigRight
};
// One rectangle per cell in cell order; n below 1 counts as 1. An unknown order lays out like
// aoAutoLines.
std::vector<TRect> ComputeCells(TArrangeOrder Order, int N, const TRect &R);

// ---- Header field insets ------------------------------------------------------------------------
struct TFrameInsets {
    float LeftChars = 1, RightChars = 1, TopLines = 0, BotLines = 0;
};
// Step 1 and 2 of caption layout: Rect inset by the frame, then at least one line high and one
// character wide.
TRect InsetCaptionRect(const TRect &R, const TFrameInsets &F, int CharWidth, int LineHeight);
// Undo of the insets (step 8) so a measured rectangle includes the frame margins.
TRect OutsetCaptionRect(const TRect &R, const TFrameInsets &F, int CharWidth, int LineHeight);
