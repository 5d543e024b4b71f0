/*
 * Draws located events as a map of two coordinates, as position over time, or as event counts
 * along the first coordinate. Each plot applies the view's filter first, then turns an event into
 * axis values with Place and into pixels with the axes' own conversion. Painting, hints and clicks
 * share that path, so the mouse finds events where they were drawn. The counts plot has no point
 * per event; it works from bins that CountBins fills over the current X range, so that range must
 * be set before counting.
 */
#include "app/window/locationdiagram.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/window/featureplotdiagram.h"

// An event must pass every limit, and the limits themselves still count as inside. The conditions
// are written as "not within" so that a NaN residual, amplitude or time hides the event; "Residual
// > MaxResidual" would let it through.
bool TLocationView::Shown(const TLocatedEvent &event) const
{
    if (!(event.Location.Residual <= MaxResidual))
        return false;
    if (!(event.AmplitudedB >= MinAmplitudedB && event.AmplitudedB <= MaxAmplitudedB))
        return false;
    if (!(event.Time >= MinSeconds && event.Time <= MaxSeconds))
        return false;
    // Only the first channel in the event's list decides whether the event is hidden; hiding one
    // of its other channels leaves it on view. The mask keeps the index within 0 to 65535. An
    // event without channels cannot be hidden this way.
    return event.Channels.empty() || !HiddenChannels[size_t(event.Channels.front()) & 0xFFFF];
}

// Finds the smallest and largest colour value among the events that pass the filter, so the
// colours spread over what is shown. Without such an event it returns false and leaves low and
// high untouched, which PaintEvents relies on for its preset 0 to 1.
bool TLocationView::ColourRange(double &low, double &high) const
{
    bool any = false;
    for (const TLocatedEvent &e : Events) {
        if (!Shown(e))
            continue;
        const double v = ColourByTime ? e.Time : e.AmplitudedB;
        // The first shown event sets both ends; starting from the caller's values would stretch
        // the range.
        low = any ? std::min(low, v) : v;
        high = any ? std::max(high, v) : v;
        any = true;
    }
    return any;
}

// Blends linearly between five stops from blue to red. A share of 0.6 gives at = 2.4, so the
// colour lies 40 % of the way from the third stop to the fourth: (120, 204, 24). Shares outside 0
// to 1 are clamped, and one that is not finite counts as 0.
QColor ScaleColour(double share)
{
    share = std::clamp(std::isfinite(share) ? share : 0.0, 0.0, 1.0);
    static const QColor stops[] = {QColor(40, 60, 230), QColor(0, 200, 230), QColor(40, 200, 40), QColor(240, 210, 0),
                                   QColor(230, 30, 30)};
    const double at = share * 4;
    // A share of 1 gives at = 4; held at 3, the blend ends exactly on the last stop and stops[i +
    // 1] stays inside the table.
    const int i = std::min(3, int(at));
    const double f = at - i;
    const QColor &a = stops[i], &b = stops[i + 1];
    return QColor(int(std::lround(a.red() + (b.red() - a.red()) * f)), int(std::lround(a.green() + (b.green() - a.green()) * f)),
                  int(std::lround(a.blue() + (b.blue() - a.blue()) * f)));
}

namespace {
// Six significant digits without trailing zeros: 0.1234567 becomes "0.123457" and 2.50 becomes
// "2.5".
std::string Number(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}
} // namespace

TLocationDiagram::TLocationDiagram(const TLocationView &View, TLocationPlot Plot, int AxisX, int AxisY, QWidget *Parent)
    : TDataDiagram(Parent), FView(View), FPlot(Plot), FAxisX(AxisX), FAxisY(AxisY)
{
    setMouseTracking(true);
    ZoomEnabled = true;
    MainAxis->Isotropic = Plot == TLocationPlot::Map;
    // Comes last because the ranges depend on the plot kind and the axes stored above.
    FitToData();
}

std::string TLocationDiagram::XCaption() const
{
    const std::string unit = " [" + FView.Layout.Unit + "]";
    switch (FPlot) {
    case TLocationPlot::Map: return std::string(AxisName(FAxisX)) + unit;
    case TLocationPlot::LinearCounts: return std::string(AxisName(0)) + unit;
    case TLocationPlot::LinearTime: return "Time [s]";
    }
    return {};
}

