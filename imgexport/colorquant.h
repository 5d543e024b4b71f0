#pragma once
// Colour reduction of a rendered true-colour bitmap to a palette, by octree quantization.
//
// TColorQuantizer keeps an octree of 8 levels below the root, one per bit of the colour channels
// from the most significant bit down; the child index at a level is 4 × red bit + 2 × green bit +
// blue bit. Leaves sum the colours and count the pixels that reach them. Whenever the leaves
// exceed MaxColors + 100, the tree is reduced to at most MaxColors + 7 leaves; Finish reduces it
// to at most MaxColors. The reduction rules, the palette order (depth first, children in index
// order) and the mapping descent are fixed, so that the same picture always gives the same
// palette and the same indices.
#include "imgexport/bitmapres.h"

#include <QRgb>
#include <cstdint>
#include <vector>

class TColorQuantizer {
public:
    explicit TColorQuantizer(int MaxColors);

    void AddColor(QRgb Colour);
    // Every pixel, row by row; Format_RGB888, Format_RGB32 or Format_RGB16.
    void AddImage(const QImage &Image);
    // The final reduction and the palette; no colours can be added afterwards.
    void Finish();
    // After Finish: the palette, at most MaxColors entries.
    const std::vector<QRgb> &Palette() const { return FPalette; }
    // After Finish: the palette index of a colour.
    int IndexOf(QRgb Colour) const;
    int LeafCount() const { return FLeafCount; }

private:
    struct TNode {
        uint64_t Red = 0, Green = 0, Blue = 0, Pixels = 0;
        int32_t Child[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
        int32_t Parent = -1;
        int32_t Prev = -1, Next = -1; // list of reducible nodes of the level
        int32_t PaletteIndex = 0;
        int8_t Depth = 0;
        int8_t ChildCount = 0;
        bool Leaf = false;
    };

    int32_t NewNode(int32_t Parent, int Depth);
    void FreeNode(int32_t N);
    void Unlink(int32_t N);
    void Reduce(bool Final);
    void Merge(int32_t N, bool StopAtMax);
    void ReplaceChains(int32_t N);
    uint64_t ChildPixels(int32_t N) const;
    int32_t AssignPalette(int32_t N);

    int FMaxColors;
    int FLeafCount = 0;
    bool FFinished = false;
    std::vector<TNode> FNodes;
    std::vector<int32_t> FFree;
    int32_t FReducible[8];
    // The leaf the last added colour went to; dropped whenever the tree is reduced.
    QRgb FLastColour = 0;
    int32_t FLastLeaf = -1;
    std::vector<QRgb> FPalette;
};

// Reduces a 24-bit Bitmap to the palette format of the colour-depth index Target (0: 2 colours,
// 1: 16, 2: 256). Nothing is done for 16 and 24 bits or a target that is not below the bitmap's
// depth. A transparent colour is inserted first and becomes the palette colour it maps to.
// False when the new bitmap cannot be allocated (Bitmap is then unchanged).
bool ReduceColors(TBitmapRes &Bitmap, int Target);
