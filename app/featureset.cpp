/*
 * Keeps the table of per-hit features, looks up their names and units by code, and turns text into
 * a checked choice of features and bands. ParseFeatureList and ParseBandList only read the form of
 * their text: repeated codes are left to SetFeatureCodes and band values to CheckFeatureSelection,
 * so parsed input has to pass through these before it is used. CheckFeatureSelection runs
 * SetFeatureCodes on a copy, so both apply the same rules to codes. Failures come back as a
 * TFeatureSelectionProblem that converts to true; an empty one means success. The only shared
 * state is the constant table.
 */
#include "app/featureset.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace {
// Row i must hold code 90 + i without gaps, because FindFeature indexes by code -
// FirstFeatureCode: code 98 reads row 8, PeakAmplitude. The row order is also the order of the
// codes in a record. Short names must be lower case, as ParseFeatureList compares them with an
// entry already put into lower case.
constexpr std::array<TFeatureDefinition, 14> Definitions{{
    {FeatureCodeMedian, "MedianFrequency", "kHz", "median", TFeatureSource::Spectrum},
    {FeatureCodePeak, "PeakFrequency", "kHz", "peak", TFeatureSource::Spectrum},
    {FeatureCodeCentroid, "FrequencyCentroid", "kHz", "centroid", TFeatureSource::Spectrum},
    {FeatureCodeWeightedPeak, "WeightedPeakFrequency", "kHz", "wpf", TFeatureSource::Spectrum},
    {94, "PartialPower1", "%", "pp1", TFeatureSource::Spectrum},
    {95, "PartialPower2", "%", "pp2", TFeatureSource::Spectrum},
    {96, "PartialPower3", "%", "pp3", TFeatureSource::Spectrum},
    {97, "PartialPower4", "%", "pp4", TFeatureSource::Spectrum},
    {FeatureCodePeakAmplitude, "PeakAmplitude", "dB", "amplitude", TFeatureSource::WholeSet},
    {FeatureCodeEnergy, "Energy", "aJ", "energy", TFeatureSource::WholeSet},
    {FeatureCodeRiseTime, "RiseTime", "µs", "risetime", TFeatureSource::WholeSet},
    {FeatureCodeDuration, "Duration", "µs", "duration", TFeatureSource::WholeSet},
    {FeatureCodeCounts, "Counts", "", "counts", TFeatureSource::WholeSet},
    {FeatureCodeRMS, "RMS", "mV", "rms", TFeatureSource::Window},
}};

bool InRange(std::uint8_t code, std::uint8_t low, std::uint8_t high) { return code >= low && code <= high; }

// CodeList spans Count entries without a bound of its own, so Count must not exceed
// MaxChosenFeatures when this is called. An empty selection gives false.
template <typename Predicate> bool AnyCode(const TFeatureSelection &selection, Predicate predicate)
{
    const auto codes = selection.CodeList();
    return std::any_of(codes.begin(), codes.end(), predicate);
}

// Changes only ASCII letters and does not depend on the locale; the bytes of other characters pass
// through as they are.
std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Strips spaces and tabs only. The result views the caller's characters, so it must not outlive
// them.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits at commas; empty entries are kept, so that "90,,91" is refused by its caller.
std::vector<std::string_view> SplitList(std::string_view text)
{
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a further comma, comma is npos and substr takes the whole rest. An empty text
        // therefore yields one empty entry, not an empty list, and "90," yields "90" and "".
        entries.push_back(Trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos)
            return entries;
        text.remove_prefix(comma + 1);
    }
}

bool ParseNumber(std::string_view text, double &value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be consumed: "150kHz" stops at the k and is refused. from_chars also
    // takes "inf" and "nan", which is why CheckFeatureSelection tests the limits with isfinite.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// index counts from 0 and the text from 1: index 0 with the default bands gives "band 1 (0-150
// kHz)".
std::string BandText(std::size_t index, const TFrequencyBand &band)
{
    return "band " + std::to_string(index + 1) + " (" + FeatureNumberText(band.LowerkHz) + "-" +
           FeatureNumberText(band.UpperkHz) + " kHz)";
}

TFeatureSelectionProblem Problem(TFeatureSelectionProblem::TValue value, std::string text)
{
    return TFeatureSelectionProblem{value, std::move(text)};
}
} // namespace

