/*
 * Turns margins given in characters and text lines into a plot rectangle in pixels of the current
 * target. The setters just store their value and call Invalidate. PlotRect, MinWidth and MinHeight
 * follow when Paint or the end of an external target runs CalcPlotRect.
 */
#include "diagram/diagram.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

bool SameFloat(float A, float B)
{
    // The tolerance follows the smaller magnitude but never drops below 1e-4: for 50 it is 0.005,
    // so 50.004 counts as equal and 50.01 does not.
    const float eps = std::max(std::min(std::fabs(A), std::fabs(B)) * 1e-4f, 1e-4f);
    return std::fabs(A - B) <= eps;
}

TDiagram::TDiagram(QWidget *Parent) : TBasicControl(Parent)
{
    resize(250, 200);
    ShowFocus = false;
}

void TDiagram::SetMargin(float &Field, float V)
{
    if (SameFloat(Field, V))
        return;
    Field = V;
    Invalidate();
}

void TDiagram::SetCharsAtLeft(float V) { SetMargin(FMargins.CharsAtLeft, V); }
void TDiagram::SetCharsAtRight(float V) { SetMargin(FMargins.CharsAtRight, V); }
void TDiagram::SetLinesOnTop(float V) { SetMargin(FMargins.LinesOnTop, V); }
void TDiagram::SetLinesOnBottom(float V) { SetMargin(FMargins.LinesOnBottom, V); }

void TDiagram::SetID(int32_t V)
{
    if (FID == V)
        return;
    FID = V;
    Invalidate();
}

void TDiagram::SetShowID(bool V)
{
    if (FShowID == V)
        return;
    FShowID = V;
    Invalidate();
}

void TDiagram::SetThreeD(bool V)
{
    FThreeD = V;
    Invalidate();
}

int TDiagram::GetTickLength()
{
    return LineHeight() / 3;
}

void TDiagram::CalcPlotRect()
{
    const TPlotLayout l = CalcPlotLayout(Target().Rect, FMargins, GetTickLength(), CharWidth(), LineHeight());
    PlotRect = l.PlotRect;
    MinWidth = l.MinWidth;
    MinHeight = l.MinHeight;
}

void TDiagram::Paint()
{
    TBasicControl::Paint();
    CalcPlotRect();
    if (FShowID) {
        Target().Canvas->setPen(LabelColor);
        Target().TextOut(Target().Rect.Left + CharWidth() / 2, Target().Rect.Top + 1, std::to_string(FID));
    }
}

void TDiagram::EndTarget()
{
    // Asked before the base call, because ending the target can change the answer. The
    // recalculation then replaces the plot rectangle left over from the external target.
    const bool wasExternal = ExternalTarget();
    TBasicControl::EndTarget();
    if (wasExternal)
        CalcPlotRect();
}
