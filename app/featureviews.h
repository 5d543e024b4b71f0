#pragma once
// What the views of the Features window compute from the records, apart from any drawing: the
// histogram of a feature, the b-value of the amplitudes, the b-value over time and the cumulative
// hits, energy and counts. Every part takes records one by one (or in portions) as they are read,
// in constant memory, so the views follow a file that grows without going back over it.
//
// The b-value: the amplitudes A in dB are magnitudes A/20, and above a lower end the number of
// hits falls as 10^(-b A/20). Aki's maximum likelihood estimate of b from the hits between From
// and To dB is that of the exponential law cut at both ends: with m the mean of (A - From)/20 and
// w = (To - From)/20, b solves m = 1/β - w/(e^(βw) - 1), β = b ln 10. With no upper end (To
// infinite) it is Aki's b = log10(e) / m. The standard error is that of the estimate, b/√N for
// Aki's form.
//
// Not thread-safe; plain values.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The features whose values span decades: energy, rise time, duration, counts and RMS. Their
// axes and bins are logarithmic.
bool FeatureSpansDecades(std::uint8_t code);

struct TBValueFit {
    std::int64_t Hits = 0;   // hits in From ... To
    double FromdB = 0, TodB = std::numeric_limits<double>::infinity();
    double B = 0;            // the b-value
    double StandardError = 0;
};

// The running sums a b-value is estimated from.
struct TBValueSums {
    std::int64_t Hits = 0;
    double ExcessSum = 0; // sum of (A - From) over the hits in range, in dB
    void Add(double excessdB) { ++Hits, ExcessSum += excessdB; }
    void Remove(double excessdB) { --Hits, ExcessSum -= excessdB; }
};

// The fit from the hits' sums; none below 2 hits, or when their mean does not define a fall
// (all at From, or a mean at or above the middle of a bounded range).
std::optional<TBValueFit> BValueFromSums(const TBValueSums &sums, double fromdB, double todB);
// The same from amplitudes: those outside From ... To (or not finite) are left out.
std::optional<TBValueFit> BValueOf(std::span<const float> amplitudesdB, double fromdB,
                                   double todB = std::numeric_limits<double>::infinity());

// A histogram of one feature's values over fixed bins that depend only on the feature, so that
// records are added as they come and the counts never move from one bin to another:
// - the amplitude (dB): 1 dB bins, [k, k + 1) dB;
// - features that span decades: 20 bins per decade from 1e-6 on; 0 and below are counted apart;
// - the frequencies: 1 kHz bins up to 5,000 kHz; percentages: 0.5 % bins.
// Values outside the bins (or not finite) are counted in Outside(). Counts are kept per channel
// so that a channel filter needs no second pass.
class TFeatureHistogram {
public:
    explicit TFeatureHistogram(std::uint8_t code = 98);
    std::uint8_t Code() const { return FCode; }
    bool Logarithmic() const { return FLog; }

    void Add(int channel, float value);
    void Clear();

    int Bins() const { return FBins; }
    double BinLow(int bin) const;
    double BinHigh(int bin) const { return BinLow(bin + 1); }
    // The bin of a value; -1 outside.
    int BinOf(double value) const;
    // Counts of the channels for which shown(channel) holds, per bin (Bins() of them).
    template <typename TShown> std::vector<std::int64_t> Counts(const TShown &shown) const
    {
        std::vector<std::int64_t> total(size_t(FBins), 0);
        for (const auto &[channel, counts] : FCounts)
            if (shown(channel))
                for (size_t i = 0; i < counts.size(); ++i)
                    total[i] += counts[i];
        return total;
    }
    std::vector<std::int64_t> Counts() const
    {
        return Counts([](int) { return true; });
    }
    // The lowest and highest bin with a count (of any channel); -1, -1 when empty.
    std::pair<int, int> OccupiedBins() const { return {FLowest, FHighest}; }
    std::int64_t Total() const { return FTotal; }
    std::int64_t Outside() const { return FOutside; }
    std::vector<int> ChannelList() const;

private:
    std::uint8_t FCode;
    bool FLog = false;
    int FBins = 0;
    double FOrigin = 0, FWidth = 1; // linear: bin k starts at origin + k width; log: in log10
    std::map<int, std::vector<std::int64_t>> FCounts;
    int FLowest = -1, FHighest = -1;
    std::int64_t FTotal = 0, FOutside = 0;
};

// The counts of hits at or above each bin's lower end: the cumulative distribution.
std::vector<std::int64_t> AtOrAbove(std::span<const std::int64_t> counts);

// The b-value over time: over the last N hits in From ... To dB, after each Step-th of them
// (Step = max(1, N / 20)). Memory: N amplitudes and the points made.
class TSlidingBValue {
public:
    TSlidingBValue(int hits, double fromdB, double todB = std::numeric_limits<double>::infinity());
    // A hit in time order (seconds); hits outside the range only pass by.
    void Add(double seconds, float amplitudedB);
    void Clear();
    struct TPoint {
        double Seconds;
        float B, StandardError;
    };
    const std::vector<TPoint> &Points() const { return FPoints; }
    int Hits() const { return FHits; }
    double FromdB() const { return FFrom; }
    double TodB() const { return FTo; }

private:
    int FHits, FStep;
    double FFrom, FTo;
    std::vector<float> FWindow; // the last N excesses, a ring
    size_t FNext = 0;
    std::int64_t FSeen = 0;
    TBValueSums FSums;
    std::vector<TPoint> FPoints;
};

// Cumulative hits, energy and counts over time, per channel, in time bins of one width that
// doubles (merging pairs) whenever the times outgrow MaxBins bins: memory is constant, and the
// curves are exact at every bin's end.
class TCumulativeSeries {
public:
    static constexpr int MaxBins = 4096;
    enum TQuantity : int { Hits = 0, Energy = 1, Counts = 2 };

    // Times are seconds after the first record's (not negative; earlier ones go into bin 0).
    void Add(int channel, double seconds, double energy, double counts);
    void Clear();

    double BinWidth() const { return FWidth; }
    int UsedBins() const { return FUsed; }
    // The cumulative quantity of the channels for which shown(channel) holds at the end of each
    // used bin.
    template <typename TShown> std::vector<double> Curve(TQuantity q, const TShown &shown) const
    {
        std::vector<double> curve(size_t(FUsed), 0.0);
        for (const auto &[channel, sums] : FSums) {
            if (!shown(channel))
                continue;
            for (int i = 0; i < FUsed; ++i)
                curve[size_t(i)] += sums[size_t(i)][size_t(q)];
        }
        for (size_t i = 1; i < curve.size(); ++i)
            curve[i] += curve[i - 1];
        return curve;
    }
    std::vector<int> ChannelList() const;
    double Total(TQuantity q) const { return FTotals[size_t(q)]; }

private:
    double FWidth = 1e-3;
    int FUsed = 0;
    std::map<int, std::vector<std::array<double, 3>>> FSums;
    std::array<double, 3> FTotals{};
};
