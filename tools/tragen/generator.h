#pragma once
// Synthetic transient data files that look like acoustic emission, written through the readers'
// write operations (trfile/). Used by the tragen tool, by tests that need a file, and by the
// acquisition simulator, which appends sets to a growing Toska file.
//
// Everything is deterministic for a given seed: the same options give the same bytes.
// Not thread-safe per object; distinct objects may be used on distinct threads.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "location/sensorlayout.h"
#include "trfile/trbasic.h"
#include "trfile/trtoska.h"

// xoshiro256** seeded through SplitMix64: fast, and its output is fixed by the seed on every
// platform.
class TGeneratorRandom {
public:
    explicit TGeneratorRandom(uint64_t seed);
    uint64_t Next();
    double Uniform(); // [0, 1)
    // Mean 0, deviation 1; a sum of four uniforms, so never beyond +-2 * sqrt(3).
    double Gaussian();

private:
    uint64_t FState[4];
};

enum class TSignalKind {
    Burst,    // damped sine burst that rises at the trigger sample
    Tones,    // sum of three frequencies under one burst envelope
    Noise,    // noise only
    ExactBin, // steady sine on an exact FFT bin: frequency = Bin * SampleRate / FFTLength
    Zero,     // all samples 0
    Clipped,  // burst driven beyond full scale, clipped to -32768 ... 32767
    Mixed,    // the kinds above in turn, one per set
};

// Parses "burst", "tones", "noise", "exact-bin", "zero", "clip", "mixed"; false if unknown.
bool ParseSignalKind(const std::string &text, TSignalKind &kind);

struct TGeneratorOptions {
    int Flavour = 2; // 1 Mira, 2 Toska
    int32_t Sets = 1000;
    int32_t SamplesPerSet = 2048;
    // Toska page in bytes; 0: SamplesPerSet * 2. Mira data bytes D; 0: SamplesPerSet * 2.
    int32_t PageSize = 0;
    int32_t DataBytes = 0;
    int32_t SampleRate = 10000000; // Toska header field
    uint8_t RateDivisor = 5;       // Mira: 5 MHz / divisor
    int32_t TimeBase = 10000000;   // Toska header field (0 stands for 10 MHz)
    uint16_t ExtraAreaSize = TTRFileToska::DefaultExtraAreaSize;
    uint16_t Version = TTRFileToska::FormatVersion;

    TSignalKind Signal = TSignalKind::Mixed;
    double FrequencyKHz = 0;   // burst/tones base frequency; 0: random per set (30 ... 450 kHz)
    int32_t FFTLength = 1024;  // exact-bin sines
    int32_t Bin = 64;
    double Amplitude = 8000;   // peak in raw sample steps
    double NoiseAmplitude = 20; // raw sample steps
    // Above 0: bursts peak between Amplitude and 40 dB below it, the number of sets above a peak
    // falling as 10^(-b A/20) with this b (the b-value of the amplitudes).
    double AmplitudeB = 0;

    int32_t PreTrigger = 256;
    int32_t PreTriggerVary = 0; // each set's pretrigger is PreTrigger +- up to this
    int Channels = 4;           // channels 1 ... Channels
    int32_t FirstTRIndex = 1;
    double GapRate = 0.05;      // chance that TR indices skip 1 ... 3 numbers before a set
    double SetRate = 200;       // mean sets per second of acquisition time
    int64_t StartTime = 0;      // time stamp of the first set, in ticks
    float GainDB = 20.0f;       // Toska
    uint8_t GainIndex = 0;      // Mira, 0 ... 15
    int32_t LimitCode = -1;     // -1: full scale (32767 Toska, 255 Mira)
    bool LimitFlag = false;
    uint64_t Seed = 1;
};

// Produces the sets one after another: header values and samples.
class TSetSynthesizer {
public:
    struct TSetInfo {
        uint16_t Channel = 0;
        int32_t TRIndex = 0;
        int64_t TimeStamp = 0;
        int32_t PreTrigger = 0;
    };

    explicit TSetSynthesizer(const TGeneratorOptions &options);
    // Continues after a set that already exists (appending): the next TR index and time stamp
    // follow the given ones.
    void ContinueAfter(int32_t lastTRIndex, int64_t lastTimeStamp, int32_t setsSoFar);
    // The next set: fills info and exactly samples.size() samples.
    void Next(TSetInfo &info, std::span<int16_t> samples);
    int32_t SetsMade() const { return FSetsMade; }

private:
    uint64_t Random() { return FRandom.Next(); }
    double Uniform() { return FRandom.Uniform(); }
    double Gaussian() { return FRandom.Gaussian(); }
    void Synthesize(TSignalKind kind, int32_t trigger, std::span<int16_t> samples);

    TGeneratorOptions FOptions;
    TGeneratorRandom FRandom;
    int32_t FSetsMade = 0;
    int32_t FNextTRIndex;
    int64_t FTime;
    double FTicksPerSet;
};

// Progress: sets written so far and in all.
using TGeneratorProgress = std::function<void(int32_t done, int32_t total)>;

