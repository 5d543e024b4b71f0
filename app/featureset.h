#pragma once
// The per-hit features a run can write, in one table: code (as the feature file names it), name,
// unit and the short name of the command line. A run writes a chosen subset of them, always in
// the table's order; the default is the median and the peak frequency alone, so that a run with
// the default settings writes what it always wrote.
//
// TFeatureSelection is that choice together with the four bands of the partial powers and the
// threshold of the time features; plain values, copied freely (no allocation).
#include "dsp/hitfeatures.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Codes of the feature file. 90 and 91 are the two features every run used to write.
inline constexpr std::uint8_t FeatureCodeMedian = 90;
inline constexpr std::uint8_t FeatureCodePeak = 91;
inline constexpr std::uint8_t FeatureCodeCentroid = 92;
inline constexpr std::uint8_t FeatureCodeWeightedPeak = 93;
inline constexpr std::uint8_t FeatureCodePartialPower1 = 94; // ... 97 for bands 1 ... 4
inline constexpr std::uint8_t FeatureCodePeakAmplitude = 98;
inline constexpr std::uint8_t FeatureCodeEnergy = 99;
inline constexpr std::uint8_t FeatureCodeRiseTime = 100;
inline constexpr std::uint8_t FeatureCodeDuration = 101;
inline constexpr std::uint8_t FeatureCodeCounts = 102;
inline constexpr std::uint8_t FeatureCodeRMS = 103;
inline constexpr std::uint8_t FirstFeatureCode = 90;
inline constexpr std::uint8_t LastFeatureCode = 103;
inline constexpr std::size_t MaxChosenFeatures = 16; // what a record of the feature file holds

// Where a feature's value comes from, which decides what the run must read and compute.
enum class TFeatureSource : std::uint8_t {
    Spectrum, // the Hamming-windowed spectrum of the window, after the cut-off
    WholeSet, // every sample of the set (read only when such a feature is chosen)
    Window,   // the window's samples
};

struct TFeatureDefinition {
    std::uint8_t Code;
    const char *Name;      // as in the feature file's documentation: "MedianFrequency"
    const char *Unit;      // "kHz", "%", "dB", "aJ", "µs", "mV"; empty for a count
    const char *ShortName; // the command line's name: "median"
    TFeatureSource Source;
};

// The fourteen features in their order, codes 90 ... 103.
std::span<const TFeatureDefinition> FeatureDefinitions();
// The definition of code; null for a code not in the table.
const TFeatureDefinition *FindFeature(std::uint8_t code);
// "MedianFrequency"; "Feature<code>" for a code not in the table (a file of another writer).
std::string FeatureName(std::uint8_t code);
// "kHz"; empty for a count and for a code not in the table.
std::string FeatureUnit(std::uint8_t code);
// Name and unit for a column heading: "MedianFrequency [kHz]", "Counts".
std::string FeatureHeading(std::uint8_t code);

inline constexpr TPartialPowerBands DefaultPartialPowerBands{
    {{0.0f, 150.0f}, {150.0f, 300.0f}, {300.0f, 450.0f}, {450.0f, 1000.0f}}};
// About 40 dB re 1 µV.
inline constexpr float DefaultHitThresholdmV = 0.1f;

struct TFeatureSelection {
    std::uint8_t Count = 2;
    std::array<std::uint8_t, MaxChosenFeatures> Codes{FeatureCodeMedian, FeatureCodePeak};
    TPartialPowerBands Bands = DefaultPartialPowerBands;
    float ThresholdmV = DefaultHitThresholdmV;

    std::span<const std::uint8_t> CodeList() const { return {Codes.data(), Count}; }
    bool Has(std::uint8_t code) const { return IndexOf(code) >= 0; }
    // Position of code in the record; -1 when not chosen.
    int IndexOf(std::uint8_t code) const;
    // Whether the set is 90, 91 and nothing else: the run's original, fastest path.
    bool MedianAndPeakOnly() const;
    bool NeedsSpectralExtras() const;   // any of 92 ... 97
    bool NeedsWholeSet() const;         // any of 98 ... 102
    bool NeedsThreshold() const;        // any of 99 ... 102
    bool NeedsBands() const;            // any of 94 ... 97
    bool operator==(const TFeatureSelection &) const = default;
};

// A choice that a run cannot take, and which of its values is wrong.
struct TFeatureSelectionProblem {
    enum TValue : std::uint8_t { None, Features, Bands, Threshold };
    TValue Value = None;
    std::string Text; // says which value is wrong and why; empty for None
    explicit operator bool() const { return Value != None; }
};

// Codes known, none twice, at most 16 (then put into the table's order); bands of this kind:
// finite, lower at or above 0, upper above lower, no two overlapping; a threshold above 0 (and
// finite) when a feature that needs one is chosen.
TFeatureSelectionProblem CheckFeatureSelection(const TFeatureSelection &selection);
// Puts codes into selection in the table's order. A problem (Features) for an unknown code, one
// given twice, none at all or more than 16; selection is then unchanged.
TFeatureSelectionProblem SetFeatureCodes(TFeatureSelection &selection, std::span<const std::uint8_t> codes);

// The command line's list: codes or names separated by commas, e.g. "90,91,centroid,pp1-4".
// Names are the short names, the table's names (either in any letter case), "pp1-4" for the four
// partial powers and "all". A problem (Features) names the entry it cannot read.
TFeatureSelectionProblem ParseFeatureList(std::string_view text, std::vector<std::uint8_t> &codes);
// Four bands "lower-upper" in kHz separated by commas, e.g. "0-150,150-300,300-450,450-1000".
// Only the form is checked here; CheckFeatureSelection checks the values.
TFeatureSelectionProblem ParseBandList(std::string_view text, TPartialPowerBands &bands);
// The forms the two parsers read: "90,91" and "0-150,150-300,300-450,450-1000".
std::string FeatureListText(std::span<const std::uint8_t> codes);
std::string BandListText(const TPartialPowerBands &bands);
// A band or a number as the messages show it ("150" rather than "150.000000").
std::string FeatureNumberText(double value);
