#pragma once
// The options that choose a run's features: --features LIST, --bands LIST, --threshold MV. They
// override the saved settings for one run; a choice the run cannot write is refused before any
// file is touched, with a message that names the option and the value that is wrong.
#include "app/featureset.h"

#include <optional>
#include <string>
#include <vector>

struct TFeatureOptions {
    std::optional<std::string> Features;
    std::optional<std::string> Bands;
    std::optional<std::string> Threshold;
};

// If args[i] is one of the three options, takes it and its value (advancing i) and returns true;
// error is then set when the value is missing. False for any other argument.
bool TakeFeatureOption(const std::vector<std::string> &args, std::size_t &i, TFeatureOptions &options,
                       std::string &error);
// Applies the options given to selection (the saved settings) and checks the result. False with
// error ("--bands: band 2 (300-150 kHz) is empty: ...") when it cannot be used.
bool ApplyFeatureOptions(const TFeatureOptions &options, TFeatureSelection &selection, std::string &error);

// The help text of the three options, for the command's usage.
extern const char *const FeatureOptionsUsage;
