/*
 * Reduces the colours of an export bitmap with an octree: each pixel adds its red, green and blue
 * to a leaf, and leaves are merged into their parents while there are too many. Nodes refer to
 * each other by index into FNodes, and interior nodes also sit in one linked list per depth, from
 * which Reduce picks what to merge. Colours must be added first, then Finish builds the palette,
 * and only then does IndexOf give meaningful results. ReduceColors runs this whole sequence on a
 * TBitmapRes and replaces its image with an indexed one.
 */
#include "imgexport/colorquant.h"

#include "imgexport/imgoptions.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

namespace {
constexpr int LeafDepth = 8;
constexpr int32_t Root = 0;

// Takes one bit of each channel, the highest at level 0, and packs them as red 4, green 2, blue 1.
// For (255, 192, 111) level 0 gives 1, 1, 0, so child 6, and level 1 gives 1, 1, 1, so child 7.
int ChildIndex(QRgb c, int Level)
{
    const int bit = 7 - Level;
    return ((qRed(c) >> bit) & 1) << 2 | ((qGreen(c) >> bit) & 1) << 1 | ((qBlue(c) >> bit) & 1);
}
} // namespace

QRgb StoredPixelColor(QImage::Format Format, QRgb Colour)
{
    if (Format == QImage::Format_RGB16) {
        // 5-6-5 with the high bits repeated below, so that white stays white.
        const int r = qRed(Colour) >> 3, g = qGreen(Colour) >> 2, b = qBlue(Colour) >> 3;
        // For example (255, 192, 111) is cut to 31, 48, 13 and comes back as (255, 195, 107).
        return qRgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2);
    }
    return qRgb(qRed(Colour), qGreen(Colour), qBlue(Colour));
}

TColorQuantizer::TColorQuantizer(int MaxColors) : FMaxColors(std::max(1, MaxColors))
{
    // The list heads must be -1 before NewNode links the root into the list of depth 0. The root
    // gets index 0, which Root relies on.
    std::fill(std::begin(FReducible), std::end(FReducible), -1);
    FNodes.reserve(static_cast<size_t>(LeafDepth) * static_cast<size_t>(FMaxColors + 110) + 1);
    NewNode(-1, 0);
}

// Reuses a freed slot if there is one, resetting it fully. Otherwise FNodes grows, which may move
// the nodes, so callers must not hold a TNode reference across this call.
int32_t TColorQuantizer::NewNode(int32_t Parent, int Depth)
{
    int32_t n;
    if (!FFree.empty()) {
        n = FFree.back();
        FFree.pop_back();
        FNodes[static_cast<size_t>(n)] = TNode{};
    } else {
        n = static_cast<int32_t>(FNodes.size());
        FNodes.emplace_back();
    }
    TNode &node = FNodes[static_cast<size_t>(n)];
    node.Parent = Parent;
    node.Depth = static_cast<int8_t>(Depth);
    if (Depth == LeafDepth) {
        node.Leaf = true;
        ++FLeafCount;
    } else {
        // The most recently created first.
        node.Next = FReducible[Depth];
        if (node.Next >= 0)
            FNodes[static_cast<size_t>(node.Next)].Prev = n;
        FReducible[Depth] = n;
    }
    return n;
}

// Takes a node out of the list of its depth. The head is changed only if it is this node.
void TColorQuantizer::Unlink(int32_t N)
{
    TNode &node = FNodes[static_cast<size_t>(N)];
    if (node.Prev >= 0)
        FNodes[static_cast<size_t>(node.Prev)].Next = node.Next;
    else if (FReducible[node.Depth] == N)
        FReducible[node.Depth] = node.Next;
    if (node.Next >= 0)
        FNodes[static_cast<size_t>(node.Next)].Prev = node.Prev;
    node.Prev = node.Next = -1;
}

// Only the index is recorded; the contents stay until NewNode reuses the slot, and the caller must
// clear the parent's Child entry.
void TColorQuantizer::FreeNode(int32_t N)
{
    FFree.push_back(N);
}

