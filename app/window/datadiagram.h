#pragma once
// TDataDiagram: a 2D diagram of data whose ranges follow the data until the user zooms (and again
// once every zoom is undone), and which shows a hint for what lies under the pointer. The Features
// window's diagrams and the location window's build on it. Main thread only.
#include <string>

#include "diagram/dia2d.h"

class TDataDiagram : public TDiagram2D {
    Q_OBJECT
public:
    using TDiagram2D::TDiagram2D;

    // The hint for a point of the plot; empty where nothing is near.
    virtual std::string HintAt(int X, int Y) = 0;
    // Whether the ranges follow the data (the view is not zoomed).
    bool AutoRange() const { return FAutoRange; }

protected:
    // Fits the ranges to the data.
    virtual void FitToData() = 0;

    // Applies the ranges; back at the first view the ranges follow the data again.
    void DoZoom(const TZoomRanges &Ranges) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void leaveEvent(QEvent *Event) override;

    bool FAutoRange = true;
};