std::string TLocationDiagram::YCaption() const
{
    switch (FPlot) {
    case TLocationPlot::Map: return std::string(AxisName(FAxisY)) + " [" + FView.Layout.Unit + "]";
    case TLocationPlot::LinearCounts: return "Events";
    case TLocationPlot::LinearTime: return std::string(AxisName(0)) + " [" + FView.Layout.Unit + "]";
    }
    return {};
}

// The first event in the list is time zero, whether the filter shows it or not, so changing the
// filter does not shift the time axis.
double TLocationDiagram::TimeOrigin() const { return FView.Events.empty() ? 0.0 : FView.Events.front().Time; }

// Gives an event's axis values in the current plot. It returns false for the counts plot, where an
// event has no point of its own, and then leaves X and Y unset.
bool TLocationDiagram::Place(const TLocatedEvent &Event, double &X, double &Y) const
{
    switch (FPlot) {
    case TLocationPlot::Map:
        X = Event.Location.Position[size_t(FAxisX)];
        Y = Event.Location.Position[size_t(FAxisY)];
        return true;
    case TLocationPlot::LinearTime:
        X = Event.Time - TimeOrigin();
        Y = Event.Location.Position[0];
        return true;
    case TLocationPlot::LinearCounts: break;
    }
    return false;
}

void TLocationDiagram::FitToData()
{
    // The specimen as the sensors span it, with room around: events far outside are artefacts of
    // the location more often than sources, and must not shrink the specimen to a dot.
    double low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    bool any = false;
    for (const TSensor &s : FView.Layout.Sensors) {
        for (size_t k = 0; k < 3; ++k) {
            low[k] = any ? std::min(low[k], s.Position[k]) : s.Position[k];
            high[k] = any ? std::max(high[k], s.Position[k]) : s.Position[k];
        }
        any = true;
    }
    const auto padded = [&](int axis, float &a, float &b) {
        // The margin is 15 % of the larger of this axis's extent and the first axis's. With
        // sensors over 0 to 1000 in x and 0 to 200 in y, y runs from -150 to 350. An axis on which
        // all sensors agree still gets a range of some width, thanks to the lower bound of 1e-3.
        const double span = std::max({high[axis] - low[axis], high[0] - low[0], 1e-3});
        a = float(low[axis] - 0.15 * span);
        b = float(high[axis] + 0.15 * span);
    };
    float a = 0, b = 1;
    switch (FPlot) {
    case TLocationPlot::Map:
        padded(FAxisX, a, b);
        SetXMin(a), SetXMax(b);
        padded(FAxisY, a, b);
        SetYMin(a), SetYMax(b);
        break;
    case TLocationPlot::LinearCounts:
        padded(0, a, b);
        SetXMin(a), SetXMax(b);
        SetYMin(0);
        // Counting needs the X range set just above, and the Y range needs the counts.
        CountBins();
        // A tenth of headroom above the fullest bin: 40 events hand 44 to NiceCeil. With no events
        // the maximum counts as 1, so the axis keeps a height.
        SetYMax(float(NiceCeil(std::max<double>(FBins.empty() ? 0 : double(*std::max_element(FBins.begin(), FBins.end())), 1) * 1.1)));
        break;
    case TLocationPlot::LinearTime: {
        // Takes the last event as the latest, so the list has to be in time order.
        const double span = FView.Events.empty() ? 1.0 : FView.Events.back().Time - TimeOrigin();
        SetXMin(0);
        SetXMax(float(NiceCeil(std::max(span, 1e-3) * 1.05)));
        padded(0, a, b);
        SetYMin(a), SetYMax(b);
        break;
    }
    }
}

// To be called after the events, the filter or the layout have changed. The ranges are fitted
// again only while FAutoRange is set, and an open hint is closed because it may describe an event
// that is gone.
void TLocationDiagram::DataChanged()
{
    if (FAutoRange)
        FitToData();
    HideHints();
    Changed();
    update();
}

// The order is the stacking order: axes first, then the data, the sensors over the data, and the
// colour bar on top. The counts plot gets no bar, as its columns are not coloured by value.
void TLocationDiagram::Paint()
{
    TDiagram2D::Paint();
    if (!Target().Canvas || !MainAxis->HasScalers())
        return;
    if (FPlot == TLocationPlot::LinearCounts)
        PaintCounts();
    else
        PaintEvents();
    PaintSensors();
    if (FPlot != TLocationPlot::LinearCounts)
        PaintColourBar();
}

