#pragma once
// TWaveMarkerDiagram: a wave diagram with a sample-window marker. The marker is painted (and a
// mouse zoom may start) only while the sampled signal is shown; a zoom rectangle becomes a
// sample range. GUI thread only.
#include "trdisplay/trmarker.h"
#include "trdisplay/wavediag.h"

#include <memory>

class TWaveMarkerDiagram : public TWaveDiagram {
    Q_OBJECT
public:
    explicit TWaveMarkerDiagram(QWidget *Parent = nullptr);
    ~TWaveMarkerDiagram() override;

    std::unique_ptr<TTRMarker> Marker;

protected:
    void DoOnPaint() override;
    void CanZoom(bool &Allow) override;
    void DoZoom(const TZoomRanges &Ranges) override;
    bool event(QEvent *Event) override;
};
