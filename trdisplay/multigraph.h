#pragma once
// Plane data and the multigraph: a stack of series ("planes") of N values (or N minimum/maximum
// pairs) each, indexed 1 ... N, drawn on top of a 2D diagram's axes. The multigraph maps the
// index range onto an X value range (bins onto kHz, columns onto microseconds) and draws every
// plane in index space on a temporary copy of the axis, so index i lies at the centre of cell i
// of the value range. Each plane's graph style chooses line, bars, steps, a min/max band or
// min/max bars, and symbols.
//
// Vectors of the wrong length are never copied: the plane falls back to zeros and all-valid
// flags. Drawing errors are not caught here (the combined diagram guards each multigraph).
// GUI thread only.
#include "diagram/painttool.h"
#include "diagram/vectors.h"

#include <cstdint>
#include <memory>
#include <vector>

class TAxis2D;

class TPlaneDataBasic {
public:
    explicit TPlaneDataBasic(int32_t ACount) : Count(std::max<int32_t>(ACount, 0)), Valid(Count) {}
    virtual ~TPlaneDataBasic() = default;
    const int32_t Count;
    TBooleanVector Valid; // all false when created
};

class TPlaneData final : public TPlaneDataBasic {
public:
    explicit TPlaneData(int32_t ACount) : TPlaneDataBasic(ACount), Values(Count) {}
    TSingleVector Values;
};

class TPlaneDataMinMax final : public TPlaneDataBasic {
public:
    explicit TPlaneDataMinMax(int32_t ACount) : TPlaneDataBasic(ACount), MinValues(Count), MaxValues(Count) {}
    TSingleVector MinValues;
    TSingleVector MaxValues;
};

enum TGraphKind : uint8_t {
    gkNone = 0,
    gkLine = 1,
    gkBars = 2,
    gkSteps = 3,
    gkCumulative = 4,
    gkReverseCumulative = 5,
    gkMinMaxBand = 6,
    gkMinMaxBars = 7,
};

struct TGraphStyle {
    TPaintTool LineTool;
    TPaintTool SymbolTool;
    uint8_t GraphKind = gkLine;
    uint8_t SymbolKind = skNone;
    int32_t SymbolCount = 0; // <= 0: a symbol at every valid point
    float SymbolOffset = 0;

    void Assign(const TGraphStyle &Other) { *this = Other; }
};

// 1-based list of owned styles; entry i exists as soon as it is asked for.
class TGraphStyleList {
public:
    // Entry I (I >= 1), appending default styles up to it.
    TGraphStyle &Get(int32_t I);
    void Set(int32_t I, const TGraphStyle &Style) { Get(I).Assign(Style); }
    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    // Drops entries from the end or appends defaults.
    void Resize(int32_t N);
    void Assign(const TGraphStyleList &Other);

private:
    std::vector<std::unique_ptr<TGraphStyle>> Items;
};

class TPlane {
public:
    explicit TPlane(int32_t N);

    TGraphStyle Style;
    TDrawStyles Symbols;
    int32_t FirstIndex = 1;
    int32_t LastIndex = 1;
    bool HasData = false;
    std::unique_ptr<TPlaneDataBasic> Data;
    const int32_t Capacity;
    uint8_t DataKind = 0; // 1 = min/max, anything else = single values
    uint8_t StepMode = 1;
    int32_t PenWidth = 1; // pixels, captured at each draw
    bool ShowOnOutput = true;
    bool ShowOnScreen = true;

    void SetDataKind(uint8_t Kind);
    // Single values: Values copied when its length is Capacity (else zeros), Valid copied when its
    // length is Capacity (else all valid); HasData := FindRange. On min/max data: no data.
    void SetValues(const TSingleVector *Values, const TBooleanVector *Valid);
    // The same for min/max data.
    void SetMinMax(const TSingleVector *Minimum, const TSingleVector *Maximum, const TBooleanVector *Valid);
    // First and last valid index (1 and N with false when none is valid).
    bool FindRange();
    // Draws on Axis, whose X coordinate is the index. The axis needs an owner (the target).
    void Draw(TAxis2D &Axis);

    TPlaneData *Single() const { return dynamic_cast<TPlaneData *>(Data.get()); }
    TPlaneDataMinMax *MinMax() const { return dynamic_cast<TPlaneDataMinMax *>(Data.get()); }
};

class TMultiGraph {
public:
    virtual ~TMultiGraph() = default;
    float IndexLow = 1, IndexHigh = 2;
    float ValueLow = 1, ValueHigh = 2;
    int32_t Capacity = 0;

    void ResetPlanes(int32_t N);
    TPlane *AddPlane();
    TPlane *Planes(int32_t I) const; // 1-based; null outside
    int32_t PlaneCount() const { return static_cast<int32_t>(FPlanes.size()); }
    void SetPlaneCount(int32_t N);
    bool HasData() const;
    // Lower index with lower value; equal indices or equal values fall back to 1..2 <-> -0.5..2.5.
    void SetMapping(float ValueA, float ValueB, float IndexA, float IndexB);
    // The (fractional) indices of two values: index L covers L - 0.5 ... L + 0.5.
    void MapRange(bool Logarithmic, float Value1, float Value2, float &Index1, float &Index2) const;
    // Draws every plane on a temporary copy of Axis whose X range is in index space.
    virtual void Draw(TAxis2D &Axis);

private:
    std::vector<std::unique_ptr<TPlane>> FPlanes;
};
