#pragma once
// TBitmapRes: an export bitmap with its resolution in pixels per metre (written into the BMP
// information header, the PNG pHYs chunk and the JPEG density) and an optional transparent
// colour. The pixels live in one QImage whose format follows BitsPerPixel:
//   24 → Format_RGB888, 16 → Format_RGB16 (5-6-5), 8, 4, 2 and 1 → Format_Indexed8 with at most
//   256, 16, 4 or 2 colours in its colour table (the writers pack 4, 2 and 1 bit per pixel).
//   2 bits is a black and white picture with a transparent background, which only PNG can hold.
#include <QImage>
#include <cmath>

struct TBitmapRes {
    QImage Image;
    int BitsPerPixel = 24;
    int PixelsPerMeterX = 3780; // 96 dpi
    int PixelsPerMeterY = 3780;
    bool Transparent = false;
    QRgb TransparentColor = qRgb(255, 192, 111);

    // Resolution in dots per inch into pixels per metre, rounded.
    void SetResolution(int Dpi)
    {
        PixelsPerMeterX = PixelsPerMeterY = static_cast<int>(std::lround(Dpi / 0.0254));
    }
    // Whether Image is in the format BitsPerPixel asks for (and has a colour table that fits).
    bool IsConsistent() const
    {
        if (Image.isNull())
            return false;
        switch (BitsPerPixel) {
        case 24:
            return Image.format() == QImage::Format_RGB888;
        case 16:
            return Image.format() == QImage::Format_RGB16;
        case 8:
        case 4:
        case 2:
        case 1:
            return Image.format() == QImage::Format_Indexed8 && Image.colorCount() >= 1 &&
                   Image.colorCount() <= (1 << BitsPerPixel);
        default:
            return false;
        }
    }
};

// The colour that the pixel format of Format stores for Colour (e.g. the 5-6-5 value of a
// 16-bit bitmap, expanded back to 8 bits per channel): what a pixel filled with Colour reads.
QRgb StoredPixelColor(QImage::Format Format, QRgb Colour);