void TColorQuantizer::AddColor(QRgb Colour)
{
    if (FFinished)
        return;
    // Without alpha, equal colours compare equal to FLastColour whatever their alpha was.
    Colour &= 0xFFFFFF;
    int32_t n;
    if (FLastLeaf >= 0 && Colour == FLastColour) {
        n = FLastLeaf;
    } else {
        n = Root;
        // The descent ends at depth 8, or earlier at a node that merging has turned into a leaf,
        // which then takes in all further colours below it.
        for (int level = 0; !FNodes[static_cast<size_t>(n)].Leaf; ++level) {
            const int i = ChildIndex(Colour, level);
            int32_t c = FNodes[static_cast<size_t>(n)].Child[i];
            if (c < 0) {
                c = NewNode(n, level + 1);
                FNodes[static_cast<size_t>(n)].Child[i] = c;
                ++FNodes[static_cast<size_t>(n)].ChildCount;
            }
            n = c;
        }
    }
    TNode &leaf = FNodes[static_cast<size_t>(n)];
    leaf.Red += static_cast<uint64_t>(qRed(Colour));
    leaf.Green += static_cast<uint64_t>(qGreen(Colour));
    leaf.Blue += static_cast<uint64_t>(qBlue(Colour));
    ++leaf.Pixels;
    FLastColour = Colour;
    FLastLeaf = n;
    // Pruning runs in batches: with 256 colours it starts at 357 leaves and goes on until at most
    // 263 are left. The spare leaves leave Finish some choice.
    if (FLeafCount > FMaxColors + 100) {
        while (FLeafCount > FMaxColors + 7)
            Reduce(false);
        // The remembered leaf may have been merged away and its slot freed.
        FLastLeaf = -1;
    }
}

void TColorQuantizer::AddImage(const QImage &Image)
{
    const int w = Image.width();
    for (int y = 0; y < Image.height(); ++y) {
        const uchar *line = Image.constScanLine(y);
        switch (Image.format()) {
        case QImage::Format_RGB888:
            for (int x = 0; x < w; ++x, line += 3)
                AddColor(qRgb(line[0], line[1], line[2]));
            break;
        case QImage::Format_RGB16: {
            const auto *p = reinterpret_cast<const quint16 *>(line);
            for (int x = 0; x < w; ++x) {
                const int v = p[x], r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                // The same widening as in StoredPixelColor, so a transparent colour passed through
                // that function falls on the same leaf as its pixels.
                AddColor(qRgb(r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2));
            }
            break;
        }
        default: {
            // Converting row by row avoids a second full-size copy of the image.
            const QImage row = Image.copy(0, y, w, 1).convertToFormat(QImage::Format_RGB32);
            const auto *p = reinterpret_cast<const QRgb *>(row.constScanLine(0));
            for (int x = 0; x < w; ++x)
                AddColor(p[x]);
        }
        }
    }
}

uint64_t TColorQuantizer::ChildPixels(int32_t N) const
{
    uint64_t sum = 0;
    for (int32_t c : FNodes[static_cast<size_t>(N)].Child)
        if (c >= 0)
            sum += FNodes[static_cast<size_t>(c)].Pixels;
    return sum;
}

// Merges the node with the fewest pixels below it on the deepest level that has interior nodes, so
// the least used colours lose their detail first. Each call turns at least one interior node into
// a leaf, so the callers' loops end even when a single-child merge leaves the leaf count as it
// was.
void TColorQuantizer::Reduce(bool Final)
{
    int depth = LeafDepth - 1;
    while (depth >= 0 && FReducible[depth] < 0)
        --depth;
    if (depth < 0)
        return;
    // The children of a node on the deepest level with reducible nodes are all leaves.
    int32_t best = -1;
    uint64_t bestPixels = std::numeric_limits<uint64_t>::max();
    for (int32_t n = FReducible[depth]; n >= 0; n = FNodes[static_cast<size_t>(n)].Next) {
        // Merging k children lowers the count by k - 1. With 18 leaves and a limit of 16, a node
        // with 3 children gives 16 and qualifies, one with 4 gives 15 and is skipped.
        if (Final && FLeafCount - (FNodes[static_cast<size_t>(n)].ChildCount - 1) < FMaxColors)
            continue; // would go below the palette size
        const uint64_t pixels = ChildPixels(n);
        if (pixels < bestPixels) {
            best = n;
            bestPixels = pixels;
            // A leaf is created with its first pixel, so no sum can be below 1.
            if (pixels < 2)
                break;
        }
    }
    if (best >= 0) {
        Merge(best, false);
        ReplaceChains(best);
        return;
    }
    // Every merge overshoots: the node with the fewest children, merged only down to the size.
    int fewest = 9;
    for (int32_t n = FReducible[depth]; n >= 0; n = FNodes[static_cast<size_t>(n)].Next)
        if (FNodes[static_cast<size_t>(n)].ChildCount < fewest) {
            fewest = FNodes[static_cast<size_t>(n)].ChildCount;
            best = n;
        }
    Merge(best, true);
    // A partly merged node still has children and cannot be moved up a chain.
    if (FNodes[static_cast<size_t>(best)].ChildCount == 0)
        ReplaceChains(best);
}

