/*
 * Paints two multigraphs over a base diagram. Paint runs the base class first, while PaintUpdate
 * draws on the target's canvas as it stands; both then share PaintGraphs, which fixes the order of
 * hooks and graphs. Zooming carries the new rectangle to the second axis by way of pixels.
 */
#include "trdisplay/diacom2d.h"

#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <exception>

namespace {

// The text is captured by value, as the caller's string is gone when the timer fires.
void ShowPaintErrorBox(const std::string &Text)
{
    // Never open a modal box from inside a paint: the event loop shows it afterwards.
    QTimer::singleShot(0, [Text] { QMessageBox::critical(nullptr, "Error", QString::fromStdString(Text)); });
}

} // namespace

std::function<void(const std::string &Text)> TCombiDiagram2D::PaintErrorReporter = ShowPaintErrorBox;

TCombiDiagram2D::TCombiDiagram2D(QWidget *Parent)
    : TDiagram2D(Parent), FMultiGraphL(std::make_unique<TMultiGraph>()), FMultiGraphR(std::make_unique<TMultiGraph>())
{
}

TCombiDiagram2D::~TCombiDiagram2D() = default;

std::string TCombiDiagram2D::PaintErrorText(const std::string &Place)
{
    return "An unexpected error occurred while painting (" + Place + ").\n" +
           "Maybe system resources extremely low. Please close all other programs and/or decrease complexity of your setup!";
}

void TCombiDiagram2D::BeforeGraphs()
{
    if (OnBeforeGraphs)
        OnBeforeGraphs(this);
}

void TCombiDiagram2D::AfterGraphs()
{
    if (OnAfterGraphs)
        OnAfterGraphs(this);
}

void TCombiDiagram2D::PaintGraphs(const char *PlaceL, const char *PlaceR)
{
    BeforeGraphs();
    // The guard covers Draw alone, so an exception from a hook goes on to the caller. With an
    // empty PaintErrorReporter a failed draw is skipped silently.
    auto guarded = [](TMultiGraph &Graph, TAxis2D &Axis, const char *Place) {
        if (!Graph.HasData())
            return;
        try {
            Graph.Draw(Axis);
        } catch (const std::exception &) {
            if (PaintErrorReporter)
                PaintErrorReporter(PaintErrorText(Place));
        }
    };
    guarded(*FMultiGraphL, *MainAxis, PlaceL);
    guarded(*FMultiGraphR, *SecondAxis, PlaceR);
    AfterGraphs();
}

void TCombiDiagram2D::Paint()
{
    TDiagram2D::Paint();
    if (PlotRect.IsEmpty() || !MainAxis->HasScalers())
        return; // nothing laid out to draw in
    PaintGraphs("diacom2d: FMultiGraphL.Paint", "diacom2d: FMultiGraphR.Paint");
}

void TCombiDiagram2D::PaintUpdate()
{
    if (!Target().Canvas || !MainAxis->HasScalers())
        return;
    // Saving and restoring keeps the clip change away from whoever draws on this canvas next.
    Target().Canvas->save();
    SetClip(false);
    PaintGraphs("diacom2d: FMultiGraphL.PaintUpdate", "diacom2d: FMultiGraphR.PaintUpdate");
    Target().Canvas->restore();
}

void TCombiDiagram2D::DoZoom(const TZoomRanges &R)
{
    // Must run before the main limits change below, because ValueToPoint has to use the scale the
    // rectangle was chosen on.
    if (SecondAxis->Visible && SecondAxis->HasScalers() && MainAxis->HasScalers()) {
        // The same pixels on the second axis.
        const TPoint a = MainAxis->ValueToPoint(R.XMin, R.YMin), b = MainAxis->ValueToPoint(R.XMax, R.YMax);
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        SecondAxis->PointToValue(a.x, a.y, x1, y1);
        SecondAxis->PointToValue(b.x, b.y, x2, y2);
        // The corners can come back in reverse order: 8 and 2 become the limits 2 to 8.
        SecondAxis->SetXMin(std::min(x1, x2));
        SecondAxis->SetXMax(std::max(x1, x2));
        SecondAxis->SetYMin(std::min(y1, y2));
        SecondAxis->SetYMax(std::max(y1, y2));
    }
    SetXMin(R.XMin);
    SetXMax(R.XMax);
    SetYMin(R.YMin);
    SetYMax(R.YMax);
    Invalidate();
    TDiagram2D::DoZoom(R);
}
