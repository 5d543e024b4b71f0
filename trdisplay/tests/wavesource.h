#pragma once
// A wave diagram over samples in memory, for tests and benchmarks: it records the blocks it is
// asked for and can be told to fail its reads.
#include "trdisplay/wvmrkdia.h"

#include <algorithm>
#include <cstdint>
#include <vector>

template <class TBase> class TMemoryWaveOf : public TBase {
public:
    using TBase::TBase;
    std::vector<float> Samples;
    int32_t Rate = 1000000;
    int32_t Trigger = 0;
    bool FailReads = false;
    int32_t LargestRead = 0;
    int64_t ReadCalls = 0;

    void ReadSourceSamples(float *Dest, int32_t First, int32_t Count) override
    {
        ++ReadCalls;
        LargestRead = std::max(LargestRead, Count);
        const int64_t end = int64_t{First} + Count;
        this->HasSamples = !FailReads && First >= 0 && Count >= 0 && end <= static_cast<int64_t>(Samples.size());
        if (this->HasSamples)
            std::copy_n(Samples.begin() + First, Count, Dest);
    }
    int32_t SourceTriggerIndex() override { return Trigger; }
    int32_t SourceSampleCount() override { return static_cast<int32_t>(Samples.size()); }
    int32_t SourceSampleRate() override { return Rate; }
};

using TMemoryWave = TMemoryWaveOf<TWaveDiagram>;
using TMemoryMarkerWave = TMemoryWaveOf<TWaveMarkerDiagram>;