// Adds the children's sums to the node and frees them. With StopAtMax it can stop early, leaving a
// leaf that still has children: from 18 leaves to a limit of 16, the first child keeps 18, the
// next two give 17 and 16, and a fourth stays.
void TColorQuantizer::Merge(int32_t N, bool StopAtMax)
{
    for (int i = 0; i < 8; ++i) {
        const int32_t c = FNodes[static_cast<size_t>(N)].Child[i];
        if (c < 0)
            continue;
        TNode &node = FNodes[static_cast<size_t>(N)];
        if (node.Leaf && StopAtMax && FLeafCount <= FMaxColors)
            break;
        const TNode &child = FNodes[static_cast<size_t>(c)];
        node.Red += child.Red;
        node.Green += child.Green;
        node.Blue += child.Blue;
        node.Pixels += child.Pixels;
        node.Child[i] = -1;
        --node.ChildCount;
        FreeNode(c);
        if (!node.Leaf) {
            // The node becomes the leaf that the first child was: the count stays.
            node.Leaf = true;
            Unlink(N);
        } else {
            --FLeafCount;
        }
    }
}

// Moves a lone leaf up through its single-child ancestors, freeing one node per step. The leaf
// count does not change, since one leaf goes and its parent becomes one.
void TColorQuantizer::ReplaceChains(int32_t N)
{
    // A chain node whose single child is a leaf becomes that leaf; the root is never replaced.
    for (int32_t p = FNodes[static_cast<size_t>(N)].Parent; p > Root; p = FNodes[static_cast<size_t>(p)].Parent) {
        TNode &parent = FNodes[static_cast<size_t>(p)];
        if (parent.Leaf || parent.ChildCount != 1)
            return;
        const int32_t c = N;
        const TNode &child = FNodes[static_cast<size_t>(c)];
        if (!child.Leaf || child.ChildCount != 0)
            return;
        parent.Red = child.Red;
        parent.Green = child.Green;
        parent.Blue = child.Blue;
        parent.Pixels = child.Pixels;
        for (int32_t &slot : parent.Child)
            if (slot == c)
                slot = -1;
        parent.ChildCount = 0;
        parent.Leaf = true;
        Unlink(p);
        FreeNode(c);
        N = p;
    }
}

// Numbers the leaves depth first and returns the first index found in the subtree, or -1 if it has
// none. The palette colour is the mean, rounded down: reds 10 and 13 give 11.
int32_t TColorQuantizer::AssignPalette(int32_t N)
{
    TNode &node = FNodes[static_cast<size_t>(N)];
    int32_t first = -1;
    if (node.Leaf) {
        node.PaletteIndex = static_cast<int32_t>(FPalette.size());
        first = node.PaletteIndex;
        if (node.Pixels == 0)
            FPalette.push_back(qRgb(0, 0, 0));
        else
            FPalette.push_back(qRgb(static_cast<int>(node.Red / node.Pixels), static_cast<int>(node.Green / node.Pixels),
                                    static_cast<int>(node.Blue / node.Pixels)));
    }
    for (int i = 0; i < 8; ++i) {
        const int32_t c = FNodes[static_cast<size_t>(N)].Child[i];
        if (c < 0)
            continue;
        const int32_t sub = AssignPalette(c);
        if (first < 0)
            first = sub;
    }
    // A node without colour of its own maps to its first leaf; only colours that were never
    // added can end there.
    if (!FNodes[static_cast<size_t>(N)].Leaf)
        FNodes[static_cast<size_t>(N)].PaletteIndex = std::max(first, 0);
    return first;
}

