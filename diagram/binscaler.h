#pragma once
// Bin scalers map a value (for the wave diagram: a sample index) to a column of a table. Linear
// bins are BinWidth value units wide, logarithmic ones BinWidth decades. Pure logic.
#include <cstdint>

class TBinScaler {
public:
    virtual ~TBinScaler() = default;

    // SetRange: ValueMin = the smaller, ValueMax = the larger, then Update.
    virtual void SetRange(float A, float B);
    // Bins of Width with the first bin centred on Centre (linear only).
    virtual void SetBins(float Width, float Centre) = 0;
    virtual void Update() = 0;
    // Centre of bin K.
    virtual float BinToValue(int32_t K) const = 0;
    // False when the bin cannot be computed (logarithm of a non-positive value, a result outside
    // the 32-bit range, NaN); Bin is then untouched.
    virtual bool ValueToBin(double Value, int32_t &Bin) const = 0;
    // Doubles the range below (above) the current one.
    virtual void ExtendLow() = 0;
    virtual void ExtendHigh() = 0;
    // Moves the range down by N bins, so that bin k now shows what bin k - N showed.
    virtual void ShiftBins(int32_t N) = 0;

    float BinWidth = 0;
    float BinsPerUnit = 0;
    int32_t LastBin;
    int32_t FirstBin;
    float ValueMax = 0;
    float ValueMin = 0;
    const bool IsLog;

protected:
    TBinScaler(int32_t A, int32_t B, bool AnIsLog);
};

class TBinScalerLin final : public TBinScaler {
public:
    // Starts with SetBins(1, 1): bin k covers k - 0.5 ... k + 0.5 for FirstBin 1.
    TBinScalerLin(int32_t A, int32_t B);

    void SetBins(float Width, float Centre) override;
    void Update() override;
    float BinToValue(int32_t K) const override;
    bool ValueToBin(double Value, int32_t &Bin) const override;
    void ExtendLow() override;
    void ExtendHigh() override;
    void ShiftBins(int32_t N) override;
};

class TBinScalerLog final : public TBinScaler {
public:
    // Starts with SetRange(1000, 1).
    TBinScalerLog(int32_t A, int32_t B);

    void SetBins(float, float) override {}
    void Update() override;
    float BinToValue(int32_t K) const override;
    bool ValueToBin(double Value, int32_t &Bin) const override;
    void ExtendLow() override;
    void ExtendHigh() override;
    void ShiftBins(int32_t N) override;
};
