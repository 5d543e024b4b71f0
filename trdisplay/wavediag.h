#pragma once
// TWaveDiagram: a stretch of one sampled signal (DisplayOffset, DisplayRange) shown as the
// waveform (display type 0), its linear amplitude spectrum (1) or its spectrum in dB (2).
//
// It knows nothing about files: samples come through the four virtual source operations, which
// a subclass implements on its data. Recalculate rebuilds the planes of FMultiGraphL and the axis
// ranges: the waveform is reduced to one minimum/maximum pair (or one value) per plot column
// while it is read in blocks of at most 32768 samples, so memory and drawing cost depend on the
// plot width, never on the length of the signal. Spectra are limited to 32768 samples.
// GUI thread only.
#include "diagram/tables.h"
#include "trdisplay/diacom2d.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr int32_t WaveBlockSamples = 32768;

enum TWaveDisplayType : uint8_t { dtSignal = 0, dtLinearSpectrum = 1, dtDecibelSpectrum = 2 };

class TWaveDiagram : public TCombiDiagram2D {
    Q_OBJECT
public:
    explicit TWaveDiagram(QWidget *Parent = nullptr);
    ~TWaveDiagram() override;

    std::unique_ptr<TMultiTable> SignalTable;
    int32_t BinCount = 32768;
    int32_t DisplayOffset = 0;
    int32_t DisplayRange = 0;
    bool AutoScale = true;
    float FixedScale = 0;
    bool Symmetric = true;
    uint8_t DisplayType = dtSignal;
    uint8_t WindowType = 0;
    int32_t MinRange = 32;
    int32_t MaxRange = 32768;
    float RangeStart = 0;
    float RangeEnd = 0;
    int32_t MinFFTRange = 32;
    int32_t MaxFrequency = 0;
    bool TwoSided = false;
    bool HasSamples = false;
    bool SampleMarks = false;
    float TimeOffset = 0;
    TGraphStyle SignalStyle;
    TGraphStyle SpectrumStyle;
    float DecibelOffset = 60;
    bool RecalcPending = true;

    bool Suppressed() const { return FSuppressed; }
    void SetSuppressed(bool B);

    // Rebuilds planes and axis ranges for the current settings and plot size.
    void Recalculate();
    void SetRange(int32_t Offset, int32_t Range);
    void SetOffset(int32_t Offset);
    void SetRangeLength(int32_t N);
    float SampleToTime(float X);
    float TimeToSample(float T);
    bool UseMinMax() const { return DisplayRange >= 1 && BinCount < DisplayRange; }

    // Source of the samples.
    // Delivers Count samples in the data unit from First on into Dest; sets HasSamples.
    virtual void ReadSourceSamples(float *Dest, int32_t First, int32_t Count);
    virtual int32_t SourceTriggerIndex();
    virtual int32_t SourceSampleCount() = 0;
    virtual int32_t SourceSampleRate() = 0;
    virtual void SetDisplayType(uint8_t Type);
    virtual void SetMinFFTRange(int32_t N);
    virtual void SetMaxFrequency(int32_t Hz);
    virtual std::string TitleText();
    virtual std::string YAxisTitle();
    virtual bool CanGoPrevious() { return false; }
    virtual bool CanGoNext() { return false; }
    virtual bool GoPrevious() { return false; }
    virtual bool GoNext() { return false; }
    virtual void PlaySound() {}

protected:
    void Paint() override;
    void showEvent(QShowEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    bool HasParentWindow() const;
    void CalcSignal();
    void CalcSpectrum();
    bool FSuppressed = false;
    int32_t FBinnedWidth = -1;  // plot width the signal bins were made for
    int32_t FRebinWidth = -1;   // plot width a rebinning was last asked for
    std::vector<float> FBlock; // one read block, reused
};
