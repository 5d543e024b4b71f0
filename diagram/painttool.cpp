/*
 * Translates stored pen, brush and symbol settings into Qt drawing state for a given target.
 * ApplyPaintTool picks the colours, reduces them for monochrome devices, scales the pen width and
 * sets the canvas, returning the chosen values as well. TDrawStyles::Draw then paints with
 * whatever pen and brush the canvas holds, so the tool has to be applied first.
 */
#include "diagram/painttool.h"

#include "diagram/targetinfo.h"

#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <algorithm>

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128 and blue 255. The top byte is
// ignored.
QColor PlatformColour(uint32_t Value)
{
    return QColor(static_cast<int>(Value & 0xFF), static_cast<int>((Value >> 8) & 0xFF), static_cast<int>((Value >> 16) & 0xFF));
}

// The inverse of PlatformColour; alpha is dropped.
uint32_t ToPlatformColour(const QColor &C)
{
    return static_cast<uint32_t>(C.red()) | (static_cast<uint32_t>(C.green()) << 8) | (static_cast<uint32_t>(C.blue()) << 16);
}

void TPaintTool::SetColours(uint32_t Dark, uint32_t Light)
{
    Colours[0][tcFigurePen] = Dark;
    Colours[0][tcBrush] = Light;
    Colours[0][tcLinePen] = Light;
    Colours[1][tcFigurePen] = Dark;
    Colours[1][tcBrush] = Light;
    Colours[1][tcLinePen] = Dark;
}

namespace {

// Codes without a case of their own, psInsideFrame among them, give a solid line.
Qt::PenStyle ToPenStyle(uint8_t Code)
{
    switch (Code) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
    }
}

Qt::BrushStyle ToBrushStyle(uint8_t Code)
{
    switch (Code) {
    case bsClearBrush: return Qt::NoBrush;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
    default: return Qt::SolidPattern;
    }
}

} // namespace

TAppliedTool ApplyPaintTool(TTargetInfo &Target, const TPaintTool &Tool, TToolColour PenColour, const QColor &ControlColour)
{
    // The table holds two schemes, so higher indexes use the second one.
    const int scheme = std::min<int>(Target.SchemeIndex, 1);
    TAppliedTool out;
    out.PenColour = Tool.PenUsesControlColour ? ControlColour : PlatformColour(Tool.Colours[scheme][PenColour]);
    // The fill takes the tcBrush entry whatever PenColour says; that argument affects the pen
    // alone.
    out.BrushColour = Tool.BrushUsesControlColour ? ControlColour : PlatformColour(Tool.Colours[scheme][tcBrush]);
    if (Target.Monochrome) {
        // Two colours only: every line black, fills black unless they are (nearly) white.
        out.PenColour = Qt::black;
        // Pure green has a grey value of 127 and turns black; only fills of 224 or more stay
        // white.
        out.BrushColour = qGray(out.BrushColour.rgb()) >= 224 ? QColor(Qt::white) : QColor(Qt::black);
    }
    out.PenWidth = Target.PenWidth(Tool.PenWidth);
    // A caller without a canvas still gets the colours and the pen width, for instance to compute
    // sizes.
    if (!Target.Canvas)
        return out;
    QPen pen(out.PenColour);
    pen.setStyle(ToPenStyle(Tool.PenStyle));
    pen.setWidth(out.PenWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(out.PenWidth < 2 ? Qt::BevelJoin : Qt::MiterJoin);
    Target.Canvas->setPen(pen);
    Target.Canvas->setBrush(QBrush(out.BrushColour, ToBrushStyle(Tool.BrushStyle)));
    return out;
}

int32_t TDrawStyles::PixelSize(const TTargetInfo &Target) const
{
    int32_t n = std::max(3, Target.PenWidth(SymbolSize));
    // Setting the lowest bit makes an even size odd: 16 becomes 17, while 5 stays 5.
    return n | 1;
}

void TDrawStyles::Draw(TTargetInfo &Target, TPoint P) const
{
    if (!Target.Canvas || SymbolKind == skNone)
        return;
    QPainter &c = *Target.Canvas;
    const int n = PixelSize(Target), h = n / 2;
    // With n = 5, h is 2 and the box runs from P - 2 to P + 2: its outline covers five pixels
    // although the rectangle's size is given as 4.
    const QRect box(P.x - h, P.y - h, n - 1, n - 1); // QRect with drawEllipse/drawRect: n pixels across
    switch (SymbolKind) {
    case 1: c.drawRect(box); break;
    case 2: c.drawPolygon(QPolygon({QPoint(P.x, P.y - h), QPoint(P.x + h, P.y), QPoint(P.x, P.y + h), QPoint(P.x - h, P.y)})); break;
    case 3: c.drawPolygon(QPolygon({QPoint(P.x, P.y - h), QPoint(P.x + h, P.y + h), QPoint(P.x - h, P.y + h)})); break;
    case 4:
        // Kinds 4 and 5 consist of lines, so only the pen shows and the brush has no effect.
        c.drawLine(P.x - h, P.y - h, P.x + h, P.y + h);
        c.drawLine(P.x - h, P.y + h, P.x + h, P.y - h);
        break;
    case 5:
        c.drawLine(P.x - h, P.y, P.x + h, P.y);
        c.drawLine(P.x, P.y - h, P.x, P.y + h);
        break;
    case skCircle: c.drawEllipse(box); break;
    default: break;
    }
}
