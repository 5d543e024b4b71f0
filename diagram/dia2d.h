#pragma once
// TDiagram2D: a diagram with a plot frame, a main and a second axis object, mouse zoom with a
// rubber band and a history of earlier views, and a hint bubble.
//
// Zoom: with ZoomEnabled, a left-button drag of more than 10 pixels both ways inside the plot
// pushes the current view onto ZoomHistory and calls DoZoom with the dragged ranges. The base
// DoZoom only fires OnZoom; a subclass applies the ranges to its axes first (or an OnZoom
// handler does). ZoomBack returns to the newest saved view.
#include "diagram/axis2d.h"
#include "diagram/diagram.h"
#include "diagram/hintinfo.h"

#include <QPointer>
#include <functional>
#include <memory>

class TDiagram2D : public TDiagram, public TAxisOwner {
    Q_OBJECT
public:
    explicit TDiagram2D(QWidget *Parent = nullptr);
    ~TDiagram2D() override;

    int32_t FrameWeight = 3;
    TGhostList Ghosts;
    bool ZoomEnabled = false;
    TZoomHistory ZoomHistory;
    std::unique_ptr<TAxis2D> MainAxis;
    std::unique_ptr<TAxis2D> SecondAxis;
    std::function<void(TDiagram2D *Sender)> OnZoom;

    void SetThreeD(bool V) override;

    // Range ends and side flags of the main axis object (effective at the next rebuild).
    void SetXMin(float V) { MainAxis->SetXMin(V); }
    void SetXMax(float V) { MainAxis->SetXMax(V); }
    void SetYMin(float V) { MainAxis->SetYMin(V); }
    void SetYMax(float V) { MainAxis->SetYMax(V); }
    float XMin() const { return MainAxis->XMin; }
    float XMax() const { return MainAxis->XMax; }
    float YMin() const { return MainAxis->YMin; }
    float YMax() const { return MainAxis->YMax; }

    // Conversions of the main axis object, valid from its first rebuild (a paint) on.
    TPoint ValueToPoint(float X, float Y) const { return MainAxis->ValueToPoint(X, Y); }
    void ValueMoveTo(float X, float Y);
    void ValueLineTo(float X, float Y);
    virtual void SetPenColor(const QColor &C);
    virtual void SetPenWidth(int W);
    // Clips the target canvas to the data area (unless the target measures on a printer).
    virtual void SetClip(bool Direct);

    void ZoomBack();
    bool HasZoomHistory() const { return !ZoomHistory.Empty(); }
    void ClearZoomHistory() { ZoomHistory.Clear(); }
    // Turns a running drag back into a click (no zoom), e.g. on Escape or loss of the mouse.
    void CancelMode();
    bool Dragging() const { return FDragging; }
    // The rubber band rectangle while it is shown (empty otherwise).
    QRect RubberBand() const { return FBandShown ? FBand : QRect(); }

    // Hint at (X, Y) of the diagram; empty text does nothing, a point outside the plot hides all.
    void ShowHintAt(int X, int Y, const std::string &Text);
    void HideHints() { Ghosts.HideAll(); }
    THintInfo *HintInfo() const { return FHintInfo.data(); }

    // TAxisOwner
    TTargetInfo &AxisTarget() override { return Target(); }
    QColor AxisColor() const override { return TBasicControl::AxisColor; }
    QColor GridColor() const override { return TBasicControl::GridColor; }
    QColor LabelColor() const override { return TBasicControl::LabelColor; }
    TPoint ClipOffset(bool Direct) const override;

    // Frame thickness on the current target: PenWidth(FrameWeight), 2 for the sunken screen
    // frame, never below 2.
    int FrameThickness();
    void EndTarget() override;

protected:
    virtual void DoZoom(const TZoomRanges &Ranges);
    virtual void CanZoom(bool &Allow) { (void)Allow; }
    void Paint() override;
    void BeforeClientPaint() override;
    void TargetChanged() override;

    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    bool event(QEvent *Event) override;

private:
    void ApplyThreeDFlags();
    void PaintFrame(int N);
    void LayoutAxes(); // axis layout on the own target after an export

    QPointer<THintInfo> FHintInfo;
    TPoint FPenPos;
    // zoom drag state
    QPoint FStart, FCurrent;
    float FStartX = 0, FStartY = 0, FCurrentX = 0, FCurrentY = 0;
    bool FStillClick = false, FDragging = false, FBandShown = false;
    QRect FBand;
};

// The magnifier cursor shown while a zoom rectangle is dragged.
QCursor MagnifyCursor();
