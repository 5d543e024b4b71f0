/*
 * Ties zooming and pointer movement to the subclass: FitToData sets the ranges while nothing is
 * zoomed, and HintAt supplies the hint, an empty text hiding it.
 */
#include "app/window/datadiagram.h"

#include <QMouseEvent>

void TDataDiagram::DoZoom(const TZoomRanges &Ranges)
{
    SetXMin(Ranges.XMin);
    SetXMax(Ranges.XMax);
    SetYMin(Ranges.YMin);
    SetYMax(Ranges.YMax);
    // The zoom history decides, not the values passed in: once it is empty, FitToData replaces the
    // ranges just set.
    FAutoRange = !HasZoomHistory();
    if (FAutoRange)
        FitToData();
    Changed();
    update();
    TDiagram2D::DoZoom(Ranges);
}

void TDataDiagram::mouseMoveEvent(QMouseEvent *Event)
{
    TDiagram2D::mouseMoveEvent(Event);
    if (Dragging())
        return;
    const QPoint pt = Event->position().toPoint();
    const std::string text =
        MainAxis->HasScalers() && MainAxis->PtInPlot({pt.x(), pt.y()}) ? HintAt(pt.x(), pt.y()) : std::string();
    if (text.empty())
        HideHints();
    else
        ShowHintAt(pt.x(), pt.y(), text);
}

void TDataDiagram::leaveEvent(QEvent *Event)
{
    HideHints();
    TDiagram2D::leaveEvent(Event);
}