std::span<const TFeatureDefinition> FeatureDefinitions() { return Definitions; }

const TFeatureDefinition *FindFeature(std::uint8_t code)
{
    if (!InRange(code, FirstFeatureCode, LastFeatureCode))
        return nullptr;
    // The range test above keeps the index within 0 ... 13. The pointer leads into the constant
    // table, so it stays valid and nobody has to free it.
    return &Definitions[static_cast<std::size_t>(code - FirstFeatureCode)];
}

std::string FeatureName(std::uint8_t code)
{
    const TFeatureDefinition *definition = FindFeature(code);
    return definition ? definition->Name : "Feature" + std::to_string(code);
}

std::string FeatureUnit(std::uint8_t code)
{
    const TFeatureDefinition *definition = FindFeature(code);
    return definition ? definition->Unit : "";
}

std::string FeatureHeading(std::uint8_t code)
{
    const std::string unit = FeatureUnit(code);
    return unit.empty() ? FeatureName(code) : FeatureName(code) + " [" + unit + "]";
}

std::string FeatureNumberText(double value)
{
    char buffer[64];
    // The cast to float gives the shortest text that reads back as the same float. The threshold
    // 0.1f, widened to double, would otherwise show digits such as 0.10000000149.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    return std::string(buffer, result.ptr);
}

int TFeatureSelection::IndexOf(std::uint8_t code) const
{
    // Bounded by the array as well as by Count, so that a Count above 16 cannot lead past the end.
    for (std::size_t i = 0; i < Count && i < Codes.size(); ++i)
        if (Codes[i] == code)
            return static_cast<int>(i);
    return -1;
}

bool TFeatureSelection::MedianAndPeakOnly() const
{
    // Compares positions, so it counts on the table's order that SetFeatureCodes establishes; the
    // codes 91, 90 give false.
    return Count == 2 && Codes[0] == FeatureCodeMedian && Codes[1] == FeatureCodePeak;
}

bool TFeatureSelection::NeedsSpectralExtras() const
{
    // The range tests here and in the next three methods rely on related features having
    // consecutive codes. This one includes the partial powers, 94 ... 97, along with the centroid
    // and the weighted peak.
    return AnyCode(*this, [](std::uint8_t c) { return InRange(c, FeatureCodeCentroid, 97); });
}

bool TFeatureSelection::NeedsWholeSet() const
{
    // RMS, 103, is left out because it comes from the window's samples rather than the whole set.
    return AnyCode(*this, [](std::uint8_t c) { return InRange(c, FeatureCodePeakAmplitude, FeatureCodeCounts); });
}

bool TFeatureSelection::NeedsThreshold() const
{
    // Starts one code later than NeedsWholeSet: the peak amplitude, 98, needs every sample but no
    // threshold.
    return AnyCode(*this, [](std::uint8_t c) { return InRange(c, FeatureCodeEnergy, FeatureCodeCounts); });
}

bool TFeatureSelection::NeedsBands() const
{
    return AnyCode(*this, [](std::uint8_t c) { return InRange(c, FeatureCodePartialPower1, 97); });
}

