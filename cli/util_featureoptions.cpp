/*
 * Turns the three feature options into a checked feature selection, in two stages. While the
 * command walks its arguments, TakeFeatureOption only stores the raw texts; ApplyFeatureOptions
 * afterwards parses them over the saved selection and checks the outcome as a whole. Problems
 * found by the feature set's own functions get the option's name put in front.
 */
#include "cli/util_featureoptions.h"

#include <charconv>
#include <cmath>

const char *const FeatureOptionsUsage =
    "  --features LIST     features of each record, codes or names separated by commas, written in\n"
    "                      the order of their codes: 90 median, 91 peak, 92 centroid, 93 wpf,\n"
    "                      94-97 pp1 ... pp4 (or pp1-4), 98 amplitude, 99 energy, 100 risetime,\n"
    "                      101 duration, 102 counts, 103 rms, or all (default: the saved choice,\n"
    "                      at first 90,91)\n"
    "  --bands LIST        the four bands of pp1 ... pp4 in kHz, LOWER-UPPER each, e.g.\n"
    "                      0-150,150-300,300-450,450-1000 (the default)\n"
    "  --threshold MV      threshold of energy, rise time, duration and counts in mV, above 0\n"
    "                      (default 0.1)\n";

namespace {
std::string OptionName(TFeatureSelectionProblem::TValue value)
{
    switch (value) {
    case TFeatureSelectionProblem::Features: return "--features";
    case TFeatureSelectionProblem::Bands: return "--bands";
    case TFeatureSelectionProblem::Threshold: return "--threshold";
    case TFeatureSelectionProblem::None: break;
    }
    return "features";
}

// Returns false in every case, so that a caller can set the error and leave in one statement.
bool Refuse(const TFeatureSelectionProblem &problem, std::string &error)
{
    error = OptionName(problem.Value) + ": " + problem.Text;
    return false;
}
} // namespace

bool TakeFeatureOption(const std::vector<std::string> &args, std::size_t &i, TFeatureOptions &options,
                       std::string &error)
{
    const std::string &arg = args[i];
    // Points at the field that belongs to the option, or nowhere for a foreign argument. An option
    // given twice overwrites its field, so the last one counts.
    std::optional<std::string> *target = arg == "--features"    ? &options.Features
                                         : arg == "--bands"     ? &options.Bands
                                         : arg == "--threshold" ? &options.Threshold
                                                                : nullptr;
    if (!target)
        return false;
    // The argument was recognised, so the result is true even though the value is missing. The
    // caller must look at error as well as at the result.
    if (i + 1 >= args.size()) {
        error = arg == "--features"  ? "--features needs a list of feature codes or names, e.g. 90,91,centroid"
                : arg == "--bands"   ? "--bands needs four bands in kHz, e.g. 0-150,150-300,300-450,450-1000"
                                     : "--threshold needs a number of millivolts above 0";
        return true;
    }
    *target = args[++i];
    return true;
}

bool ApplyFeatureOptions(const TFeatureOptions &options, TFeatureSelection &selection, std::string &error)
{
    // Works on a copy, so that a refusal at any later step leaves the caller's selection as it
    // was.
    TFeatureSelection chosen = selection;
    if (options.Features) {
        std::vector<std::uint8_t> codes;
        if (const TFeatureSelectionProblem problem = ParseFeatureList(*options.Features, codes))
            return Refuse(problem, error);
        if (const TFeatureSelectionProblem problem = SetFeatureCodes(chosen, codes))
            return Refuse(problem, error);
    }
    if (options.Bands)
        if (const TFeatureSelectionProblem problem = ParseBandList(*options.Bands, chosen.Bands))
            return Refuse(problem, error);
    if (options.Threshold) {
        const std::string &text = *options.Threshold;
        double value = 0.0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number must reach the end of the text: "0.5mV" stops at the m and is refused.
        // from_chars also reads "inf" and "nan", which the last test turns away.
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
            error = "--threshold: '" + text + "' is not a number of millivolts";
            return false;
        }
        chosen.ThresholdmV = static_cast<float>(value);
    }
    // Runs even when no option was given, so saved settings that cannot be used are refused too.
    if (const TFeatureSelectionProblem problem = CheckFeatureSelection(chosen))
        return Refuse(problem, error);
    selection = chosen;
    return true;
}
