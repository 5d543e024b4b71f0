#pragma once
// The coordinate system of a 2D diagram: ranges, the rectangle they map onto, the X and Y
// scalers rebuilt from them, and the painting of axis lines, ticks, labels and grid. The object
// is persistent; its scalers are rebuilt by every Rebuild. Conversions work without an owner
// (temporary layouts), Paint and SetClip need one. Main (GUI) thread only.
#include "diagram/axislabels.h"
#include "diagram/geometry.h"
#include "diagram/scaler.h"

#include <QColor>
#include <cstdint>
#include <memory>

class TTargetInfo;

// What an axis needs from the diagram that owns it. The 2D diagram implements this.
class TAxisOwner {
public:
    virtual ~TAxisOwner() = default;
    // The current drawing target, with the owner's font already applied.
    virtual TTargetInfo &AxisTarget() = 0;
    virtual QColor AxisColor() const = 0;
    virtual QColor GridColor() const = 0;
    virtual QColor LabelColor() const = 0;
    // Offset from owner to target coordinates for the clip rectangle: (0, 0) when the owner draws
    // into its own bitmap and Direct is set or it is inside its own paint, else the owner's
    // position on its parent.
    virtual TPoint ClipOffset(bool Direct) const = 0;
};

// Side flag bits.
inline constexpr uint8_t afAxisLine = 1;
inline constexpr uint8_t afTicks = 2;
inline constexpr uint8_t afLabels = 4;
inline constexpr uint8_t afGrid = 8; // read on the primary side only

class TAxis2D {
public:
    explicit TAxis2D(TAxisOwner *Owner = nullptr);
    virtual ~TAxis2D();
    TAxis2D(const TAxis2D &) = delete;
    TAxis2D &operator=(const TAxis2D &) = delete;

    // Copies rectangles, tick length, margin, label widths, ranges, log and isotropic flags, side
    // flags and label modes; the owner only when WithOwner. Not Visible, not the scalers.
    void Assign(const TAxis2D *Source, bool WithOwner);

    // Swaps inverted ranges, widens empty ones by 0.01 % of their centre, repairs non-positive
    // logarithmic ranges.
    virtual void Normalize();
    virtual bool HasScalers() const { return XScaler && YScaler; }
    // Needs an owner and Rebuild first; draws X then Y: lines, minor ticks, labels with major
    // ticks and grid. Sets LeftLabelWidth and RightLabelWidth.
    virtual void Paint();
    // Frees and re-creates both scalers from the current ranges and InnerRect.
    virtual void Rebuild();

    void SetRect(const TRect &R);
    void SetTickLength(int32_t N) { TickLength = N; }
    void SetMargin(int32_t N);
    void SetXMin(float V) { XMin = V; }
    void SetXMax(float V) { XMax = V; }
    void SetYMin(float V) { YMin = V; }
    void SetYMax(float V) { YMax = V; }

    // Valid from the first Rebuild on; (0, 0) before it.
    TPoint ValueToPoint(float X, float Y) const;
    void PointToValue(int32_t PX, int32_t PY, float &X, float &Y) const;
    bool PtInPlot(TPoint P) const { return InnerRect.Contains(P); }
    // Clips the owner's canvas to the data area (InnerRect, right and bottom one pixel larger).
    void SetClip(bool Direct);

    bool Visible = true;
    TRect FrameRect;
    TRect InnerRect;
    int32_t TickLength = 5;
    int32_t Margin = 3;
    TAxisOwner *Owner;
    std::unique_ptr<TScaler> XScaler;
    std::unique_ptr<TScaler> YScaler;
    int32_t LeftLabelWidth = 0;
    int32_t RightLabelWidth = 0;
    bool Isotropic = false;
    float XMin = 0;
    float XMax = 10;
    float YMin = 0;
    float YMax = 10;
    bool XLog = false;
    bool YLog = false;
    uint8_t XPrimaryFlags = 15;
    uint8_t XSecondaryFlags = 3;
    uint8_t YPrimaryFlags = 15;
    uint8_t YSecondaryFlags = 3;
    uint8_t XLabelMode = lmDecimal;
    uint8_t YLabelMode = lmDecimal;

private:
    void XTickPoints(float Value, TPoint &Anchor, TPoint &Opposite) const;
    void YTickPoints(float Value, TPoint &Anchor, TPoint &Opposite) const;
    void PaintAxis(TTargetInfo &Target, bool IsX);
    void DrawLabel(TTargetInfo &Target, const TAxisLabel &Label, bool Primary, bool WithOpposite);
};
