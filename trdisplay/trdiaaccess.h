#pragma once
// What the toolbar, the scale slider and the two dialogs ask of the transient diagram they are
// bound to, and what they do to it. The transient diagram implements it; keeping the panels and
// dialogs on this narrow face lets them be tried on a diagram of any kind.
//
// GUI thread only. The object is not owned by the panels or dialogs that use it.
#include <cstdint>

class TTRBasicFile;

class TTRDiagramAccess {
public:
    virtual ~TTRDiagramAccess() = default;

    // Result of the last sample read, and whether curves are suppressed ("[ No data ]").
    virtual bool HasSamples() const = 0;
    virtual bool Suppressed() const = 0;

    // The displayed region (0-based first sample, number of samples) and its length limits.
    virtual int32_t DisplayOffset() const = 0;
    virtual int32_t DisplayRange() const = 0;
    virtual int32_t MinRange() const = 0;
    virtual int32_t MaxRange() const = 0;
    // The samples of the displayed set, its trigger sample and its rate in Hz.
    virtual int32_t SourceSampleCount() = 0;
    virtual int32_t SourceTriggerIndex() = 0;
    virtual int32_t SourceSampleRate() = 0;
    // The diagram clamps the region to the set.
    virtual void SetRange(int32_t offset, int32_t range) = 0;
    virtual void SetOffset(int32_t offset) = 0;
    virtual void ClearZoomHistory() = 0;

    virtual uint8_t DisplayType() const = 0;
    virtual void SetDisplayType(uint8_t type) = 0;
    virtual bool AutoScale() const = 0;
    virtual void SetAutoScale(bool on) = 0;
    virtual float FixedScale() const = 0;
    virtual void SetFixedScale(float millivolts) = 0;
    // Amplitude of a full-scale sample in the data unit.
    virtual float FullScale() const = 0;

    // FFT of the spectrum types: window code, smallest FFT length, upper end of the axis in Hz.
    virtual uint8_t WindowType() const = 0;
    virtual void SetWindowType(uint8_t type) = 0;
    virtual int32_t MinFFTRange() const = 0;
    virtual void SetMinFFTRange(int32_t n) = 0;
    virtual int32_t MaxFrequency() const = 0;
    virtual void SetMaxFrequency(int32_t hz) = 0;

    virtual bool CanGoPrevious() = 0;
    virtual bool CanGoNext() = 0;
    virtual bool GoPrevious() = 0;
    virtual bool GoNext() = 0;
    virtual void PlaySound() = 0;

    // The file shown (none without one), the displayed set (1-based, 0 without a file) and the
    // choice of another set.
    virtual TTRBasicFile *TRFile() = 0;
    virtual int32_t SetNumber() const = 0;
    virtual void SelectSet(int32_t n) = 0;

    // Marks the picture as changed and schedules a repaint.
    virtual void ChangedAndInvalidate() = 0;
};
