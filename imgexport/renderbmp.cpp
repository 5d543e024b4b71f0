#include "imgexport/renderbmp.h"

#include "diagram/diacntn.h"
#include "imgexport/colorquant.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

QString ImageCreationErrorText()
{
    return QStringLiteral("Unexpected error occurred during image creation.\n\nPossible reasons:\n"
                          "   - Color format might not be supported for this graphic type.\n"
                          "   - Windows 9x based systems have a bitmap limitation to 16MB.\n"
                          "   - System resources might be too low to perform this operation.\n\n"
                          "Try to use a different color depth and smaller bitmap size.");
}

bool RenderBitmap(TDiagramContainer &Container, const TBitmapExportSize &Size, uint8_t Include, TBitmapRes &Bitmap)
{
    TBitmapExportSize s = Size;
    ClampExportSize(s);
    const int index = std::clamp<int>(s.PixelFormat, 0, static_cast<int>(ColorDepthTable.size()) - 1);
    const int bits = ColorDepthTable[static_cast<size_t>(index)].BitsPerPixel;
    const TExportGeometry g = ComputeExportGeometry(s);
    Bitmap.Image = QImage();
    if (!g.Valid)
        return false;
    Bitmap.SetResolution(s.Resolution);
    try {
        // Palette depths and black and white are drawn in 24 bits first; the painter cannot draw
        // into palette images.
        QImage image(g.Width, g.Height, bits == 16 ? QImage::Format_RGB16 : QImage::Format_RGB888);
        if (image.isNull())
            return false; // the pixel buffer could not be allocated
        image.setDotsPerMeterX(Bitmap.PixelsPerMeterX);
        image.setDotsPerMeterY(Bitmap.PixelsPerMeterY);
        // A transparent export shows its colour behind the controls, not their white; the plot
        // areas keep their own colour. Black and white cannot hold that colour, so the background
        // is told apart from the white plot by it and becomes a third, transparent palette entry.
        const QRgb transparent = Bitmap.TransparentColor & 0xFFFFFF;
        const bool monoBackground =
            index == 0 && Bitmap.Transparent && transparent != 0 && transparent != 0xFFFFFF;
        const std::optional<QColor> background =
            Bitmap.Transparent ? std::optional<QColor>(QColor(Bitmap.TransparentColor)) : std::nullopt;
        image.fill(background.value_or(QColor(Qt::white)));
        {
            QPainter painter(&image);
            if (!painter.isActive())
                return false;
            const int resolution = std::max(1, RoundHalfEven(s.Resolution * double(s.FontScale)));
            Container.RenderTo(painter, {0, 0, g.Width, g.Height}, resolution, index == 0, Include, background);
        }
        Bitmap.Image = std::move(image);
        Bitmap.BitsPerPixel = bits == 16 ? 16 : 24;
        if (index == 0) {
            // A monochrome bitmap keeps white where the picture is white and makes every other
            // colour black, as drawing into a one-bit device does.
            QImage mono(g.Width, g.Height, QImage::Format_Indexed8);
            if (mono.isNull()) {
                Bitmap.Image = QImage();
                return false;
            }
            QList<QRgb> colours{qRgb(0, 0, 0), qRgb(255, 255, 255)};
            if (monoBackground)
                colours << (transparent | 0xFF000000u);
            mono.setColorTable(colours);
            mono.setDotsPerMeterX(Bitmap.PixelsPerMeterX);
            mono.setDotsPerMeterY(Bitmap.PixelsPerMeterY);
            for (int y = 0; y < g.Height; ++y) {
                const uchar *src = Bitmap.Image.constScanLine(y);
                uchar *dst = mono.scanLine(y);
                for (int x = 0; x < g.Width; ++x, src += 3) {
                    const QRgb c = qRgb(src[0], src[1], src[2]) & 0xFFFFFF;
                    dst[x] = monoBackground && c == transparent ? 2 : c == 0xFFFFFF ? 1 : 0;
                }
            }
            Bitmap.Image = std::move(mono);
            Bitmap.BitsPerPixel = monoBackground ? 2 : 1;
        } else if (bits <= 8 && !ReduceColors(Bitmap, index)) {
            Bitmap.Image = QImage();
            return false;
        }
    } catch (const std::bad_alloc &) {
        Bitmap.Image = QImage();
        return false;
    }
    return true;
}
