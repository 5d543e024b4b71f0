#pragma once
// Synthetic transient data files that look like acoustic emission, written through the readers'
// write operations (trfile/). Used by the tragen tool, by tests that need a file, and by the
// acquisition simulator, which appends sets to a growing Toska file.
//
// Everything is deterministic for a given seed: the same options give the same bytes.
// Not thread-safe per object; distinct objects may be used on distinct threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trfile/trbasic.h"
#include "trfile/trtoska.h"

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
    uint64_t Random();
    double Uniform(); // [0, 1)
    double Gaussian();
    void Synthesize(TSignalKind kind, int32_t trigger, std::span<int16_t> samples);

    TGeneratorOptions FOptions;
    uint64_t FState[4];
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
