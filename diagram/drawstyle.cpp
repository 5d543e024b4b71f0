/*
 * Scales pen weights to pixels, draws lines and chooses the colours of a control. A weight goes
 * through PenWidth and then SetPen; DrawLine later reads width and brush back from the canvas, so
 * the pen has to be set first. ColorsFor takes the scheme as an argument and does not consult the
 * shared default flag, which callers read through DefaultWhiteScheme.
 */
#include "diagram/drawstyle.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {

std::atomic<bool> GDefaultWhiteScheme{false};

QColor PaletteColor(QPalette::ColorRole Role, QColor Fallback)
{
    // The palette belongs to a GUI application. With no application object, or a console one, the
    // cast gives null and the fallback is used.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Active, Role);
    return Fallback;
}

} // namespace

int32_t PenWidth(int32_t Weight, int32_t Resolution)
{
    // Weight 3 at 250 dpi gives 2.5 and rounds to the even 2, while at 150 dpi 1.5 also becomes 2.
    // Weight 1 at 96 dpi gives 0.32, rounds to 0 and is raised to 1 so that the line stays
    // visible. The upper bound keeps the cast within range.
    const double width = std::nearbyint(static_cast<double>(Weight) * Resolution / 300.0);
    return static_cast<int32_t>(std::clamp(width, 1.0, 1e6));
}

void SetPen(QPainter &Canvas, int32_t Width, const QColor &Colour)
{
    QPen pen(Colour);
    pen.setStyle(Qt::SolidLine);
    pen.setWidth(std::max(Width, 1));
    // Flat ends keep a line from covering its end point, as lines here are drawn end-exclusive.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Width < 2 ? Qt::BevelJoin : Qt::MiterJoin);
    Canvas.setPen(pen);
}

void DrawLine(QPainter &Canvas, TPoint From, TPoint To)
{
    const QPen &pen = Canvas.pen();
    if (pen.style() == Qt::NoPen || From == To)
        return;
    const int64_t width = std::max(pen.width(), 1);
    // A pen of width 3 at x = 10 covers columns 9 to 11, and one of width 2 covers 9 and 10.
    const int64_t before = width / 2; // pixels of a wide pen before the line's coordinate
    auto fill = [&](int64_t left, int64_t top, int64_t right, int64_t bottom) { // inclusive
        Canvas.fillRect(QRectF(static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - left + 1),
                               static_cast<double>(bottom - top + 1)),
                        pen.brush());
    };
    if (From.x == To.x) {
        // The excluded end point is at the top when the line runs upwards, so the span starts one
        // pixel below it: from y = 10 to 4 fills rows 5 to 10, from 4 to 10 fills rows 4 to 9. The
        // 64-bit sums cannot overflow at the limits of the coordinates.
        const int64_t top = To.y > From.y ? From.y : int64_t{To.y} + 1;
        const int64_t bottom = To.y > From.y ? int64_t{To.y} - 1 : From.y;
        fill(From.x - before, top, From.x - before + width - 1, bottom);
    } else if (From.y == To.y) {
        const int64_t left = To.x > From.x ? From.x : int64_t{To.x} + 1;
        const int64_t right = To.x > From.x ? int64_t{To.x} - 1 : From.x;
        fill(left, From.y - before, right, From.y - before + width - 1);
    } else {
        Canvas.drawLine(QPoint(From.x, From.y), QPoint(To.x, To.y));
    }
}

QColor ButtonFaceColor() { return PaletteColor(QPalette::Button, QColor(240, 240, 240)); }
QColor ButtonHighlightColor() { return PaletteColor(QPalette::Light, QColor(255, 255, 255)); }
QColor ButtonShadowColor() { return PaletteColor(QPalette::Dark, QColor(160, 160, 160)); }

TColorSet ColorsFor(bool ScreenTarget, bool WhiteScheme)
{
    TColorSet c;
    c.AxisColor = c.LabelColor = Qt::black;
    // Tested before the scheme, so WhiteScheme has no effect on an export.
    if (!ScreenTarget) {
        c.BackColor = c.PlotColor = Qt::white;
        c.GridColor = c.FrameColor = Qt::black;
        c.SchemeIndex = 1;
    } else if (WhiteScheme) {
        c.BackColor = ButtonFaceColor();
        c.PlotColor = Qt::white;
        c.GridColor = ButtonShadowColor();
        c.FrameColor = Qt::black;
        c.SchemeIndex = 1;
    } else {
        c.BackColor = ButtonFaceColor();
        c.PlotColor = Qt::black;
        c.GridColor = ButtonShadowColor();
        c.FrameColor = Qt::white;
        c.SchemeIndex = 0;
    }
    return c;
}

bool DefaultWhiteScheme() { return GDefaultWhiteScheme.load(std::memory_order_relaxed); }
void SetDefaultWhiteScheme(bool White) { GDefaultWhiteScheme.store(White, std::memory_order_relaxed); }
