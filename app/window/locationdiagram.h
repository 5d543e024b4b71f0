#pragma once
// The diagrams of the location window, all over one TLocationView (the layout, the located events
// and the filters):
// - a map: two axes of the layout at equal scale (x-y of a plate; x-y, x-z, y-z of a volume), the
//   sensors marked and numbered, each event a dot coloured by its amplitude or its time, with a
//   colour bar;
// - for a linear layout, the events per bin of their position along the line, and their positions
//   against time.
// Events are folded into cells of a few pixels, the latest on top, so 100,000 events draw as fast
// as a few. Hovering shows an event; a click without a drag reports it (EventClicked).
// Main thread only.
#include <bitset>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/window/datadiagram.h"
#include "location/locationrun.h"
#include "location/sensorlayout.h"

// The located events shown and how they are filtered and coloured.
struct TLocationView {
    TSensorLayout Layout;
    std::vector<TLocatedEvent> Events; // located ones only, in order of time
    // Filters: an event is shown when all hold.
    double MaxResidual = std::numeric_limits<double>::infinity(); // in the layout's unit
    double MinAmplitudedB = -std::numeric_limits<double>::infinity();
    double MaxAmplitudedB = std::numeric_limits<double>::infinity();
    double MinSeconds = -std::numeric_limits<double>::infinity(); // on the file's time scale
    double MaxSeconds = std::numeric_limits<double>::infinity();
    std::bitset<65536> HiddenChannels; // of the event's first hit
    bool ColourByTime = false;

    bool Shown(const TLocatedEvent &event) const;
    // The extents of the shown events' amplitudes and times, for the colours; false without any.
    bool ColourRange(double &low, double &high) const;
};

// The colour of a share 0 ... 1 of the colour scale: blue, cyan, green, yellow, red.
QColor ScaleColour(double share);

enum class TLocationPlot : uint8_t {
    Map,           // axes AxisX and AxisY of the layout
    LinearCounts,  // events per bin of x
    LinearTime,    // x against time
};

class TLocationDiagram : public TDataDiagram {
    Q_OBJECT
public:
    TLocationDiagram(const TLocationView &View, TLocationPlot Plot, int AxisX = 0, int AxisY = 1,
                     QWidget *Parent = nullptr);

    TLocationPlot Plot() const { return FPlot; }
    int AxisX() const { return FAxisX; }
    int AxisY() const { return FAxisY; }
    // The events or the layout changed: fit the ranges (unless zoomed) and repaint.
    void DataChanged();
    std::string XCaption() const;
    std::string YCaption() const;
    // The hint of the event nearest to a point of the plot (empty when none is near).
    std::string HintAt(int X, int Y) override;
    // The shown event nearest to a point within a few cells; -1 when none.
    int64_t EventAt(int X, int Y);
    // Shown events drawn at the last paint, and the bins of the linear counts.
    int64_t Drawn() const { return FDrawn; }
    const std::vector<int64_t> &Bins() const { return FBins; }
    static constexpr int LinearBins = 100;
    double BinWidth() const { return FBinWidth; }

    std::function<void(const TLocatedEvent &Event)> OnEventClicked;

protected:
    void Paint() override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;

private:
    void FitToData() override;
    // The plot's x and y of an event; false when it has no place in this plot.
    bool Place(const TLocatedEvent &Event, double &X, double &Y) const;
    void PaintEvents();
    void PaintCounts();
    void CountBins();
    void PaintSensors();
    void PaintColourBar();
    double TimeOrigin() const;

    const TLocationView &FView;
    TLocationPlot FPlot;
    int FAxisX, FAxisY;
    int64_t FDrawn = 0;
    std::vector<int64_t> FBins;
    double FBinWidth = 0;
    QPoint FPressAt;
    bool FPressed = false;
};
