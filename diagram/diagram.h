#pragma once
// TDiagram: a drawn control whose plot rectangle is laid out from margins given in average
// character widths and text lines of its font on the current target, so that the layout scales
// with the target's resolution. A negative margin means no margin on that side.
#include "diagram/basctrl.h"

#include <cstdint>

class TDiagram : public TBasicControl {
    Q_OBJECT
public:
    explicit TDiagram(QWidget *Parent = nullptr);

    float CharsAtLeft() const { return FMargins.CharsAtLeft; }
    float CharsAtRight() const { return FMargins.CharsAtRight; }
    float LinesOnTop() const { return FMargins.LinesOnTop; }
    float LinesOnBottom() const { return FMargins.LinesOnBottom; }
    // Each setter ignores a value equal to the current one (float tolerance) and else calls Changed.
    void SetCharsAtLeft(float V);
    void SetCharsAtRight(float V);
    void SetLinesOnTop(float V);
    void SetLinesOnBottom(float V);
    int32_t ID() const { return FID; }
    void SetID(int32_t V);
    bool ShowID() const { return FShowID; }
    void SetShowID(bool V);
    bool ThreeD() const { return FThreeD; }
    virtual void SetThreeD(bool V);

    // Valid after a paint (or EndTarget): the plot rectangle on the current target.
    TRect PlotRect;

    // Recomputes PlotRect, MinWidth and MinHeight from the current target.
    virtual void CalcPlotRect();
    // LineHeight div 3.
    virtual int GetTickLength();

    void EndTarget() override;

protected:
    void Paint() override;

private:
    void SetMargin(float &Field, float V);
    TPlotMargins FMargins;
    int32_t FID = 0;
    bool FShowID = false;
    bool FThreeD = true;
};

// The platform's default float comparison: equal within 1e-4 relative (and absolute near zero).
bool SameFloat(float A, float B);
