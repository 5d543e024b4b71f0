/*
 * Ties a sample-window marker to the waveform plot: painting draws the marker after the base
 * diagram, and a zoom rectangle on the time axis is turned into a start sample and a length for
 * SetRange.
 */
#include "trdisplay/wvmrkdia.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

TWaveMarkerDiagram::TWaveMarkerDiagram(QWidget *Parent) : TWaveDiagram(Parent), Marker(std::make_unique<TTRMarker>(this)) {}

TWaveMarkerDiagram::~TWaveMarkerDiagram() = default;

void TWaveMarkerDiagram::DoOnPaint()
{
    TWaveDiagram::DoOnPaint();
    if (DisplayType != dtSignal || !Target().Canvas)
        return;
    QPainter &c = *Target().Canvas;
    c.save();
    c.setClipRect(ToQRect(PlotRect));
    Marker->PaintMarker();
    c.restore();
}

bool TWaveMarkerDiagram::event(QEvent *Event)
{
    const bool handled = TWaveDiagram::event(Event);
    // The base has handled the event first.
    if (Event->type() == QEvent::ParentChange && Marker)
        Marker->UpdateHandleOwner();
    return handled;
}

void TWaveMarkerDiagram::CanZoom(bool &Allow)
{
    Allow = DisplayType == dtSignal;
}

void TWaveMarkerDiagram::DoZoom(const TZoomRanges &R)
{
    const int32_t count = SourceSampleCount();
    const int32_t start = std::max<int32_t>(static_cast<int32_t>(std::nearbyint(TimeToSample(R.XMin))), 0);
    // The axis runs in microseconds: at 10000000 samples per second a span of 50 gives 500
    // samples.
    int32_t length = static_cast<int32_t>(std::nearbyint(double(SourceSampleRate()) * (double(R.XMax) - R.XMin) / 1000000.0));
    // The sum is widened because start + length may exceed 32 bits.
    if (int64_t{start} + length > count)
        length = count - start;
    SetRange(start, length);
    TWaveDiagram::DoZoom(R);
}