void TLocationDiagram::PaintEvents()
{
    const TRect inner = MainAxis->InnerRect;
    const int cell = std::max(2, Target().PenWidth(5));
    // The division drops a remainder: a plot 500 pixels wide with cells of 3 has 166 columns
    // covering 498 pixels. Events in the leftover strip are put into the last column or row below.
    const int columns = inner.Width() / cell, rows = inner.Height() / cell;
    // Reset before the early return, so a plot without room reports no events drawn. It counts
    // events, not cells: those painted over by later ones are included.
    FDrawn = 0;
    if (columns <= 0 || rows <= 0)
        return;
    double low = 0, high = 1;
    FView.ColourRange(low, high);
    // One colour per cell: the latest event that falls into it.
    QImage image(columns, rows, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Through the axes' own conversion: at equal scale they widen one range beyond the one set.
    for (const TLocatedEvent &e : FView.Events) {
        double x = 0, y = 0;
        if (!FView.Shown(e) || !Place(e, x, y))
            continue;
        const TPoint at = ValueToPoint(float(x), float(y));
        if (!inner.Contains(at))
            continue;
        const int col = std::min(columns - 1, (at.x - inner.Left) / cell), row = std::min(rows - 1, (at.y - inner.Top) / cell);
        const double v = FView.ColourByTime ? e.Time : e.AmplitudedB;
        // When all shown events have the same value the range has no width; the middle colour is
        // used instead of dividing by zero.
        image.setPixel(col, row, ScaleColour(high > low ? (v - low) / (high - low) : 0.5).rgb());
        ++FDrawn;
    }
    SetClip(false);
    // The image has one pixel per cell and is enlarged here; smoothing would blur neighbouring
    // cells into colours that stand for no event.
    Target().Canvas->setRenderHint(QPainter::SmoothPixmapTransform, false);
    Target().Canvas->drawImage(QRect(inner.Left, inner.Top, columns * cell, rows * cell), image);
}

void TLocationDiagram::CountBins()
{
    // A fixed number of bins over the range shown, so that the counts do not depend on the
    // target's pixels: the screen and an export count alike.
    FBinWidth = (double(XMax()) - XMin()) / LinearBins;
    FBins.assign(size_t(LinearBins), 0);
    FDrawn = 0;
    for (const TLocatedEvent &e : FView.Events) {
        if (!FView.Shown(e))
            continue;
        // Were the range to start at 0 with bins 0.5 wide, position 12.3 would give 24.6 and count
        // in bin 24, which covers 12 up to but not including 12.5.
        const double at = (e.Location.Position[0] - XMin()) / FBinWidth;
        // Also refuses the NaN or infinity that a zero bin width or an invalid position yields,
        // before it is converted to an index. A position exactly at XMax belongs to no bin.
        if (!(at >= 0 && at < LinearBins))
            continue;
        ++FBins[size_t(at)];
        ++FDrawn;
    }
}

void TLocationDiagram::PaintCounts()
{
    // Counted again at each paint, since zooming changes the X range and with it the bins.
    CountBins();
    QPainter &p = *Target().Canvas;
    MainAxis->SetClip(false);
    const QColor fill = Target().SchemeIndex != 0 ? QColor(90, 110, 150) : QColor(150, 170, 210);
    for (int b = 0; b < LinearBins; ++b) {
        // An empty bin would otherwise leave a line one pixel high, because the rectangle below
        // includes both its corners.
        if (FBins[size_t(b)] == 0)
            continue;
        const TPoint a = ValueToPoint(float(XMin() + b * FBinWidth), 0);
        const TPoint c = ValueToPoint(float(XMin() + (b + 1) * FBinWidth), float(FBins[size_t(b)]));
        // Ending at c.x - 1 keeps a column off the first pixel of the next one; the max keeps
        // columns narrower than a pixel visible.
        p.fillRect(QRect(QPoint(a.x, c.y), QPoint(std::max(a.x, c.x - 1), a.y)), fill);
    }
    p.setClipping(false);
}

// Marks each sensor whatever the event filter says: as a triangle on the map, as a line across the
// plot in the linear plots, where only the first coordinate counts.
void TLocationDiagram::PaintSensors()
{
    QPainter &p = *Target().Canvas;
    const bool white = Target().SchemeIndex != 0;
    const QColor ink = white ? QColor(0, 0, 0) : QColor(255, 255, 255);
    const int size = std::max(4, p.fontMetrics().height() / 2);
    MainAxis->SetClip(false);
    for (const TSensor &s : FView.Layout.Sensors) {
        const std::string label = std::to_string(s.Channel);
        if (FPlot == TLocationPlot::Map) {
            const TPoint at = ValueToPoint(float(s.Position[size_t(FAxisX)]), float(s.Position[size_t(FAxisY)]));
            // A triangle with its channel beside it.
            QPainterPath triangle;
            // The tip lies size pixels above the sensor's position and the base two thirds of that
            // below: 6 up and 4 down for a size of 6.
            triangle.moveTo(at.x, at.y - size);
            triangle.lineTo(at.x + size, at.y + size * 2 / 3);
            triangle.lineTo(at.x - size, at.y + size * 2 / 3);
            triangle.closeSubpath();
            p.fillPath(triangle, white ? QColor(255, 255, 255) : QColor(0, 0, 0));
            p.setPen(QPen(ink, std::max(1, Target().PenWidth(2))));
            p.drawPath(triangle);
            p.drawText(QPoint(at.x + size + 2, at.y - size / 2), QString::fromStdString(label));
        } else {
            // A sensor along the line: a dashed mark across the plot at its position.
            const bool alongX = FPlot == TLocationPlot::LinearCounts;
            const TPoint a = alongX ? ValueToPoint(float(s.Position[0]), YMin()) : ValueToPoint(XMin(), float(s.Position[0]));
            const TPoint b = alongX ? ValueToPoint(float(s.Position[0]), YMax()) : ValueToPoint(XMax(), float(s.Position[0]));
            p.setPen(QPen(ink, std::max(1, Target().PenWidth(1)), Qt::DashLine));
            p.drawLine(a.x, a.y, b.x, b.y);
            // The channel number stands at the top of an upright mark, or at the right end just
            // above a level one.
            p.drawText(alongX ? QPoint(a.x + 3, b.y + p.fontMetrics().ascent() + 2) : QPoint(b.x - p.fontMetrics().horizontalAdvance(QString::fromStdString(label)) - 3, b.y - 3),
                       QString::fromStdString(label));
        }
    }
    p.setClipping(false);
}

void TLocationDiagram::PaintColourBar()
{
    double low = 0, high = 0;
    // The same range as in PaintEvents, so the bar matches the colours of the events. With nothing
    // shown there is no scale to explain.
    if (!FView.ColourRange(low, high))
        return;
    QPainter &p = *Target().Canvas;
    const TRect inner = MainAxis->InnerRect;
    const int line = p.fontMetrics().height();
    const int width = std::max(6, line * 2 / 3), height = std::min(inner.Height() / 2, line * 8);
    const int margin = Target().PenWidth(8);
    // Moved down by one line of text to leave room for the upper label. The height is eight text
    // lines, but at most half the plot.
    const QRect bar(inner.Left + inner.Width() - margin - width, inner.Top + margin + p.fontMetrics().height(), width, height);
    // Drawn row by row from the high end: in a bar 81 pixels high, row 0 has share 1, row 40 has
    // 0.5 and row 80 has 0.
    for (int y = 0; y < bar.height(); ++y)
        p.fillRect(QRect(bar.left(), bar.top() + y, bar.width(), 1), ScaleColour(1.0 - double(y) / std::max(1, bar.height() - 1)));
    const bool white = Target().SchemeIndex != 0;
    p.setPen(white ? QColor(0, 0, 0) : QColor(255, 255, 255));
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    // Times are labelled from the same origin as the time axis; amplitudes as they are.
    const double origin = FView.ColourByTime ? TimeOrigin() : 0.0;
    const QString top = QString::fromStdString(Number(high - origin) + (FView.ColourByTime ? " s" : " dB"));
    const QString bottom = QString::fromStdString(Number(low - origin) + (FView.ColourByTime ? " s" : " dB"));
    const QFontMetrics m = p.fontMetrics();
    p.drawText(QPoint(bar.right() - m.horizontalAdvance(top), bar.top() - m.descent() - 1), top);
    p.drawText(QPoint(bar.left() - m.horizontalAdvance(bottom) - 3, bar.bottom()), bottom);
}

// Returns the index in FView.Events of the shown event nearest to the pixel, or -1 when none is
// within reach. It looks through the whole list on each call.
int64_t TLocationDiagram::EventAt(int X, int Y)
{
    if (!MainAxis->HasScalers() || !MainAxis->PtInPlot({X, Y}) || FPlot == TLocationPlot::LinearCounts)
        return -1;
    // Three cells of PaintEvents, whose cell size is computed the same way; the two should be
    // changed together. Cells of 4 pixels give a reach of 12, compared as 144 because the
    // distances stay squared.
    const int reach = 3 * std::max(2, Target().PenWidth(5));
    int64_t best = -1;
    double bestDistance = double(reach) * reach;
    for (size_t i = 0; i < FView.Events.size(); ++i) {
        double x = 0, y = 0;
        if (!FView.Shown(FView.Events[i]) || !Place(FView.Events[i], x, y))
            continue;
        const TPoint at = ValueToPoint(float(x), float(y));
        const double d = double(at.x - X) * (at.x - X) + double(at.y - Y) * (at.y - Y);
        // The later of two at one spot: it is the one drawn on top.
        if (d <= bestDistance) {
            bestDistance = d;
            best = int64_t(i);
        }
    }
    return best;
}

std::string TLocationDiagram::HintAt(int X, int Y)
{
    if (FPlot == TLocationPlot::LinearCounts) {
        float x = 0, y = 0;
        MainAxis->PointToValue(X, Y, x, y);
        const double at = (x - XMin()) / FBinWidth;
        // Uses the bins of the last CountBins call. The size test also covers bins not yet
        // counted, and the width test an empty range.
        if (FBinWidth <= 0 || !(at >= 0 && at < double(FBins.size())))
            return {};
        const size_t b = size_t(at);
        return Number(XMin() + double(b) * FBinWidth) + " ... " + Number(XMin() + double(b + 1) * FBinWidth) + " " +
               FView.Layout.Unit + ": " + std::to_string(FBins[b]) + " events";
    }
    const int64_t i = EventAt(X, Y);
    if (i < 0)
        return {};
    const TLocatedEvent &e = FView.Events[size_t(i)];
    std::string text = "Event " + std::to_string(e.Number) + "\rt = " + Number(e.Time) + " s\r";
    // Lists only as many coordinates as the layout has dimensions.
    for (int k = 0; k < FView.Layout.Dimensions(); ++k)
        text += std::string(k ? ", " : "") + AxisName(k) + " = " + Number(e.Location.Position[size_t(k)]);
    text += " " + FView.Layout.Unit + "\rresidual " + Number(e.Location.Residual) + " " + FView.Layout.Unit + "\r" +
            std::to_string(e.Channels.size()) + " hits, channels";
    for (const int c : e.Channels)
        text += " " + std::to_string(c);
    text += "\ramplitude " + Number(e.AmplitudedB) + " dB";
    return text;
}

void TLocationDiagram::mousePressEvent(QMouseEvent *Event)
{
    // Remembered so that a release counts as a click only if the left button went down in this
    // diagram.
    FPressed = Event->button() == Qt::LeftButton;
    FPressAt = Event->position().toPoint();
    TDiagram2D::mousePressEvent(Event);
}

void TLocationDiagram::mouseReleaseEvent(QMouseEvent *Event)
{
    TDiagram2D::mouseReleaseEvent(Event);
    // A release where the press was is a click; a zoom needs a drag of more than 10 pixels.
    const QPoint at = Event->position().toPoint();
    // The distance is the sum of both directions: a shift of 2 and 1 pixels is still a click, one
    // of 2 and 2 is not.
    if (FPressed && Event->button() == Qt::LeftButton && (at - FPressAt).manhattanLength() < 4 && OnEventClicked) {
        // The base class has handled the release by now, so the event is looked up with the axes
        // as they stand afterwards.
        const int64_t i = EventAt(at.x(), at.y());
        if (i >= 0)
            OnEventClicked(FView.Events[size_t(i)]);
    }
    FPressed = false;
}

