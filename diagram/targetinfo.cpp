/*
 * Binds a painter to a resolution, so that fonts, pens and borders get the pixel sizes that
 * resolution calls for. The constructor settles resolution and colour scheme; ApplyFont then puts
 * a scaled font on the painter and fills the metrics that layout reads. TextExtent and TextOut
 * measure with whatever font the painter holds at that moment, so ApplyFont has to come first, and
 * again after SetCanvas.
 */
#include "diagram/targetinfo.h"

#include "diagram/drawstyle.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPolygon>
#include <QScreen>
#include <cmath>

namespace {

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int32_t RoundInt(double V) { return static_cast<int32_t>(std::nearbyint(V)); }

int32_t ScreenResolution(const QPainter *Canvas)
{
    if (Canvas && Canvas->device())
        return Canvas->device()->logicalDpiY();
    // The application object may be absent or not a GUI one; the cast rules out both before the
    // screen is asked.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            return RoundInt(screen->logicalDotsPerInchY());
    return 96;
}

} // namespace

TTargetInfo::TTargetInfo(TTargetKind AKind, int32_t AResolution, QPainter *ACanvas) : Kind(AKind), Canvas(ACanvas)
{
    if (Kind == tkScreen) {
        Resolution = ScreenResolution(Canvas);
        SchemeIndex = DefaultWhiteScheme() ? 1 : 0;
    } else {
        Resolution = AResolution > 0 ? AResolution : 96;
        SchemeIndex = 1;
        Monochrome = Kind == tkBitmap;
    }
}

void TTargetInfo::SetCanvas(QPainter *NewCanvas)
{
    Canvas = NewCanvas;
    // The new painter has its own font, so the remembered one must not let ApplyFont skip. Metrics
    // keep their old values until then.
    AppliedFont.reset();
}

int32_t TTargetInfo::PenWidth(int32_t Weight) const { return ::PenWidth(Weight, Resolution); }

QFont TTargetInfo::TargetFont() const
{
    QFont f = Font;
    // The point size must hold at Resolution, whatever dots per inch the device reports.
    if (f.pointSizeF() > 0 && Canvas && Canvas->device()) {
        // An 8 point font for 300 dpi on a 72 dpi device is set as 8 * 300 / 72 = 33.3 points.
        // Fonts sized in pixels pass unchanged.
        const int deviceDpi = Canvas->device()->logicalDpiY();
        if (deviceDpi > 0 && deviceDpi != Resolution)
            f.setPointSizeF(f.pointSizeF() * Resolution / deviceDpi);
    }
    return f;
}

void TTargetInfo::ApplyFont(const QFont &NewFont)
{
    // Returns before the font is remembered, so the same font still takes effect once the painter
    // is active.
    if (!Canvas || !Canvas->isActive() || !Canvas->device())
        return;
    if (AppliedFont && *AppliedFont == NewFont)
        return;
    // Holds the font as requested, since Font may get another family below and would then never
    // compare equal.
    AppliedFont = NewFont;
    Font = NewFont;
    if (Kind != tkScreen && Font.family().compare(QStringLiteral("courier"), Qt::CaseInsensitive) == 0)
        Font.setFamily(QStringLiteral("Courier New"));
    const QFont f = TargetFont();
    Canvas->setFont(f);
    const QFontMetricsF m(f, Canvas->device());
    Metrics.Height = RoundInt(m.height());
    Metrics.Ascent = RoundInt(m.ascent());
    Metrics.Descent = RoundInt(m.descent());
    // FontHeight reads Font, which therefore has to be set by now.
    Metrics.InternalLeading = std::max(0, Metrics.Height - FontHeight());
    Metrics.ExternalLeading = RoundInt(m.leading());
    Metrics.AveCharWidth = std::max(1, RoundInt(m.averageCharWidth()));
    Metrics.MaxCharWidth = RoundInt(m.maxWidth());
    CharHeight = Metrics.Height;
    CharWidth = Metrics.AveCharWidth;
}

int32_t TTargetInfo::FontHeight() const
{
    if (Font.pointSizeF() > 0)
        return RoundInt(Font.pointSizeF() * Resolution / 72.0);
    return std::max(Font.pixelSize(), 0);
}

TTextSize TTargetInfo::TextExtent(const std::string &Text) const
{
    if (!Canvas || !Canvas->isActive() || !Canvas->device())
        return {};
    // Subtracting 1e-6 keeps floating-point noise from adding a pixel: 12.0000001 stays 12.
    const QFontMetricsF m(Canvas->font(), Canvas->device());
    // Rounded up: a label measured short would be let through the collision test.
    return {static_cast<int32_t>(std::ceil(m.horizontalAdvance(QString::fromStdString(Text)) - 1e-6)), RoundInt(m.height())};
}

void TTargetInfo::TextOut(int32_t X, int32_t Y, const std::string &Text) const
{
    if (!Canvas || !Canvas->isActive())
        return;
    const QFontMetricsF m(Canvas->font(), Canvas->device());
    // drawText expects the baseline, hence the ascent added to the top edge.
    Canvas->drawText(QPointF(X, Y + m.ascent()), QString::fromStdString(Text));
}

void TTargetInfo::SetPen(int32_t Width, const QColor &Colour) const
{
    if (Canvas)
        ::SetPen(*Canvas, Width, Colour);
}

void TTargetInfo::DrawBorder(TBorderStyle Style, TRect R) const
{
    if (!Canvas || Style == bsNone || (Style == bsPrintOnly && Kind == tkScreen))
        return;
    const int32_t width = PenWidth(WeightBorder);
    const int32_t h = width / 2;
    // Right and Bottom are exclusive, so the inset there is at least 1 even when h is 0 for a
    // one-pixel pen.
    const int32_t a = h >= 2 ? h : 1;
    QColor first = Qt::black, second = Qt::black;
    if (Kind == tkScreen && Style == bsRaised) {
        first = ButtonHighlightColor();
        second = ButtonShadowColor();
    } else if (Kind == tkScreen && Style == bsLowered) {
        first = ButtonShadowColor();
        second = ButtonHighlightColor();
    }
    QPen pen(first);
    pen.setWidth(width);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    Canvas->setPen(pen);
    Canvas->drawPolyline(QPolygon({QPoint(R.Left + h, R.Bottom - h - 1), QPoint(R.Left + h, R.Top + h), QPoint(R.Right - a, R.Top + h)}));
    pen.setColor(second);
    Canvas->setPen(pen);
    // Drawn second, so the shared corners take the second colour. The pen stays set on the painter
    // afterwards.
    Canvas->drawPolyline(QPolygon({QPoint(R.Right - a, R.Top + h), QPoint(R.Right - a, R.Bottom - a), QPoint(R.Left + h, R.Bottom - a)}));
}
