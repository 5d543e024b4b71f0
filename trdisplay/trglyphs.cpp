/*
 * Turns a glyph name into a QIcon whose picture is drawn afresh at each requested size. TRGlyph
 * looks the name up in a constant table and gives the shape and colour flag found there to a new
 * TGlyphEngine. Qt then calls that engine, either to draw on an existing painter or to produce a
 * pixmap, and both ways end in PaintGlyph. RichColourDisplay stands apart: the lookup does not
 * consult it, so the name alone decides between plain and coloured.
 */
#include "trdisplay/trglyphs.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>

namespace {
enum class TShape { PrevSet, NextSet, ZoomIn, ZoomOut, PlayWave, SampleMarks };

struct TGlyphKind {
    const char *Name;
    TShape Shape;
    bool Rich;
};

constexpr TGlyphKind GlyphKinds[] = {
    {"bmpglPrevSet", TShape::PrevSet, false},       {"bmpglNextSet", TShape::NextSet, false},
    {"bmpglZoomIn", TShape::ZoomIn, false},         {"bmpglZoomOut", TShape::ZoomOut, false},
    {"bmpglPlayWave", TShape::PlayWave, false},     {"resbmptrPrev256", TShape::PrevSet, true},
    {"resbmptrNext256", TShape::NextSet, true},     {"resbmptrZoomIn256", TShape::ZoomIn, true},
    {"resbmptrZoomOut256", TShape::ZoomOut, true},  {"resbmpTRSampleMarks", TShape::SampleMarks, true},
};

// Shapes are laid out on a 16 x 16 grid and scaled to the requested rectangle.
void PaintGlyph(QPainter &p, const QRectF &rect, TShape shape, bool rich, bool disabled)
{
    // The shorter side sets the scale and the glyph is centred: a 32 x 20 rectangle at the origin
    // gives side 20, an origin of (6, 0) and 1.25 pixels per grid unit.
    const qreal side = std::min(rect.width(), rect.height());
    // The painter may belong to the caller, so transform, pen, brush and hints must be put back by
    // the restore at the end; an early return would skip it.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    p.scale(side / 16.0, side / 16.0);

    // Disabled takes precedence over rich. In a plain enabled glyph accent and warm both equal
    // ink.
    const QColor ink = disabled ? QColor(160, 160, 160) : QColor(20, 20, 20);
    const QColor accent = disabled ? QColor(190, 190, 190) : (rich ? QColor(0, 110, 200) : ink);
    const QColor warm = disabled ? QColor(190, 190, 190) : (rich ? QColor(0, 150, 60) : ink);
    QPen outline(ink, 1.0);
    outline.setJoinStyle(Qt::RoundJoin);
    outline.setCapStyle(Qt::RoundCap);

    // The two directions mirror each other about x = 8, so a changed coordinate x needs 16 - x on
    // the other side: 3.5 and 12.5, 11 and 5.
    auto triangle = [&](bool right) {
        QPainterPath path;
        if (right) {
            path.moveTo(3.5, 3);
            path.lineTo(11, 8);
            path.lineTo(3.5, 13);
        } else {
            path.moveTo(12.5, 3);
            path.lineTo(5, 8);
            path.lineTo(12.5, 13);
        }
        path.closeSubpath();
        if (rich && !disabled) {
            QLinearGradient g(0, 3, 0, 13);
            g.setColorAt(0, accent.lighter(150));
            g.setColorAt(1, accent);
            p.setBrush(g);
        } else {
            p.setBrush(accent);
        }
        p.setPen(outline);
        p.drawPath(path);
        // Without a pen the bar keeps its exact width of 1.8; the outline would add half a unit on
        // each side.
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRect(right ? QRectF(11.5, 3, 1.8, 10) : QRectF(2.7, 3, 1.8, 10));
    };
    auto magnifier = [&](bool plus) {
        const QColor glass = disabled ? QColor(235, 235, 235) : (rich ? QColor(215, 235, 255) : Qt::white);
        p.setPen(QPen(ink, 1.2));
        p.setBrush(glass);
        p.drawEllipse(QPointF(6.5, 6.5), 4.6, 4.6);
        QPen handle(rich && !disabled ? QColor(120, 70, 20) : ink, 2.4);
        handle.setCapStyle(Qt::RoundCap);
        p.setPen(handle);
        // The round cap reaches 1.2 back from the start point, which lies about 5.2 from the lens
        // centre, so the handle overlaps the rim at 4.6 and leaves no gap.
        p.drawLine(QPointF(10.2, 10.2), QPointF(14, 14));
        QPen sign(accent, 1.6);
        sign.setCapStyle(Qt::FlatCap);
        p.setPen(sign);
        p.drawLine(QPointF(4.2, 6.5), QPointF(8.8, 6.5));
        if (plus)
            p.drawLine(QPointF(6.5, 4.2), QPointF(6.5, 8.8));
    };

    switch (shape) {
    case TShape::PrevSet: triangle(false); break;
    case TShape::NextSet: triangle(true); break;
    case TShape::ZoomIn: magnifier(true); break;
    case TShape::ZoomOut: magnifier(false); break;
    case TShape::PlayWave: {
        // A loudspeaker with two sound arcs.
        QPainterPath cone;
        cone.moveTo(1.5, 6);
        cone.lineTo(4.5, 6);
        cone.lineTo(8.5, 2.5);
        cone.lineTo(8.5, 13.5);
        cone.lineTo(4.5, 10);
        cone.lineTo(1.5, 10);
        cone.closeSubpath();
        p.setPen(outline);
        p.setBrush(rich && !disabled ? accent : ink);
        p.drawPath(cone);
        QPen wave(warm, 1.3);
        wave.setCapStyle(Qt::RoundCap);
        p.setPen(wave);
        p.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree from three o'clock: -55 to +55 degrees,
        // opening to the right.
        p.drawArc(QRectF(7, 5, 5, 6), -55 * 16, 110 * 16);
        p.drawArc(QRectF(6.5, 2.5, 8.5, 11), -55 * 16, 110 * 16);
        break;
    }
    case TShape::SampleMarks: {
        // A short curve with a mark on each sample.
        const QPointF points[] = {{1.5, 9}, {4, 4}, {6.5, 6}, {9, 12.5}, {11.5, 8}, {14.5, 5}};
        p.setPen(QPen(warm, 1.1));
        p.drawPolyline(points, int(std::size(points)));
        p.setPen(QPen(ink, 0.9));
        p.setBrush(rich && !disabled ? QColor(255, 220, 0) : Qt::white);
        // Drawn after the curve, so that the filled marks cover the line beneath them.
        for (const QPointF &pt : points)
            p.drawEllipse(pt, 1.4, 1.4);
        break;
    }
    }
    p.restore();
}

class TGlyphEngine : public QIconEngine {
public:
    TGlyphEngine(TShape shape, bool rich) : Shape(shape), Rich(rich) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        PaintGlyph(*painter, rect, Shape, Rich, mode == QIcon::Disabled);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // Drawn at the device's own pixel size, never scaled up from a small bitmap. Qt hands the
    // size over in device pixels already; scale only labels the pixmap.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const QSize pixels = size;
        QPixmap pm(pixels);
        // A new pixmap has undefined content, and the glyph leaves much of it unpainted.
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            PaintGlyph(p, QRectF(QPointF(0, 0), QSizeF(pixels)), Shape, Rich, mode == QIcon::Disabled);
        }
        // Set only after painting has ended: with a ratio of 2 set beforehand, the painter would
        // draw a 32 pixel glyph 64 pixels wide and cut it off.
        pm.setDevicePixelRatio(scale);
        return pm;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new TGlyphEngine(Shape, Rich); }

private:
    TShape Shape;
    bool Rich;
};
} // namespace

QIcon TRGlyph(const QString &name)
{
    // The comparison is exact, including case. The QIcon takes ownership of the engine.
    for (const TGlyphKind &kind : GlyphKinds)
        if (name == QLatin1String(kind.Name))
            return QIcon(new TGlyphEngine(kind.Shape, kind.Rich));
    return {};
}

bool RichColourDisplay()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the answer is true; a depth of 8 bits, 256 colours, still counts as plain.
    return !screen || screen->depth() > 8;
}
