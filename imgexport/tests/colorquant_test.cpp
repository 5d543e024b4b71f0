// Octree colour reduction: exact palettes for few colours, the palette order, bounded results
// for many colours, reproducibility and the transparent colour.
#include "imgexport/colorquant.h"
#include "imgexport/imgoptions.h"

#include <gtest/gtest.h>
#include <set>

namespace {

TBitmapRes Rgb888(int W, int H, const std::function<QRgb(int, int)> &Pixel)
{
    TBitmapRes b;
    b.Image = QImage(W, H, QImage::Format_RGB888);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.Image.setPixel(x, y, Pixel(x, y));
    b.BitsPerPixel = 24;
    return b;
}

TEST(ReduceColors, FewerColoursThanThePaletteAreKeptExactly)
{
    const QRgb colours[] = {qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(255, 0, 0),   qRgb(0, 128, 0),
                            qRgb(0, 0, 255),   qRgb(12, 34, 56),    qRgb(13, 34, 56),  qRgb(200, 200, 201),
                            qRgb(200, 200, 200), qRgb(1, 1, 1),     qRgb(127, 128, 129), qRgb(254, 254, 254)};
    const int n = int(std::size(colours));
    TBitmapRes b = Rgb888(37, 11, [&](int x, int y) { return colours[(x * 7 + y * 3) % n]; });
    const QImage original = b.Image.copy();
    ASSERT_TRUE(ReduceColors(b, 1));
    EXPECT_EQ(b.BitsPerPixel, 4);
    ASSERT_EQ(b.Image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(b.Image.colorCount(), n);
    for (int y = 0; y < b.Image.height(); ++y)
        for (int x = 0; x < b.Image.width(); ++x)
            ASSERT_EQ(b.Image.pixel(x, y) & 0xFFFFFF, original.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    // Depth first in child order: the palette is sorted by the interleaved bits of the colour.
    const QList<QRgb> palette = b.Image.colorTable();
    EXPECT_EQ(palette.front() & 0xFFFFFF, qRgb(0, 0, 0) & 0xFFFFFF);
    EXPECT_EQ(palette.back() & 0xFFFFFF, qRgb(255, 255, 255) & 0xFFFFFF);
}

TEST(ReduceColors, TwoColoursGiveATwoEntryPalette)
{
    TBitmapRes b = Rgb888(20, 20, [](int x, int y) { return (x + y) % 3 ? qRgb(255, 255, 255) : qRgb(0, 0, 160); });
    ASSERT_TRUE(ReduceColors(b, 2));
    EXPECT_EQ(b.BitsPerPixel, 8);
    ASSERT_EQ(b.Image.colorCount(), 2);
    EXPECT_EQ(b.Image.color(0) & 0xFFFFFF, qRgb(0, 0, 160) & 0xFFFFFF);
    EXPECT_EQ(b.Image.color(1) & 0xFFFFFF, qRgb(255, 255, 255) & 0xFFFFFF);
    EXPECT_EQ(b.Image.pixelIndex(0, 0), 0);
    EXPECT_EQ(b.Image.pixelIndex(1, 0), 1);
}

TEST(ReduceColors, NothingForDirectDepths)
{
    TBitmapRes b = Rgb888(4, 4, [](int x, int) { return qRgb(x * 60, 0, 0); });
    for (int target : {3, 4}) {
        ASSERT_TRUE(ReduceColors(b, target));
        EXPECT_EQ(b.BitsPerPixel, 24);
        EXPECT_EQ(b.Image.format(), QImage::Format_RGB888);
    }
}

// Final reduction by hand: black ×5 and (0,0,1) ×1 share every node down to the last bit; white
// ×3 has a branch of its own. To 2 colours: the white chain merges first (fewest pixels, stays
// at 3 leaves), then the black pair; the palette is black (integer mean) and white.
TEST(ColorQuantizer, FinalReductionByHand)
{
    TColorQuantizer q(2);
    for (int i = 0; i < 5; ++i)
        q.AddColor(qRgb(0, 0, 0));
    q.AddColor(qRgb(0, 0, 1));
    for (int i = 0; i < 3; ++i)
        q.AddColor(qRgb(255, 255, 255));
    EXPECT_EQ(q.LeafCount(), 3);
    q.Finish();
    ASSERT_EQ(q.Palette().size(), 2u);
    EXPECT_EQ(q.Palette()[0] & 0xFFFFFF, 0u);
    EXPECT_EQ(q.Palette()[1] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(q.IndexOf(qRgb(0, 0, 1)), 0);
    EXPECT_EQ(q.IndexOf(qRgb(255, 255, 255)), 1);
}

TEST(ReduceColors, ManyColoursStayCloseAndReproducible)
{
    const auto gradient = [](int x, int y) { return qRgb(x * 4, y * 4, (x * y) % 256); };
    TBitmapRes a = Rgb888(64, 64, gradient), b = Rgb888(64, 64, gradient);
    const QImage original = a.Image.copy();
    ASSERT_TRUE(ReduceColors(a, 2));
    ASSERT_TRUE(ReduceColors(b, 2));
    EXPECT_LE(a.Image.colorCount(), 256);
    EXPECT_GE(a.Image.colorCount(), 200);
    EXPECT_EQ(a.Image.colorTable(), b.Image.colorTable());
    EXPECT_EQ(a.Image, b.Image);
    // Each pixel lands on a palette colour near its own.
    double error = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QRgb o = original.pixel(x, y), r = a.Image.pixel(x, y);
            error += std::abs(qRed(o) - qRed(r)) + std::abs(qGreen(o) - qGreen(r)) + std::abs(qBlue(o) - qBlue(r));
        }
    EXPECT_LT(error / (64 * 64 * 3), 12.0);

    TBitmapRes c = Rgb888(64, 64, gradient);
    ASSERT_TRUE(ReduceColors(c, 1));
    EXPECT_LE(c.Image.colorCount(), 16);
    EXPECT_EQ(c.BitsPerPixel, 4);
}

TEST(ReduceColors, TransparentColourBecomesItsPaletteColour)
{
    TBitmapRes b = Rgb888(30, 30, [](int x, int y) { return qRgb(x * 8, y * 8, 77); });
    b.Transparent = true;
    b.TransparentColor = qRgb(255, 192, 111); // not in the picture: inserted first all the same
    ASSERT_TRUE(ReduceColors(b, 1));
    const QList<QRgb> palette = b.Image.colorTable();
    EXPECT_NE(std::find(palette.begin(), palette.end(), b.TransparentColor | 0xFF000000u), palette.end());

    TBitmapRes few = Rgb888(8, 8, [](int x, int) { return x < 4 ? qRgb(255, 192, 111) : qRgb(0, 0, 0); });
    few.Transparent = true;
    few.TransparentColor = qRgb(255, 192, 111);
    ASSERT_TRUE(ReduceColors(few, 2));
    EXPECT_EQ(few.TransparentColor & 0xFFFFFF, qRgb(255, 192, 111) & 0xFFFFFF);
    EXPECT_EQ(few.Image.colorCount(), 2);
}

} // namespace
