#pragma once
// TFeaturePlotDiagram: one feature of a followed feature file (median or peak frequency in kHz)
// against time in seconds. The records are folded into cells of a few device pixels through a
// TFeaturePlotReduction; each occupied cell is drawn in its channel's colour, more opaque the
// more records it holds. While the view is not zoomed the ranges follow the data with some room
// to grow, so that most new records are only added to the cells; zooming fixes the ranges until
// the last zoom is undone. Times are plotted after the first record's, so a file that begins a
// day into its clock zooms as finely as one that begins at 0.
//
// Folding is done in steps of FoldBudget records (FoldStep), so that a view of millions of records
// never holds up the window; FoldingNeeded asks the owner to go on with the steps. Records that the
// follower no longer holds are read from the file again.
#include <QColor>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "app/window/featureplotreduction.h"
#include "app/window/datadiagram.h"

class TFeatureFileFollower;

enum class TPlotFeature : uint8_t { Median, Peak };

// The colour of a channel: 16 colours, channel 1 the first; they repeat from channel 17 on.
QColor ChannelColour(int Channel, bool WhiteBackground);

// The smallest round number (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten) that is at
// least V (V > 0); 1 for anything else.
double NiceCeil(double V);

class TFeaturePlotDiagram : public TDataDiagram {
    Q_OBJECT
public:
    TFeaturePlotDiagram(const TFeatureFileFollower &Follower, TPlotFeature Feature, QWidget *Parent = nullptr);

    TPlotFeature Feature() const { return FFeature; }
    // The feature code plotted: the follower's choice for this diagram (90 or 91 by default).
    uint8_t Code() const;
    // "Median", "Peak", else the feature's name; its unit after a blank, or nothing for a count.
    std::string ValueName() const;
    std::string UnitSuffix() const;
    // The follower's records changed (added, or the file started over): extend the ranges while
    // they follow the data, and repaint.
    void DataChanged();
    // The follower now reads another file: forget the cells, the zoom and the ranges.
    void FileChanged();

    // Brings the screen reduction up to the follower's records for the current layout, all at
    // once, and returns it; tests read the cells from here.
    const TFeaturePlotReduction &ScreenReduction();
    // Records folded per step.
    static constexpr int64_t FoldBudget = int64_t(1) << 18;
    // Folds up to Budget more records into the screen cells (starting them over when the layout
    // changed). True while records remain to be folded.
    bool FoldStep(int64_t Budget = FoldBudget);
    // Whether records remain to be folded for the current layout.
    bool Folding();
    // The file holds no values of this feature: nothing is plotted, the plot says so.
    bool FeatureAbsent() const;
    std::string AbsentText() const;
    // Device pixels per cell side on the current target.
    int CellSize();

    // Values of this diagram's feature.
    const std::vector<float> &Values() const;
    // The hint text for a point of the plot (empty where no record is near).
    std::string HintAt(int X, int Y) override;
    // The follower now reads another feature for this diagram: the time zoom and the way back stay,
    // the values follow the new feature's data.
    void FeatureChanged();
    // The follower reads the file again for the other diagram's feature: this one keeps its view.
    void KeepViewWhileReadAgain();
    // Channels whose records are not shown (the window's channel filter); folds anew.
    void SetHiddenChannels(const std::bitset<256> &hidden);
    const std::bitset<256> &HiddenChannels() const { return FHidden; }
    // Zooms the time axis to XMin ... XMax and keeps the values shown, saving the current view
    // for ZoomBack as a mouse zoom does.
    void ZoomTimeTo(float XMin, float XMax);

signals:
    // Records remain to be folded: the owner calls FoldStep until it returns false.
    void FoldingNeeded();

protected:
    void Paint() override;
    void DoZoom(const TZoomRanges &Ranges) override;
    void FitToData() override { FitRanges(true); }

private:
    // The layout of the reduction for the current target's plot: false when there is no room.
    bool ReductionLayout(int32_t &Columns, int32_t &Rows, int &Cell);
    // Sets the screen cells up anew when the layout or the file changed; false without room.
    bool ScreenLayout();
    // Folds the follower's records Reduction.Reduced() ... End - 1 into Reduction.
    bool FoldInto(TFeaturePlotReduction &Reduction, int64_t End);
    std::string CellHintAt(int X, int Y);
    void PaintRecords();
    // ValuesOnly: the time range stays as it is.
    void FitRanges(bool Force, bool ValuesOnly = false);

    const TFeatureFileFollower &FFollower;
    TPlotFeature FFeature;
    TFeaturePlotReduction FScreen;
    uint64_t FScreenGeneration = 0;
    std::bitset<256> FHidden;
    bool FAutoValues = false; // zoomed in time, the values follow the data (after a feature change)
    bool FKeepView = false;   // the file is read again for the other diagram
    bool FFoldBlocked = false; // the file could not be read back: wait for the next change
};
