/*
 * Turns a stream of records into histograms, b-values and cumulative curves while keeping only
 * sums, bins and a ring of recent amplitudes. BValueFromSums does the estimation for both
 * BValueOf, which sums a whole list, and TSlidingBValue, which updates its sums with each hit.
 * Both store amplitudes as the excess over the lower end, so the sums are valid only for the
 * limits they were formed with. The histogram and the cumulative series keep their bins per
 * channel and create a channel's bins at its first entry.
 */
#include "app/featureviews.h"

#include "app/featureset.h"

#include <algorithm>

bool FeatureSpansDecades(std::uint8_t code)
{
    return code == FeatureCodeEnergy || code == FeatureCodeRiseTime || code == FeatureCodeDuration ||
           code == FeatureCodeCounts || code == FeatureCodeRMS;
}

namespace {
constexpr double Log10E = 0.43429448190325182765; // log10(e)

// The rate β of the exponential law on [0, w] whose mean is m: m = 1/β - w/(e^(βw) - 1). The mean
// falls from w/2 (β → 0) towards 0 (β → ∞), so bisection on β finds it.
std::optional<double> TruncatedRate(double m, double w)
{
    // The mean of the law lies strictly between 0 and w/2 for every positive rate, so other means
    // have no solution. The negated form refuses NaN as well.
    if (!(m > 0) || !(m < w / 2))
        return std::nullopt;
    // expm1 keeps its precision for a small βw, where e^(βw) - 1 computed directly would lose most
    // digits.
    const auto mean = [w](double beta) { return 1 / beta - w / std::expm1(beta * w); };
    double low = 1e-12 / w, high = 1 / m; // mean(1/m) < m, as 1/β exceeds the mean everywhere
    // For a large βw the second term vanishes and 1/(1/m) can round to just above m; doubling
    // restores a bracket around the solution.
    while (mean(high) > m)
        high *= 2;
    for (int i = 0; i < 200 && high - low > 1e-15 * high; ++i) {
        const double mid = (low + high) / 2;
        (mean(mid) > m ? low : high) = mid;
    }
    return (low + high) / 2;
}
} // namespace

std::optional<TBValueFit> BValueFromSums(const TBValueSums &sums, double fromdB, double todB)
{
    if (sums.Hits < 2)
        return std::nullopt;
    const double m = sums.ExcessSum / double(sums.Hits) / 20; // mean magnitude above From
    if (!(m > 0) || !std::isfinite(m))
        return std::nullopt;
    TBValueFit fit;
    fit.Hits = sums.Hits;
    fit.FromdB = fromdB;
    fit.TodB = todB;
    const double n = double(sums.Hits);
    if (!std::isfinite(todB)) {
        // Example: 100 hits with an excess sum of 1000 dB have a mean of 10 dB, so m = 0.5, B is
        // about 0.869 and the standard error about 0.087.
        fit.B = Log10E / m;
        fit.StandardError = fit.B / std::sqrt(n);
        return fit;
    }
    const double w = (todB - fromdB) / 20;
    // From 40 to 80 dB, w is 2, so there is a fit only when the mean excess lies below 20 dB.
    const std::optional<double> beta = TruncatedRate(m, w);
    if (!beta)
        return std::nullopt;
    fit.B = *beta * Log10E;
    // Fisher information of β for one hit of the cut law: 1/β² - w² e^(βw) / (e^(βw) - 1)².
    const double e = std::expm1(*beta * w);
    const double information = 1 / (*beta * *beta) - w * w * (e + 1) / (e * e);
    // For a tiny βw the two terms nearly cancel and may leave nothing positive; for a huge one, e
    // overflows and the result is NaN. Both fail the comparison and fall back to the form without
    // an upper end.
    fit.StandardError = information > 0 ? Log10E / std::sqrt(n * information) : fit.B / std::sqrt(n);
    return fit;
}

std::optional<TBValueFit> BValueOf(std::span<const float> amplitudesdB, double fromdB, double todB)
{
    TBValueSums sums;
    for (const float a : amplitudesdB)
        if (std::isfinite(a) && a >= fromdB && a <= todB)
            sums.Add(double(a) - fromdB);
    return BValueFromSums(sums, fromdB, todB);
}

TFeatureHistogram::TFeatureHistogram(std::uint8_t code) : FCode(code)
{
    if (code == FeatureCodePeakAmplitude) {
        FOrigin = -100, FWidth = 1, FBins = 400; // -100 ... 300 dB
    } else if (FeatureSpansDecades(code)) {
        FLog = true;
        FOrigin = -6, FWidth = 1.0 / 20, FBins = 18 * 20; // 1e-6 ... 1e12
    } else if (FeatureUnit(code) == "%") {
        // 100 / 0.5 is bin 200, so 201 bins are needed for exactly 100 % to be counted inside.
        FOrigin = 0, FWidth = 0.5, FBins = 201; // 100 % in a bin of its own
    } else {
        FOrigin = 0, FWidth = 1, FBins = 5000; // kHz
    }
}

void TFeatureHistogram::Clear()
{
    FCounts.clear();
    FLowest = FHighest = -1;
    FTotal = FOutside = 0;
}

double TFeatureHistogram::BinLow(int bin) const
{
    const double at = FOrigin + FWidth * bin;
    return FLog ? std::pow(10.0, at) : at;
}

