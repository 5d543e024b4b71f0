#pragma once
// The views of the Features window besides the feature over time, each a 2D diagram of the
// toolkit over a follower of its own (which holds the one or two features the view needs):
// - TCorrelationDiagram: one feature against another, records folded into cells of a few pixels
//   at every paint (logarithmic axes for the features that span decades);
// - TDistributionDiagram: the histogram of a feature on a logarithmic count axis; for the
//   amplitude 1 dB bins, the hits at or above each amplitude and the b-value's fitted line;
// - TBValueTimeDiagram: the b-value of the last N hits over time;
// - TCumulativeDiagram: cumulative hits, energy or counts over time, for all channels or per
//   channel.
// Every view takes the follower's new records as they come (DataChanged) and starts over when
// the file does. Channel colours and the channel filter are those of the over-time view.
// Main thread only.
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/featureviews.h"
#include "app/window/datadiagram.h"

class TFeatureFileFollower;
struct TFeatureColumns;

enum class TFeatureView : uint8_t { OverTime, Correlation, Distribution, BValueOverTime, Cumulative };

// The choices that make a view; the window's controls and the command line's options set them.
struct TFeatureViewOptions {
    TFeatureView View = TFeatureView::OverTime;
    uint8_t Feature = 90; // plotted (over time), Y (correlation), counted (distribution)
    uint8_t Against = 98; // X of the correlation
    double BFromdB = 40;  // the b-value's range
    double BTodB = std::numeric_limits<double>::infinity();
    int BHits = 200;      // hits per b-value over time
    TCumulativeSeries::TQuantity Quantity = TCumulativeSeries::Hits;
    bool PerChannel = false;
};

// "time", "correlation", "distribution", "bvalue", "cumulative"; and back (false when unknown).
const char *FeatureViewName(TFeatureView view);
bool ParseFeatureView(const std::string &name, TFeatureView &view);
// What the window's view box shows: "Over time", "Correlation", ...
const char *FeatureViewTitle(TFeatureView view);
// The two features the view's follower holds.
std::pair<uint8_t, uint8_t> FeatureViewCodes(const TFeatureViewOptions &options);
// What is wrong with options (empty when nothing): the range, the hits.
std::string CheckFeatureViewOptions(const TFeatureViewOptions &options);
// "1-4,7": the channels 1 ... 255 named; empty text is every channel. False with the reason.
bool ParseChannelList(const std::string &text, std::bitset<256> &shown, std::string &error);

class TFeatureViewDiagram : public TDataDiagram {
    Q_OBJECT
public:
    TFeatureViewDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                        QWidget *Parent = nullptr);

    const TFeatureViewOptions &Options() const { return FOptions; }
    // The follower's records changed: takes the new ones (all again after a restart), repaints.
    void DataChanged();
    // The options of this view changed (the same view): starts over from the follower's records.
    void SetOptions(const TFeatureViewOptions &Options);
    void SetHiddenChannels(const std::bitset<256> &Hidden);
    bool Shown(int Channel) const { return Channel >= 0 && Channel < 256 && !FHidden[size_t(Channel)]; }

    virtual std::string XCaption() const = 0;
    virtual std::string YCaption() const = 0;
    // A line about the view's result for the header ("b = 1.02 ± 0.03 ..."); empty for none.
    virtual std::string Summary() const { return {}; }
    // What the view shows as CSV with a header row, for "as Text to Clipboard".
    virtual std::string AsCsv() const = 0;
    // Why nothing is plotted (the file lacks the feature); empty when something is.
    virtual std::string AbsentText() const;
    // The hint text at a point of the plot (empty where nothing is near).
    std::string HintAt(int X, int Y) override;
    // Records taken since the last start.
    int64_t Taken() const { return FTaken; }

protected:
    // Forget what was taken (a restart, other options or another channel filter).
    virtual void Reset() = 0;
    // Take the records From ... End - 1 of Columns.
    virtual void Take(const TFeatureColumns &Columns, size_t From, size_t End) = 0;
    virtual void PaintData() = 0;
    // Whether the channel filter is applied when records are taken (Reset and take all again).
    virtual bool FilterWhenTaken() const { return true; }

    void Paint() override;

    // Takes every record again.
    void Retake();
    // The plot's colours on the current target.
    bool WhiteBackground();
    QColor TextColour();
    // A text in the plot's upper right corner.
    void PaintCornerText(const std::string &Text);
    // The columns of a feature the follower holds (slot 0 or 1); null when the file lacks it.
    const std::vector<float> *Column(const TFeatureColumns &Columns, int Slot) const;

    const TFeatureFileFollower &FFollower;
    TFeatureViewOptions FOptions;
    std::bitset<256> FHidden;

