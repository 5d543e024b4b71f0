#pragma once
// The wave diagram in the demo: a synthetic burst shown whole in a master view with the
// sample-window marker, and the marked window in a client view as signal, linear or dB
// spectrum. Dragging a handle moves the window (Shift: resizes it); zooming the master with the
// mouse selects a new range.
#include "diagram/arrange.h"
#include "diagram/diacntn.h"
#include "trdisplay/wvmrkdia.h"

#include <vector>

// A wave diagram over samples held in memory.
class TDemoWave : public TWaveMarkerDiagram {
    Q_OBJECT
public:
    explicit TDemoWave(QWidget *Parent = nullptr);
    std::vector<float> Samples;
    int32_t Rate = 2000000;
    int32_t Trigger = 0;

    void ReadSourceSamples(float *Dest, int32_t First, int32_t Count) override;
    int32_t SourceTriggerIndex() override { return Trigger; }
    int32_t SourceSampleCount() override { return static_cast<int32_t>(Samples.size()); }
    int32_t SourceSampleRate() override { return Rate; }
};

// 16,384 samples at 2 MHz, trigger at 2,000: noise, then a decaying burst of 150 and 420 kHz.
std::vector<float> MakeDemoBurst();

struct TWaveDemo {
    TDiagramContainer *MasterBox = nullptr;
    TDiagramContainer *ClientBox = nullptr;
    TDemoWave *Master = nullptr;
    TDemoWave *Client = nullptr;
};

// Two containers in Arranger (one column): the master with the marker, the client in
// DisplayType.
TWaveDemo MakeWaveDemo(TArranger *Arranger, uint8_t DisplayType);