// Creates (or empties) path and writes options.Sets sets. False with a message in error.
bool GenerateFile(const std::string &path, const TGeneratorOptions &options, std::string &error,
                  const TGeneratorProgress &progress = {});

// Appends sets to an existing Toska file as an acquisition does: each set's data is written
// first, then the header's set count is raised, so a reader never sees a count before its data.
// Holds the file with other writers kept out while open.
class TToskaAppender {
public:
    TToskaAppender() = default;
    // Opens path (a valid Toska file) and continues its TR indices and time stamps. The options
    // give the signal, channels, rates of the new sets; their layout fields are ignored (the
    // file's header rules).
    bool Open(const std::string &path, const TGeneratorOptions &options, std::string &error);
    // Creates path as an empty Toska file with the options' layout, then opens it for appending.
    bool Create(const std::string &path, const TGeneratorOptions &options, std::string &error);
    // Writes one more set and raises the set count in the file header.
    bool AppendSet(std::string &error);
    // Writes count sets in one write, then raises the set count once.
    bool AppendSets(int32_t count, std::string &error);
    void Close();
    int32_t SetCount() const;
    bool IsOpen() const { return FFile != nullptr; }

private:
    std::unique_ptr<TTRFileToska> FFile;
    std::unique_ptr<TSetSynthesizer> FSynth;
    TGeneratorOptions FOptions;
    std::vector<uint8_t> FRecords;
};

// Location tests: the hits that sensors of a layout record from sources at known positions.
//
// Sources lie at random inside the sensors' hull: between the outer sensors of a linear layout,
// inside the convex hull of the sensors' x, y of a planar one, inside the sensors' bounding box
// of a 3-D one. They emit one after another with exponential gaps (mean 2 ms) on top of a
// minimum gap of five travel times across the region (and at least a set's length more than two
// travel times), so the hits of two sources never share an event or a set.
//
// The wave reaches a sensor distance / velocity after the emission, a continuous time that falls
// between samples; there it starts a damped sine burst (150 ... 300 kHz, or FrequencyKHz) whose
// envelope peaks about 1.4 us after the onset and decays with a time constant of 12 ... 25 us.
// No dispersion. The peak falls as r0 / r beyond r0, a twelfth of the largest sensor distance,
// from the source's own amplitude, log-uniform over the 20 dB below Amplitude; with 5 mm/us and
// four sensors on 400 x 200 mm nearly every source reaches all four, some hits near threshold.
//
// Each channel's signal, bursts plus noise, is a function of the sample index on the common grid
// (sample k at k / SampleRate), so every set cut from it agrees with every other. A sensor
// records a hit when its signal reaches the trigger threshold in magnitude; the trigger sample is
// the first sample at or after the onset that does, so weak hits trigger late. A set holds the
// trigger sample at its pretrigger position and is stamped with its time in ticks of TimeBase.
// While a channel records a set it cannot trigger; after it, what is left of a burst that came
// meanwhile may trigger it. A burst makes one hit at most. Stray hits of no source come at random
// times away from the sources' hits, on random channels of the layout.
//
// Of TGeneratorOptions, Sets, Signal, Channels, SetRate, FFTLength and Bin are not used: the
// layout gives the channels, the sources the sets. StartTime is the emission time axis' start.
struct TLocationGenOptions {
    TSensorLayout Layout;
    int32_t Sources = 100;
    // In raw sample steps; 0: DefaultTriggerThreshold of the noise amplitude.
    double TriggerThreshold = 0;
    double StrayRate = 0.02; // lone hits of no source per source
};

// Five times the noise amplitude, and at least one step: noise alone never reaches it.
double DefaultTriggerThreshold(double noiseAmplitude);
// The factor of a burst's peak below the full amplitude for a b-value b and a uniform draw u in
// [0, 1): 1e-2 ... 1, the fall of the amplitudes' distribution that of b.
double PowerLawFactor(double b, double u);

struct TGeneratedSource {
    double Time = 0;                  // emission in seconds on the time stamps' axis (ticks / TimeBase)
    std::array<double, 3> Position{}; // in the layout's unit; unused axes 0
    int Sensors = 0;                  // sensors whose hit of this source was recorded
};

struct TLocationGenResult {
    std::vector<TGeneratedSource> Sources; // in order of emission
    int32_t Sets = 0;
    int32_t StrayHits = 0; // sets of no source
};

// Creates (or empties) path with the hits of location.Sources sources, in order of their time
// stamps. False with a message in error.
bool GenerateLocationFile(const std::string &path, const TGeneratorOptions &options,
                          const TLocationGenOptions &location, TLocationGenResult &result, std::string &error,
                          const TGeneratorProgress &progress = {});

// The sources as CSV, one row each after the header "source,time_s,x_mm,y_mm,sensors": the
// layout's axes named with its unit, as the location's own tables name them. Independent of the
// locale.
std::string LocationTruthCsv(const TSensorLayout &layout, const std::vector<TGeneratedSource> &sources);
