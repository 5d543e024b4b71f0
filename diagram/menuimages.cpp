/*
 * Builds menu icons by running small vector drawing functions on transparent pixmaps. The table
 * ties each resource name to its drawer, and ToolkitMenuImage finds the entry and renders it once
 * at normal and once at double resolution. Drawers work in a 16 by 16 coordinate space and leave
 * the scale to the caller; a new image needs a drawer and a table row.
 */
#include "diagram/menuimages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstring>

namespace {

using TDrawer = void (*)(QPainter &);

void DrawZoom(QPainter &P)
{
    // A magnifier: lens with a light glass, handle to the lower right.
    P.setPen(QPen(QColor(0, 0, 0), 1.5));
    P.setBrush(QColor(200, 230, 255));
    // The lens spans 1.5 to 10.5 on both axes, so its centre is (6, 6), where the two strokes of
    // the plus sign cross.
    P.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    P.setPen(QPen(QColor(96, 64, 32), 3, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(10, 10), QPointF(14, 14));
    P.setPen(QPen(QColor(0, 0, 0), 1));
    P.drawLine(QPointF(4, 6), QPointF(8, 6));
    P.drawLine(QPointF(6, 4), QPointF(6, 8));
}

void DrawProperties(QPainter &P)
{
    // A sheet with lines of settings and a check box.
    P.setPen(QColor(64, 64, 64));
    P.setBrush(Qt::white);
    P.drawRect(QRectF(2.5, 1.5, 11, 13));
    P.setPen(QColor(0, 0, 128));
    // Gives lines at 4.5, 7.5 and 10.5, one beside each check box. The half puts a one-unit line
    // on the middle of a pixel row, which keeps it sharp under antialiasing.
    for (int y = 4; y <= 12; y += 3)
        P.drawLine(QPointF(7, y + 0.5), QPointF(12, y + 0.5));
    P.setPen(QColor(0, 128, 0));
    P.drawRect(QRectF(4.5, 3.5, 1.5, 1.5));
    P.drawRect(QRectF(4.5, 6.5, 1.5, 1.5));
    P.drawRect(QRectF(4.5, 9.5, 1.5, 1.5));
}

void DrawDelete(QPainter &P)
{
    // A red cross.
    P.setPen(QPen(QColor(200, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    P.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void DrawClipCopy(QPainter &P)
{
    // Two overlapping sheets.
    P.setPen(QColor(64, 64, 64));
    P.setBrush(QColor(235, 235, 235));
    // The grey rear sheet comes first so that the white front sheet covers its corner.
    P.drawRect(QRectF(1.5, 1.5, 8, 10));
    P.setBrush(Qt::white);
    P.drawRect(QRectF(6.5, 4.5, 8, 10));
    P.setPen(QColor(0, 0, 128));
    for (int y = 7; y <= 12; y += 2)
        P.drawLine(QPointF(8, y + 0.5), QPointF(13, y + 0.5));
}

struct TImage {
    const char *Name;
    TDrawer Draw;
};

const TImage Images[] = {
    {"resbmpstdZoom", DrawZoom},
    {"resbmpstdProperties", DrawProperties},
    {"resbmpstdDelete", DrawDelete},
    {"resbmpstdClipCopy", DrawClipCopy},
};

} // namespace

QIcon ToolkitMenuImage(const char *Name)
{
    // strcmp must not be given a null pointer.
    if (!Name)
        return {};
    for (const TImage &image : Images) {
        if (std::strcmp(image.Name, Name) != 0)
            continue;
        QIcon icon;
        for (int scale : {1, 2}) {
            QPixmap pm(16 * scale, 16 * scale);
            // A new pixmap has undefined content, so it is cleared before drawing.
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            image.Draw(p);
            p.end();
            // Set after painting: a ratio set earlier would make the painter scale by itself, on
            // top of the explicit scale. The 32 pixel image then counts as 16 units wide.
            pm.setDevicePixelRatio(scale);
            icon.addPixmap(pm);
        }
        return icon;
    }
    return {};
}