void TColorQuantizer::Finish()
{
    if (FFinished)
        return;
    while (FLeafCount > FMaxColors)
        Reduce(true);
    FPalette.clear();
    AssignPalette(Root);
    FFinished = true;
    FLastLeaf = -1;
}

// Follows children as far as they exist instead of stopping at the first leaf, because a partly
// merged leaf keeps some children with palette entries of their own.
int TColorQuantizer::IndexOf(QRgb Colour) const
{
    int32_t n = Root;
    for (int level = 0; level < LeafDepth; ++level) {
        const int32_t c = FNodes[static_cast<size_t>(n)].Child[ChildIndex(Colour, level)];
        if (c < 0)
            break;
        n = c;
    }
    return FNodes[static_cast<size_t>(n)].PaletteIndex;
}

// Returns true also when there is nothing to do: an unknown Target, a null image or a depth that
// is already low enough. False means the new image could not be allocated, and Bitmap is then
// unchanged.
bool ReduceColors(TBitmapRes &Bitmap, int Target)
{
    if (Target < 0 || Target > 2)
        return true;
    const int bits = ColorDepthTable[static_cast<size_t>(Target)].BitsPerPixel;
    if (bits >= Bitmap.BitsPerPixel || Bitmap.Image.isNull())
        return true;
    TColorQuantizer q(static_cast<int>(ColorDepthTable[static_cast<size_t>(Target)].Colors));
    const QRgb transparent = StoredPixelColor(Bitmap.Image.format(), Bitmap.TransparentColor);
    // Counted as one pixel, so that the colour takes part in the palette even if no pixel has it.
    if (Bitmap.Transparent)
        q.AddColor(transparent);
    q.AddImage(Bitmap.Image);
    q.Finish();

    const int w = Bitmap.Image.width(), h = Bitmap.Image.height();
    QImage out(w, h, QImage::Format_Indexed8);
    if (out.isNull())
        return false;
    out.setColorTable(QList<QRgb>(q.Palette().begin(), q.Palette().end()));
    out.setDotsPerMeterX(Bitmap.PixelsPerMeterX);
    out.setDotsPerMeterY(Bitmap.PixelsPerMeterY);
    // Diagrams have few colours in long runs: a small direct-mapped memo saves most descents.
    std::array<QRgb, 4096> memoColour;
    std::array<int16_t, 4096> memoIndex;
    // An index of -1 marks an empty slot, so memoColour needs no initial values.
    memoIndex.fill(-1);
    const QImage &in = Bitmap.Image;
    for (int y = 0; y < h; ++y) {
        uchar *dst = out.scanLine(y);
        const uchar *src = in.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            QRgb c;
            if (in.format() == QImage::Format_RGB888) {
                c = qRgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]) & 0xFFFFFF;
            } else {
                c = in.pixel(x, y) & 0xFFFFFF;
            }
            // Different colours can share a slot, hence the comparison below; a clash only costs
            // another descent. 0xFFC06F gives 0xFFC ^ 0x06F = 0xF93.
            const size_t slot = ((c >> 12) ^ c) & 4095;
            if (memoIndex[slot] < 0 || memoColour[slot] != c) {
                memoColour[slot] = c;
                memoIndex[slot] = static_cast<int16_t>(q.IndexOf(c));
            }
            dst[x] = static_cast<uchar>(memoIndex[slot]);
        }
    }
    // Merging may have averaged the transparent colour with others, so it is replaced by the
    // palette entry its pixels now have.
    if (Bitmap.Transparent)
        Bitmap.TransparentColor = q.Palette()[static_cast<size_t>(q.IndexOf(transparent))];
    // The reference in points to this image, so it may be replaced only after the last pixel is
    // read.
    Bitmap.Image = std::move(out);
    Bitmap.BitsPerPixel = bits;
    return true;
}
