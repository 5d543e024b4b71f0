#pragma once
// TCombiDiagram2D: a 2D diagram that also paints two multigraphs, FMultiGraphL on the main axis
// and FMultiGraphR on the second axis, between a before-graphs and an after-graphs hook. Each
// multigraph is drawn under its own guard: an exception is reported in an error box (from the
// event loop, never from inside the paint) and painting goes on. GUI thread only.
#include "diagram/dia2d.h"
#include "trdisplay/multigraph.h"

#include <functional>
#include <memory>
#include <string>

class TCombiDiagram2D : public TDiagram2D {
    Q_OBJECT
public:
    explicit TCombiDiagram2D(QWidget *Parent = nullptr);
    ~TCombiDiagram2D() override;

    std::unique_ptr<TMultiGraph> FMultiGraphL;
    std::unique_ptr<TMultiGraph> FMultiGraphR;
    std::function<void(TCombiDiagram2D *Sender)> OnBeforeGraphs;
    std::function<void(TCombiDiagram2D *Sender)> OnAfterGraphs;

    // The update paint: hooks and both multigraphs again on the current target, over what is
    // there (for drawing that adds to a finished picture).
    void PaintUpdate();

    // "An unexpected error occurred while painting (" + Place + ")." and the advice line.
    static std::string PaintErrorText(const std::string &Place);
    // Shows a painting error; the default queues a modal error box. Tests replace it.
    static std::function<void(const std::string &Text)> PaintErrorReporter;

protected:
    virtual void BeforeGraphs();
    virtual void AfterGraphs();
    void Paint() override;
    // Sets the main axis to the rectangle and maps it onto the second axis when that is shown.
    void DoZoom(const TZoomRanges &Ranges) override;

private:
    void PaintGraphs(const char *PlaceL, const char *PlaceR);
};