// Checks every code before it writes anything, which is what leaves selection unchanged on a
// problem. Bands and threshold are not touched.
TFeatureSelectionProblem SetFeatureCodes(TFeatureSelection &selection, std::span<const std::uint8_t> codes)
{
    using P = TFeatureSelectionProblem;
    if (codes.empty())
        return Problem(P::Features, "no feature chosen; a run writes at least one");
    if (codes.size() > MaxChosenFeatures)
        return Problem(P::Features, std::to_string(codes.size()) + " features chosen, but a record holds at most " +
                                        std::to_string(MaxChosenFeatures));
    // One flag for each value a std::uint8_t can take, so any code is a valid index.
    std::array<bool, 256> seen{};
    for (const std::uint8_t code : codes) {
        if (!FindFeature(code))
            return Problem(P::Features, "unknown feature code " + std::to_string(code) + " (known: " +
                                            std::to_string(FirstFeatureCode) + " ... " +
                                            std::to_string(LastFeatureCode) + ")");
        if (seen[code])
            return Problem(P::Features,
                           "feature " + std::to_string(code) + " (" + FeatureName(code) + ") is chosen twice");
        seen[code] = true;
    }
    // The table's order, whatever the order given: a record's layout depends only on the set.
    selection.Count = 0;
    // Unused entries are zeroed because the defaulted operator== compares the whole array;
    // leftovers of a longer choice would make equal selections differ.
    selection.Codes.fill(0);
    // Walking the table sorts the choice: 103, 91, 90 becomes 90, 91, 103 with Count 3. codes is
    // no longer read at this point, so it may be a view of selection's own Codes.
    for (const TFeatureDefinition &definition : Definitions)
        if (seen[definition.Code])
            selection.Codes[selection.Count++] = definition.Code;
    return {};
}

TFeatureSelectionProblem CheckFeatureSelection(const TFeatureSelection &selection)
{
    using P = TFeatureSelectionProblem;
    // Has to come before CodeList is used, which would otherwise span entries beyond the array.
    if (selection.Count > MaxChosenFeatures)
        return Problem(P::Features, std::to_string(selection.Count) + " features chosen, but a record holds at most " +
                                        std::to_string(MaxChosenFeatures));
    // SetFeatureCodes writes to its argument, so it works on a copy that is then dropped. Only its
    // verdict counts; the order of the codes is not a reason to refuse.
    TFeatureSelection ordered = selection;
    if (TFeatureSelectionProblem codes = SetFeatureCodes(ordered, selection.CodeList()))
        return codes;
    // The bands are checked even when no partial power is chosen, unlike the threshold, which
    // matters only to the features that use it.
    for (std::size_t b = 0; b < PartialPowerBands; ++b) {
        const TFrequencyBand &band = selection.Bands[b];
        if (!std::isfinite(band.LowerkHz) || !std::isfinite(band.UpperkHz) || band.LowerkHz < 0.0f)
            return Problem(P::Bands, BandText(b, band) + " is not a range of frequencies from 0 kHz up");
        if (!(band.UpperkHz > band.LowerkHz))
            return Problem(P::Bands, BandText(b, band) + " is empty: its upper limit must lie above its lower one");
    }
    for (std::size_t a = 0; a < PartialPowerBands; ++a)
        for (std::size_t b = a + 1; b < PartialPowerBands; ++b) {
            const TFrequencyBand &x = selection.Bands[a], &y = selection.Bands[b];
            // Strict comparisons let bands touch: 0-150 and 150-300 pass, since 150 < 150 is
            // false, while 0-151 and 150-300 overlap. Gaps and bands in any order are accepted.
            if (x.LowerkHz < y.UpperkHz && y.LowerkHz < x.UpperkHz)
                return Problem(P::Bands, BandText(a, x) + " and " + BandText(b, y) + " overlap");
        }
    // Written as a negated condition so that NaN, for which every comparison is false, is refused
    // too.
    if (selection.NeedsThreshold() && !(selection.ThresholdmV > 0.0f && std::isfinite(selection.ThresholdmV)))
        return Problem(P::Threshold, FeatureNumberText(selection.ThresholdmV) +
                                         " mV is not above 0; energy, rise time, duration and counts need a "
                                         "threshold above 0 mV");
    return {};
}

