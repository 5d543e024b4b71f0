#pragma once
// Integer points and rectangles of the drawing toolkit. A rectangle is given by its edges; Right
// and Bottom lie one pixel outside it, so Width = Right - Left. (QRect's right() is inclusive,
// which is why the toolkit keeps its own type and converts only when it hands a rectangle to Qt.)
#include <cstdint>

struct TPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const TPoint &, const TPoint &) = default;
};

struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // Left and top edges inside, right and bottom edges outside.
    bool Contains(TPoint P) const { return P.x >= Left && P.x < Right && P.y >= Top && P.y < Bottom; }
    TRect Inflated(int32_t D) const { return {Left - D, Top - D, Right + D, Bottom + D}; }
    TRect Translated(int32_t Dx, int32_t Dy) const { return {Left + Dx, Top + Dy, Right + Dx, Bottom + Dy}; }
    friend bool operator==(const TRect &, const TRect &) = default;
};