private:
    uint64_t FGeneration = std::numeric_limits<uint64_t>::max();
    int64_t FTaken = 0;
};

class TCorrelationDiagram final : public TFeatureViewDiagram {
    Q_OBJECT
public:
    using TFeatureViewDiagram::TFeatureViewDiagram;
    std::string XCaption() const override;
    std::string YCaption() const override;
    std::string AbsentText() const override;
    std::string HintAt(int X, int Y) override;
    // The shown records in view (at most a million): channel, TR index and the two features.
    std::string AsCsv() const override;
    // The cells of the last paint: counts per cell (row 0 at the top), Columns() x Rows().
    int CellColumns() const { return FColumns; }
    int CellRows() const { return FRows; }
    const std::vector<uint32_t> &CellCounts() const { return FCounts; }

protected:
    void Reset() override;
    void Take(const TFeatureColumns &Columns, size_t From, size_t End) override;
    void FitToData() override;
    void PaintData() override;
    bool FilterWhenTaken() const override { return false; }

private:
    // The extents of the values that can be shown (positive ones on a logarithmic axis).
    float FMin[2] = {0, 0}, FMax[2] = {0, 0};
    bool FAny[2] = {false, false};
    int FColumns = 0, FRows = 0;
    std::vector<uint32_t> FCounts;
    std::vector<uint8_t> FChannels;
};

class TDistributionDiagram final : public TFeatureViewDiagram {
    Q_OBJECT
public:
    TDistributionDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                         QWidget *Parent = nullptr);
    std::string XCaption() const override;
    std::string YCaption() const override { return "Hits"; }
    std::string Summary() const override;
    std::string AbsentText() const override;
    std::string HintAt(int X, int Y) override;
    const TFeatureHistogram &Histogram() const { return FHistogram; }
    std::string AsCsv() const override;
    // The b-value of the amplitudes shown (the amplitude's view only).
    std::optional<TBValueFit> Fit() const;
    // The fitted line's ends (amplitude in dB, hits at or above it); false without a fit.
    bool FitLine(double &FromdB, double &FromHits, double &TodB, double &ToHits) const;
    bool IsAmplitude() const;

protected:
    void Reset() override;
    void Take(const TFeatureColumns &Columns, size_t From, size_t End) override;
    void FitToData() override;
    void PaintData() override;
    bool FilterWhenTaken() const override { return false; }

private:
    TFeatureHistogram FHistogram;
    // The sums of the b-value per channel, over the options' range.
    std::vector<TBValueSums> FSums = std::vector<TBValueSums>(256);
};

class TBValueTimeDiagram final : public TFeatureViewDiagram {
    Q_OBJECT
public:
    TBValueTimeDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                       QWidget *Parent = nullptr);
    std::string XCaption() const override { return "Time [s]"; }
    std::string YCaption() const override { return "b-value"; }
    std::string Summary() const override;
    std::string AbsentText() const override;
    std::string HintAt(int X, int Y) override;
    const TSlidingBValue &Series() const { return FSeries; }
    std::string AsCsv() const override;

protected:
    void Reset() override;
    void Take(const TFeatureColumns &Columns, size_t From, size_t End) override;
    void FitToData() override;
    void PaintData() override;

private:
    TSlidingBValue FSeries;
};

class TCumulativeDiagram final : public TFeatureViewDiagram {
    Q_OBJECT
public:
    using TFeatureViewDiagram::TFeatureViewDiagram;
    std::string XCaption() const override { return "Time [s]"; }
    std::string YCaption() const override;
    std::string AbsentText() const override;
    std::string Summary() const override;
    const TCumulativeSeries &Series() const { return FSeries; }
    std::string AsCsv() const override;

protected:
    void Reset() override;
    void Take(const TFeatureColumns &Columns, size_t From, size_t End) override;
    void FitToData() override;
    void PaintData() override;
    bool FilterWhenTaken() const override { return false; }

private:
    TCumulativeSeries FSeries;
};

// A new diagram of options.View (not OverTime) over Follower.
TFeatureViewDiagram *MakeFeatureViewDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                                            QWidget *Parent = nullptr);