// Appends codes in the order of the text and does not look for repeats: "90,median" gives 90
// twice, which SetFeatureCodes then refuses. On a problem, codes keeps what was read before the
// bad entry.
TFeatureSelectionProblem ParseFeatureList(std::string_view text, std::vector<std::uint8_t> &codes)
{
    using P = TFeatureSelectionProblem;
    codes.clear();
    for (const std::string_view entry : SplitList(text)) {
        const std::string name = Lower(entry);
        if (name.empty())
            return Problem(P::Features, "empty entry in the feature list '" + std::string(text) + "'");
        if (name == "all") {
            for (const TFeatureDefinition &definition : Definitions)
                codes.push_back(definition.Code);
            continue;
        }
        if (name == "pp1-4") {
            for (std::uint8_t code = FeatureCodePartialPower1; code <= 97; ++code)
                codes.push_back(code);
            continue;
        }
        int number = 0;
        const auto result = std::from_chars(name.data(), name.data() + name.size(), number);
        // Only an entry that is a number to its last character counts as a code. Anything else,
        // also a number too large for int, goes on to the search by name.
        if (result.ec == std::errc() && result.ptr == name.data() + name.size()) {
            // The range is tested before the cast, which would wrap: 346 would become 90 and pass
            // as the median.
            if (number < 0 || number > 255 || !FindFeature(static_cast<std::uint8_t>(number)))
                return Problem(P::Features, "unknown feature code " + std::string(entry) + " (known: " +
                                                std::to_string(FirstFeatureCode) + " ... " +
                                                std::to_string(LastFeatureCode) + ")");
            codes.push_back(static_cast<std::uint8_t>(number));
            continue;
        }
        // Both names lead to the same row: "peak" and "PeakFrequency" each give 91.
        const auto found = std::find_if(Definitions.begin(), Definitions.end(), [&name](const TFeatureDefinition &d) {
            return name == d.ShortName || name == Lower(d.Name);
        });
        if (found == Definitions.end())
            return Problem(P::Features, "unknown feature '" + std::string(entry) +
                                            "' (codes 90 ... 103 or median, peak, centroid, wpf, pp1 ... pp4, "
                                            "pp1-4, amplitude, energy, risetime, duration, counts, rms, all)");
        codes.push_back(found->Code);
    }
    return {};
}

TFeatureSelectionProblem ParseBandList(std::string_view text, TPartialPowerBands &bands)
{
    using P = TFeatureSelectionProblem;
    const std::vector<std::string_view> entries = SplitList(text);
    if (entries.size() != PartialPowerBands)
        return Problem(P::Bands, "'" + std::string(text) + "' gives " + std::to_string(entries.size()) +
                                     " bands; four are needed, e.g. 0-150,150-300,300-450,450-1000");
    // Filled first and copied to bands only when all entries were read, so a problem leaves the
    // caller's bands as they were.
    TPartialPowerBands parsed{};
    for (std::size_t b = 0; b < PartialPowerBands; ++b) {
        const std::string_view entry = entries[b];
        // The dash after the first character, so that a leading sign is not taken for it.
        const std::size_t dash = entry.size() > 1 ? entry.find('-', 1) : std::string_view::npos;
        double lower = 0.0, upper = 0.0;
        // "150 - 300" is accepted, as both halves are trimmed. "-5-10" splits at its second dash
        // into -5 and 10; its form is valid here, and CheckFeatureSelection refuses the negative
        // limit.
        if (dash == std::string_view::npos || !ParseNumber(Trimmed(entry.substr(0, dash)), lower) ||
            !ParseNumber(Trimmed(entry.substr(dash + 1)), upper))
            return Problem(P::Bands, "band " + std::to_string(b + 1) + " '" + std::string(entry) +
                                         "' is not of the form LOWER-UPPER in kHz, e.g. 150-300");
        parsed[b] = TFrequencyBand{static_cast<float>(lower), static_cast<float>(upper)};
    }
    bands = parsed;
    return {};
}

std::string FeatureListText(std::span<const std::uint8_t> codes)
{
    std::string text;
    for (const std::uint8_t code : codes) {
        if (!text.empty())
            text += ',';
        text += std::to_string(code);
    }
    return text;
}

std::string BandListText(const TPartialPowerBands &bands)
{
    std::string text;
    for (const TFrequencyBand &band : bands) {
        if (!text.empty())
            text += ',';
        text += FeatureNumberText(band.LowerkHz) + "-" + FeatureNumberText(band.UpperkHz);
    }
    return text;
}
