/*
 * Answers the diagram interface from public fields, which a test seeds before a dialog or panel
 * reads them and compares once values have been written back. Region changes made through the
 * interface run through SetRange, which keeps the region inside the sample count. Set navigation
 * takes its upper limit from Sets until File is filled, then from the file's own set count.
 */
#pragma once
// A diagram for the panel and dialog tests: plain fields behind the interface, a region clamped
// to the set as the wave diagram clamps it, and a count of what was done to it.
#include "trdisplay/trdiaaccess.h"
#include "trfile/trbasic.h"

#include <algorithm>
#include <memory>

class TFakeDiagram : public TTRDiagramAccess {
public:
    bool FHasSamples = true;
    bool FSuppressed = false;
    int32_t Offset = 0;
    int32_t Range = 2048;
    int32_t FMinRange = 32;
    int32_t FMaxRange = 32768;
    int32_t Samples = 2048;
    int32_t Trigger = 256;
    int32_t Rate = 10000000;
    uint8_t Type = 0;
    bool FAutoScale = true;
    float FFixedScale = 0;
    float FFullScale = 100;
    uint8_t Window = 0;
    int32_t FFTRange = 32;
    int32_t MaxFreq = 0;
    int32_t Set = 1;
    int32_t Sets = 10;
    std::unique_ptr<TTRBasicFile> File;
    int ZoomHistoryCleared = 0;
    int Invalidated = 0;
    int Played = 0;

    bool HasSamples() const override { return FHasSamples; }
    bool Suppressed() const override { return FSuppressed; }
    int32_t DisplayOffset() const override { return Offset; }
    int32_t DisplayRange() const override { return Range; }
    int32_t MinRange() const override { return FMinRange; }
    int32_t MaxRange() const override { return FMaxRange; }
    int32_t SourceSampleCount() override { return Samples; }
    int32_t SourceTriggerIndex() override { return Trigger; }
    int32_t SourceSampleRate() override { return Rate; }
    // Range is settled first because the highest possible offset depends on it. With 2048 samples,
    // offset 1800 and range 512 end as offset 1536 and range 512. FMinRange must not exceed the
    // smaller of FMaxRange and Samples, since std::clamp is undefined with crossed bounds.
    void SetRange(int32_t offset, int32_t range) override
    {
        Range = std::clamp(range, FMinRange, std::min(FMaxRange, Samples));
        Offset = std::clamp(offset, 0, Samples - Range);
    }
    void SetOffset(int32_t offset) override { SetRange(offset, Range); }
    void ClearZoomHistory() override { ++ZoomHistoryCleared; }
    uint8_t DisplayType() const override { return Type; }
    void SetDisplayType(uint8_t type) override { Type = type; }
    bool AutoScale() const override { return FAutoScale; }
    void SetAutoScale(bool on) override { FAutoScale = on; }
    float FixedScale() const override { return FFixedScale; }
    void SetFixedScale(float mv) override { FFixedScale = mv; }
    float FullScale() const override { return FFullScale; }
    uint8_t WindowType() const override { return Window; }
    void SetWindowType(uint8_t type) override { Window = type; }
    int32_t MinFFTRange() const override { return FFTRange; }
    void SetMinFFTRange(int32_t n) override { FFTRange = n; }
    int32_t MaxFrequency() const override { return MaxFreq; }
    void SetMaxFrequency(int32_t hz) override { MaxFreq = hz; }
    bool CanGoPrevious() override { return Set > 1; }
    bool CanGoNext() override { return Set < SetCountNow(); }
    // The comma expression makes the result true after the step; at the first set && stops before
    // Set is decremented.
    bool GoPrevious() override { return CanGoPrevious() && (--Set, true); }
    bool GoNext() override { return CanGoNext() && (++Set, true); }
    void PlaySound() override { ++Played; }
    TTRBasicFile *TRFile() override { return File.get(); }
    int32_t SetNumber() const override { return Set; }
    // With a file, a number past its end selects the last set; without one, n is stored as it
    // comes and Sets is not consulted.
    void SelectSet(int32_t n) override { Set = File ? std::min(n, File->SetCount()) : n; }
    void ChangedAndInvalidate() override { ++Invalidated; }

private:
    int32_t SetCountNow() const { return File ? File->SetCount() : Sets; }
};