int TFeatureHistogram::BinOf(double value) const
{
    if (!std::isfinite(value) || (FLog && !(value > 0)))
        return -1;
    const double at = ((FLog ? std::log10(value) : value) - FOrigin) / FWidth;
    // Tested before the conversion, since turning a double outside the range of int into an int is
    // undefined.
    if (!(at >= 0) || at >= FBins)
        return -1;
    int bin = int(at);
    // The decimal bin ends (1 kHz, 0.5 %, 1 dB, a twentieth of a decade) may round either way.
    if (bin + 1 < FBins && value >= BinLow(bin + 1))
        ++bin;
    else if (bin > 0 && value < BinLow(bin))
        --bin;
    return bin;
}

void TFeatureHistogram::Add(int channel, float value)
{
    const int bin = BinOf(value);
    // A value outside creates no entry for its channel, so ChannelList names only channels with at
    // least one binned value.
    if (bin < 0) {
        ++FOutside;
        return;
    }
    std::vector<std::int64_t> &counts = FCounts[channel];
    if (counts.empty())
        counts.assign(size_t(FBins), 0);
    ++counts[size_t(bin)];
    // -1 stands for no bin yet and would win every min, so the lowest bin needs the extra test;
    // max works without it.
    FLowest = FLowest < 0 ? bin : std::min(FLowest, bin);
    FHighest = std::max(FHighest, bin);
    ++FTotal;
}

std::vector<int> TFeatureHistogram::ChannelList() const
{
    std::vector<int> list;
    for (const auto &entry : FCounts)
        list.push_back(entry.first);
    return list;
}

std::vector<std::int64_t> AtOrAbove(std::span<const std::int64_t> counts)
{
    std::vector<std::int64_t> result(counts.size(), 0);
    std::int64_t sum = 0;
    // Sums from the top bin down: counts of 3, 2, 1 become 6, 3, 1.
    for (size_t i = counts.size(); i-- > 0;)
        result[i] = sum += counts[i];
    return result;
}

TSlidingBValue::TSlidingBValue(int hits, double fromdB, double todB)
    : FHits(std::max(hits, 2)), FStep(std::max(1, FHits / 20)), FFrom(fromdB), FTo(todB)
{
    FWindow.assign(size_t(FHits), 0.0f);
}

void TSlidingBValue::Clear()
{
    // The ring keeps its old values, but with FSeen at 0 none is subtracted before it has been
    // overwritten.
    FNext = 0;
    FSeen = 0;
    FSums = {};
    FPoints.clear();
}

void TSlidingBValue::Add(double seconds, float amplitudedB)
{
    if (!std::isfinite(amplitudedB) || amplitudedB < FFrom || amplitudedB > FTo)
        return;
    // Rounded to float before it is summed, so that Remove later subtracts exactly the value that
    // was added.
    const float excess = float(double(amplitudedB) - FFrom);
    // Once the ring is full, FNext points at the oldest hit, which has to leave the sums before
    // its slot is reused.
    if (FSeen >= FHits)
        FSums.Remove(FWindow[FNext]);
    FWindow[FNext] = excess;
    FSums.Add(excess);
    FNext = (FNext + 1) % FWindow.size();
    ++FSeen;
    // With N = 100 the step is 5, so points follow the 100th, 105th and 110th hit in range. A
    // window without a fit adds no point.
    if (FSeen >= FHits && (FSeen - FHits) % FStep == 0) {
        // The sum is formed anew now and then: a running sum of many adds and removes drifts.
        if ((FSeen / FStep) % 64 == 0) {
            FSums.ExcessSum = 0;
            for (const float v : FWindow)
                FSums.ExcessSum += v;
        }
        if (const std::optional<TBValueFit> fit = BValueFromSums(FSums, FFrom, FTo))
            FPoints.push_back({seconds, float(fit->B), float(fit->StandardError)});
    }
}

void TCumulativeSeries::Clear()
{
    FWidth = 1e-3;
    FUsed = 0;
    FSums.clear();
    FTotals = {};
}

void TCumulativeSeries::Add(int channel, double seconds, double energy, double counts)
{
    // An infinite time would keep the loop below from ever ending, since doubling the width does
    // not reduce it.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    double at = seconds / FWidth;
    // Example: 5 s at 1 ms is position 5000, beyond 4096; one doubling to 2 ms brings it to 2500.
    // All channels are merged together because they share one width.
    while (at >= MaxBins) {
        // Pairs of bins become one of twice the width.
        for (auto &[c, sums] : FSums) {
            // Merging in place works upwards, as slot i is written only after its old value has
            // been read.
            for (int i = 0; i < MaxBins / 2; ++i)
                for (size_t q = 0; q < 3; ++q)
                    sums[size_t(i)][q] = sums[size_t(2 * i)][q] + sums[size_t(2 * i + 1)][q];
            std::fill(sums.begin() + MaxBins / 2, sums.end(), std::array<double, 3>{});
        }
        FWidth *= 2;
        // Rounds up, so that an odd last bin stays in use: 5 used bins become 3.
        FUsed = (FUsed + 1) / 2;
        at = seconds / FWidth;
    }
    const int bin = int(at);
    std::vector<std::array<double, 3>> &sums = FSums[channel];
    if (sums.empty())
        sums.assign(size_t(MaxBins), {});
    // In the order of TQuantity. A hit always counts as 1, while an energy or count that is
    // negative or not finite adds 0, so the curves never fall.
    const std::array<double, 3> add{1.0, std::isfinite(energy) && energy > 0 ? energy : 0.0,
                                    std::isfinite(counts) && counts > 0 ? counts : 0.0};
    for (size_t q = 0; q < 3; ++q) {
        sums[size_t(bin)][q] += add[q];
        FTotals[q] += add[q];
    }
    FUsed = std::max(FUsed, bin + 1);
}

std::vector<int> TCumulativeSeries::ChannelList() const
{
    std::vector<int> list;
    for (const auto &entry : FSums)
        list.push_back(entry.first);
    return list;
}
