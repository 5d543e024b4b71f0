#pragma once
// Value-to-pixel mapping and tick choice of one diagram axis. A scaler is short-lived: the axis
// (TAxis2D) creates it at every layout, sets the range, asks once for labels and ticks and frees
// it. Pure logic; painting is the axis's business. All values and steps are stored as 32-bit
// floats, intermediate arithmetic is done in double.
#include "diagram/axislabels.h"
#include "diagram/geometry.h"

#include <cstdint>
#include <functional>

// Largest pixel coordinate a linear scaler returns (in magnitude). 2147483647 here; 15000 would
// suit a 16-bit drawing system. Set once at start-up, before any drawing.
int32_t PixelLimit();
void SetPixelLimit(int32_t Limit);

// Rounds a pixel coordinate to the nearest integer (ties to even), clamped to +-PixelLimit; a
// NaN gives 0. Use this instead of a plain cast: a float near 2^31 does not fit an int32.
int32_t RoundPixel(double Pixel);

// Step helpers. X > 0 for NiceNumber and DecadeBelow.
double NiceNumber(bool Rounded, double X);
double DecadeBelow(double X);
double FloorToStep(double V, double S);
double CeilToStep(double V, double S);
double NiceTimeStep(double X);
double MinorTimeStep(double X);

struct TStepChoice {
    float Step = 0;
    float First = 0;
    float Last = 0;
    bool Acceptable = false;
};
// Label step for about Intervals intervals over ValueMin..ValueMax, with the first and last
// multiple of it inside the range.
TStepChoice ChooseStep(int Intervals, float ValueMin, float ValueMax, bool TimeMode, bool IntegerMode);

class TScaler;
// Where the tick of Value meets the primary side (Anchor) and the secondary side (Opposite).
using TTickEvent = std::function<void(TScaler &Sender, uint8_t AxisId, float Value, TPoint &Anchor, TPoint &Opposite)>;

class TScaler {
public:
    virtual ~TScaler() = default;
    TScaler(const TScaler &) = delete;
    TScaler &operator=(const TScaler &) = delete;

    void SetScaleRange(int32_t PixelA, int32_t PixelB, float ValueA, float ValueB, bool Reverse);
    // PixelMax/PixelMin get the larger/smaller pixel (swapped when Reverse, so that the largest
    // value lands on the smaller coordinate, as a Y axis on screen needs); then Calculate.
    void SetScaleRange(float PixelA, float PixelB, float ValueA, float ValueB, bool Reverse);

    virtual void Calculate() = 0;
    // Fills Labels with the label values and their tick points (through OnTick). Does nothing
    // without an OnTick handler. Canvas measures the label texts (not owned, may be null).
    virtual void MakeLabels(const TTextMeasure *Canvas, uint16_t Intervals) = 0;
    virtual float PixelToValue(float Pixel) const = 0;
    // Float result; callers round it (RoundPixel).
    virtual float ValueToPixel(float Value) const = 0;
    // Tick Index (0, 1, ...); false when there is no such tick.
    virtual bool GetTick(int32_t Index, float &Value, bool &IsMajor) const = 0;

    float UnitsPerPixel = 0;
    float PixelsPerUnit = 0;
    float PixelMax = 0;
    float PixelMin = 0;
    float ValueMax = 0;
    float ValueMin = 0;
    const bool IsLog;
    const uint8_t AxisId;
    uint8_t LabelMode = lmDecimal;
    TAxisLabels Labels;
    TTickEvent OnTick;
    uint8_t SecondaryFlags = 3;
    uint8_t PrimaryFlags = 15;

protected:
    TScaler(uint8_t AnAxisId, bool AnIsLog) : IsLog(AnIsLog), AxisId(AnAxisId) {}
};

class TLinScaler final : public TScaler {
public:
    explicit TLinScaler(uint8_t AxisId);

    void Calculate() override;
    void MakeLabels(const TTextMeasure *Canvas, uint16_t Intervals) override;
    float PixelToValue(float Pixel) const override;
    float ValueToPixel(float Value) const override;
    bool GetTick(int32_t Index, float &Value, bool &IsMajor) const override;

    float MinorFirst = 0;
    float MinorLast = 0;
    float MinorStep = 0;
    uint16_t IntervalCount = 0;
    float MajorFirst = 0;
    float MajorEnd = 0; // last labelled value plus half a step
    float MajorStep = 0;
    int32_t MinorPerMajor = 0; // 0: no minor grid
    int32_t MajorOffset = 0;   // index of MajorFirst in the minor grid
};

class TLogScaler final : public TScaler {
public:
    // Starts with the range 1 ... 1000 over pixels 0 ... 10.
    explicit TLogScaler(uint8_t AxisId);

    // Repairs non-positive ends: ValueMax <= 0 becomes 0.001, ValueMin <= 0 becomes ValueMax*0.001.
    void Calculate() override;
    // One lmDecade label per power of ten inside the range; Intervals is not used.
    void MakeLabels(const TTextMeasure *Canvas, uint16_t Intervals) override;
    float PixelToValue(float Pixel) const override;
    float ValueToPixel(float Value) const override;
    // Ticks 1..9 times each decade from the first one >= ValueMin; major at each power of ten.
    bool GetTick(int32_t Index, float &Value, bool &IsMajor) const override;

    float MinPositive = 1e-20f;
    float FirstDecade = 1; // power of ten at or below ValueMin where ticks start

private:
    float TickValue(int32_t Index) const; // Index from FirstDecade
    int32_t FirstTickIndex() const;
};
