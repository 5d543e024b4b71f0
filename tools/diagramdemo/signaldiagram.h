#pragma once
// A 2D diagram of one sampled signal: reduces the displayed samples to one min/max cell per
// pixel column and draws a band when several samples share a column, a polyline otherwise.
// Zooming applies the dragged ranges; hovering shows the time and value under the pointer.
#include "diagram/dia2d.h"
#include "diagram/tables.h"

#include <string>
#include <vector>

class TSignalDiagram : public TDiagram2D {
    Q_OBJECT
public:
    explicit TSignalDiagram(QWidget *Parent = nullptr);

    // Samples in millivolts, SampleInterval in microseconds; shows the whole signal.
    void SetSamples(std::vector<float> Samples, double SampleInterval);
    // Fits the Y range to the samples of the current X range (plus a tenth).
    void AutoScaleY();
    // Samples per pixel column above which the band is drawn.
    double BandThreshold = 2.0;
    // Whether the last paint drew the band (true) or a polyline (false).
    bool LastPaintWasBand() const { return FLastBand; }

protected:
    void Paint() override;
    void DoZoom(const TZoomRanges &Ranges) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void leaveEvent(QEvent *Event) override;

private:
    void PaintSeries();
    std::vector<float> FSamples;
    double FInterval = 1.0;
    TMultiTable FTable;
    bool FLastBand = false;
};

// A decaying burst of two tones with a little deterministic noise: an acoustic-emission-like
// transient of Count samples.
std::vector<float> MakeTestBurst(int Count, int TriggerAt);
