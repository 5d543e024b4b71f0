/*
 * Draws the feature views other than the plain one over time: two features against each other, a
 * distribution, a sliding b-value and cumulative curves. The base class reads new records from the
 * follower in DataChanged and passes them to the subclass's Take, then refits the axes while
 * FAutoRange is set. Take folds records into running state, which FitToData, PaintData, HintAt and
 * AsCsv use; the correlation keeps only extents there and scans the records again to paint. The
 * follower's Median and Peak columns carry the two features that FeatureViewCodes names for the
 * view. Reset must run before records are taken from the start.
 */
#include "app/window/featureviewdiagram.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/featurefollower.h"
#include "app/featureset.h"
#include "app/window/featureplotdiagram.h"

namespace {
// ParseFeatureView searches this list, so a view that is left out here cannot be chosen by name.
constexpr std::array<TFeatureView, 5> Views{TFeatureView::OverTime, TFeatureView::Correlation,
                                            TFeatureView::Distribution, TFeatureView::BValueOverTime,
                                            TFeatureView::Cumulative};

// Every argument is passed as a double, so the format may hold floating-point conversions only;
// counts are written with %.0f. Arguments the format does not use are ignored, and text beyond 159
// characters is cut off.
std::string Format(const char *format, double a, double b = 0, double c = 0, double d = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// A range that holds min ... max with some room: from 0 where the values start near it; on a
// logarithmic axis from decade to decade.
void FitAxis(float min, float max, bool any, bool log, float &low, float &high)
{
    if (!any) {
        low = log ? 1.0f : 0.0f;
        high = log ? 1000.0f : 1.0f;
        return;
    }
    // The minimum must lie above 0 here, which TValueRule ensures for features on a logarithmic
    // axis. Values 3 ... 450 give 1 ... 1000. The 1e-9 lifts a maximum that is exactly a decade to
    // the next one, so 100 ... 100 gives 100 ... 1000 and not an empty range.
    if (log) {
        low = float(std::pow(10.0, std::floor(std::log10(double(min)))));
        high = float(std::pow(10.0, std::ceil(std::log10(double(max)) + 1e-9)));
        return;
    }
    // The span is at least a thousandth of the maximum, so equal values still get some room below
    // them.
    const double span = std::max(double(max) - min, std::max(std::abs(double(max)), 1.0) * 1e-3);
    // Values 40 ... 100 start at 0 because 40 is at most half of 100; values 60 ... 100 start at
    // 60 - 0.05 * 40 = 58. If every value is 0, low equals max and the added 1 keeps the axis from
    // having no length.
    low = min >= 0 && min <= max / 2 ? 0.0f : float(min - 0.05 * span);
    high = float(low + NiceCeil((max - low) * 1.05 + (max == low ? 1 : 0)));
}

std::string CodeText(uint8_t code) { return FeatureName(code) + " (feature code " + std::to_string(code) + ")"; }

// What values of a feature can be placed on its axis, decided once per feature rather than per
// value: the follower's plausibility, and above 0 on a logarithmic axis.
struct TValueRule {
    // The limits stay infinite for dB, whose values may be negative; the other units start at 0.
    float Low = -std::numeric_limits<float>::infinity(), High = std::numeric_limits<float>::infinity();
    bool AboveZero = false;
    explicit TValueRule(uint8_t code)
    {
        const std::string unit = FeatureUnit(code);
        // A code that FindFeature does not know is held to the same limits as a frequency.
        if (unit == "kHz" || !FindFeature(code))
            Low = 0, High = TFeatureFileFollower::MaxFrequency;
        else if (unit == "%")
            Low = 0, High = 100;
        else if (unit != "dB")
            Low = 0;
        AboveZero = FeatureSpansDecades(code);
    }
    // The finite test is needed although there are limits: with infinite limits an infinite value
    // would pass both comparisons.
    bool operator()(float v) const { return std::isfinite(v) && v >= Low && v <= High && (!AboveZero || v > 0); }
};

// Where values lie between min and max on a linear or logarithmic axis: a fraction 0 ... 1.
struct TAxisMap {
    bool Log;
    double Origin, Scale;
    TAxisMap(double min, double max, bool log) : Log(log)
    {
        // The floor of 1e-30 keeps the logarithm finite when an axis end is 0 or negative.
        const double a = log ? std::log10(std::max(min, 1e-30)) : min, b = log ? std::log10(std::max(max, 1e-30)) : max;
        Origin = a;
        // An axis without length gets scale 0, so finite values land on fraction 0 instead of
        // dividing by zero.
        Scale = b > a ? 1 / (b - a) : 0;
    }
    // The result is not clamped: a value outside the axis gives a fraction below 0 or above 1,
    // which the caller has to reject. On a logarithmic axis 1 ... 1000 the value 10 gives (1 - 0)
    // / 3 = 0.333.
    double operator()(float v) const { return ((Log ? std::log10(double(v)) : double(v)) - Origin) * Scale; }
};
} // namespace

// These are the names ParseFeatureView accepts, so changing one changes what it can read. The
// return after the switch serves a value that is none of the enumerators.
const char *FeatureViewName(TFeatureView view)
{
    switch (view) {
    case TFeatureView::OverTime: return "time";
    case TFeatureView::Correlation: return "correlation";
    case TFeatureView::Distribution: return "distribution";
    case TFeatureView::BValueOverTime: return "bvalue";
    case TFeatureView::Cumulative: return "cumulative";
    }
    return "time";
}

const char *FeatureViewTitle(TFeatureView view)
{
    switch (view) {
    case TFeatureView::OverTime: return "Over time";
    case TFeatureView::Correlation: return "Correlation";
    case TFeatureView::Distribution: return "Distribution";
    case TFeatureView::BValueOverTime: return "b-value over time";
    case TFeatureView::Cumulative: return "Cumulative";
    }
    return "Over time";
}

// The comparison is exact, including upper and lower case; view keeps its value when no name
// matches.
bool ParseFeatureView(const std::string &name, TFeatureView &view)
{
    for (const TFeatureView v : Views)
        if (name == FeatureViewName(v)) {
            view = v;
            return true;
        }
    return false;
}

// The first code belongs to column slot 0 (Median) and the second to slot 1 (Peak), as Column and
// AbsentText read them. The correlation therefore has its X feature first. The b-value and
// cumulative views use fixed features whatever options.Feature says, and a view of one feature
// names it twice.
std::pair<uint8_t, uint8_t> FeatureViewCodes(const TFeatureViewOptions &options)
{
    switch (options.View) {
    case TFeatureView::Correlation: return {options.Against, options.Feature};
    case TFeatureView::BValueOverTime: return {FeatureCodePeakAmplitude, FeatureCodePeakAmplitude};
    case TFeatureView::Cumulative: return {FeatureCodeEnergy, FeatureCodeCounts};
    default: return {options.Feature, options.Feature};
    }
}

// Returns an empty text when the options can be used, otherwise the first reason against them.
// Against is checked for every view, also for those that do not plot it.
std::string CheckFeatureViewOptions(const TFeatureViewOptions &options)
{
    if (!FindFeature(options.Feature))
        return "feature " + std::to_string(options.Feature) + " is not one of 90 ... 103";
    if (!FindFeature(options.Against))
        return "feature " + std::to_string(options.Against) + " is not one of 90 ... 103";
    // The lower end must be finite, but the upper end may be infinite, which means a range without
    // an upper limit; Summary words such a range as "from".
    if (!std::isfinite(options.BFromdB) || std::isnan(options.BTodB) || !(options.BTodB > options.BFromdB))
        return "the b-value range must run from a lower to a higher amplitude";
    if (options.BHits < 10 || options.BHits > 1000000)
        return "the hits per b-value must lie within 10 ... 1000000";
    return {};
}

// Channels are gathered in a local set and handed over only at the end, so shown is unchanged when
// the text is refused. For "1-4,7" the result holds 1, 2, 3, 4 and 7; repeated or overlapping
// items do no harm.
bool ParseChannelList(const std::string &text, std::bitset<256> &shown, std::string &error)
{
    std::bitset<256> result;
    bool any = false;
    size_t at = 0;
    // The comparison includes the size so that empty text still makes one pass with an empty item.
    // After the last item at becomes size + 1, which ends the loop.
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(at, end - at);
        // For an item of spaces only, the search returns npos and this erases all of it; the next
        // line then erases from 0 on an empty string, which is allowed.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        at = end + 1;
        if (item.empty())
            continue;
        const auto number = [&](const std::string &s, int &value) {
            // At most three digits and nothing else: this keeps stoi from throwing and refuses
            // signs and inner spaces, so "1 - 4" is no valid range while " 1-4 " is.
            if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
                return false;
            value = std::stoi(s);
            return value >= 1 && value <= 255;
        };
        // Only the first dash splits the item. "-4" leaves an empty first number and "1-2-3"
        // leaves "2-3" as the second, and number refuses both.
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        if (dash == std::string::npos ? !number(item, first)
                                      : !number(item.substr(0, dash), first) || !number(item.substr(dash + 1), last)) {
            error = "\"" + item + "\" is not a channel 1 ... 255 or a range of them such as 1-4";
            return false;
        }
        if (dash == std::string::npos)
            last = first;
        if (last < first) {
            error = "\"" + item + "\" runs backwards";
            return false;
        }
        for (int c = first; c <= last; ++c)
            result.set(size_t(c));
        any = true;
    }
    // A text without items, such as "" or " , ", shows all 256 entries. Entry 0 is set only in
    // this case, since a named channel starts at 1.
    shown = any ? result : std::bitset<256>().set();
    return true;
}

// ---- the common part ----

TFeatureViewDiagram::TFeatureViewDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                                         QWidget *Parent)
    : TDataDiagram(Parent), FFollower(Follower), FOptions(Options)
{
    // Qt then reports mouse moves without a pressed button as well.
    setMouseTracking(true);
    ZoomEnabled = true;
}

// Brings the diagram up to what the follower counts. It may be called as often as wanted: with no
// new records it just refits and repaints, which still matters because the time axes also depend
// on the follower's state.
void TFeatureViewDiagram::DataChanged()
{
    // A new generation means the records taken so far no longer belong to the file's present
    // content. A count below FTaken says the same, so in both cases the folded state is dropped
    // before anything is read.
    if (FFollower.Generation() != FGeneration || FTaken > FFollower.Count()) {
        FGeneration = FFollower.Generation();
        FTaken = 0;
        Reset();
        HideHints();
    }
    if (FTaken < FFollower.Count()) {
        // A file that cannot be read back (started over meanwhile) is taken anew after the
        // follower's next look.
        FFollower.Scan(FTaken, FFollower.Count(), [this](const TFeatureColumns &columns, int64_t first, size_t from, size_t end) {
            // Element 0 of the columns is record number first, so a portion with first = 65536 and
            // end = 1000 moves FTaken to 66536. Because FTaken advances with each portion, a scan
            // that breaks off is resumed at that point and no record is folded twice.
            Take(columns, from, end);
            FTaken = first + int64_t(end);
            return true;
        });
    }
    if (FAutoRange)
        FitToData();
    Changed();
    update();
}

void TFeatureViewDiagram::Retake()
{
    // The largest value stands for no generation, so the comparison in DataChanged fails and
    // everything is reset and read again.
    FGeneration = std::numeric_limits<uint64_t>::max();
    DataChanged();
}

// The options must be stored before Retake, because Reset builds the histogram or series from
// them. Zoom steps of the former options may belong to other units, so the history is cleared and
// the range becomes automatic again.
void TFeatureViewDiagram::SetOptions(const TFeatureViewOptions &Options)
{
    FOptions = Options;
    FAutoRange = true;
    ClearZoomHistory();
    Retake();
}

void TFeatureViewDiagram::SetHiddenChannels(const std::bitset<256> &Hidden)
{
    if (Hidden == FHidden)
        return;
    FHidden = Hidden;
    // A diagram whose Take leaves hidden channels out, as the b-value over time does, cannot bring
    // them back from its folded state and has to read the records again. One that folds per
    // channel only has to draw anew.
    if (FilterWhenTaken()) {
        Retake();
        return;
    }
    if (FAutoRange)
        FitToData();
    HideHints();
    Changed();
    update();
}

// The text shown in place of the data when the file lacks a feature the view needs; empty means
// the data can be painted. A missing or failed file gets no text here, since nothing can be said
// about its features.
std::string TFeatureViewDiagram::AbsentText() const
{
    if (FFollower.State() == TFollowState::Missing || FFollower.State() == TFollowState::Failed)
        return {};
    const auto [first, second] = FeatureViewCodes(FOptions);
    if (FFollower.MedianIndex() < 0)
        return "This file holds no " + CodeText(first) + ".";
    if (FFollower.PeakIndex() < 0)
        return "This file holds no " + CodeText(second) + ".";
    return {};
}

std::string TFeatureViewDiagram::HintAt(int, int) { return {}; }

// Returns null when the file lacks the feature of that slot, so callers must test it. The pointer
// leads into Columns and is valid only as long as they are; inside a scan that is the current
// call.
const std::vector<float> *TFeatureViewDiagram::Column(const TFeatureColumns &Columns, int Slot) const
{
    if (Slot == 0)
        return FFollower.MedianIndex() >= 0 ? &Columns.Median : nullptr;
    return FFollower.PeakIndex() >= 0 ? &Columns.Peak : nullptr;
}

// Scheme 0 is taken as the dark one, every other as light.
bool TFeatureViewDiagram::WhiteBackground() { return Target().SchemeIndex != 0; }

QColor TFeatureViewDiagram::TextColour() { return WhiteBackground() ? QColor(40, 40, 40) : QColor(230, 230, 230); }

void TFeatureViewDiagram::PaintCornerText(const std::string &Text)
{
    if (Text.empty())
        return;
    QPainter &p = *Target().Canvas;
    const TRect inner = MainAxis->InnerRect;
    const int margin = Target().PenWidth(6);
    SetClip(false);
    p.setPen(TextColour());
    p.drawText(QRect(inner.Left + margin, inner.Top + margin / 2, inner.Width() - 2 * margin, inner.Height() - margin),
               Qt::AlignRight | Qt::AlignTop, QString::fromStdString(Text));
}

void TFeatureViewDiagram::Paint()
{
    TDiagram2D::Paint();
    // The PaintData methods use the canvas and the axis scaling without testing them; this check
    // is what they rely on.
    if (!Target().Canvas || !MainAxis->HasScalers())
        return;
    const std::string absent = AbsentText();
    if (!absent.empty()) {
        const TRect inner = MainAxis->InnerRect;
        SetClip(false);
        Target().Canvas->setPen(WhiteBackground() ? QColor(96, 96, 96) : QColor(200, 200, 200));
        Target().Canvas->drawText(QRect(inner.Left, inner.Top, inner.Width(), inner.Height()),
                                  Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(absent));
        return;
    }
    PaintData();
}

// ---- correlation ----

std::string TCorrelationDiagram::XCaption() const { return FeatureHeading(FOptions.Against); }
std::string TCorrelationDiagram::YCaption() const { return FeatureHeading(FOptions.Feature); }

// Slot 0 is the X feature and slot 1 the Y feature, in the order FeatureViewCodes gives for this
// view.
std::string TCorrelationDiagram::AbsentText() const
{
    if (FFollower.State() == TFollowState::Missing || FFollower.State() == TFollowState::Failed)
        return {};
    if (FFollower.MedianIndex() < 0)
        return "This file holds no " + CodeText(FOptions.Against) + ".";
    if (FFollower.PeakIndex() < 0)
        return "This file holds no " + CodeText(FOptions.Feature) + ".";
    return {};
}

// FMin and FMax of an axis mean something only once its FAny is set.
void TCorrelationDiagram::Reset()
{
    FAny[0] = FAny[1] = false;
    FMin[0] = FMin[1] = FMax[0] = FMax[1] = 0;
}

// Folds only the extent of each axis; the records themselves are scanned again in PaintData.
// Hidden channels count as well, so the automatic range stays the same when the filter changes.
// The axes are treated separately: a record with a valid X but an invalid Y still widens the X
// range.
void TCorrelationDiagram::Take(const TFeatureColumns &Columns, size_t From, size_t End)
{
    const std::array<TValueRule, 2> valid{TValueRule(FOptions.Against), TValueRule(FOptions.Feature)};
    for (int k = 0; k < 2; ++k) {
        const std::vector<float> *values = Column(Columns, k);
        if (!values)
            continue;
        for (size_t i = From; i < End; ++i) {
            const float v = (*values)[i];
            if (!valid[size_t(k)](v))
                continue;
            FMin[k] = FAny[k] ? std::min(FMin[k], v) : v;
            FMax[k] = FAny[k] ? std::max(FMax[k], v) : v;
            FAny[k] = true;
        }
    }
}

void TCorrelationDiagram::FitToData()
{
    MainAxis->XLog = FeatureSpansDecades(FOptions.Against);
    MainAxis->YLog = FeatureSpansDecades(FOptions.Feature);
    float low = 0, high = 1;
    // Values up to 97 % would ask for 97 * 1.05 = 101.85 or more; the axis is cut back to 100
    // since no share lies above it.
    const auto share = [](uint8_t code, float &l, float &h) {
        // A share ends at 100 %, however close the values come to it.
        if (FeatureUnit(code) == "%" && h > 100.0f && l >= 0.0f)
            h = 100.0f;
    };
    FitAxis(FMin[0], FMax[0], FAny[0], MainAxis->XLog, low, high);
    share(FOptions.Against, low, high);
    SetXMin(low);
    SetXMax(high);
    FitAxis(FMin[1], FMax[1], FAny[1], MainAxis->YLog, low, high);
    share(FOptions.Feature, low, high);
    SetYMin(low);
    SetYMax(high);
}

// Counts the records in square cells, then draws an image with one pixel per cell enlarged to the
// cell size. The cost of drawing thus depends on the plot's size and not on how closely the
// records lie.
void TCorrelationDiagram::PaintData()
{
    const TRect inner = MainAxis->InnerRect;
    const int cell = std::max(2, Target().PenWidth(6));
    // The division drops a remainder: 605 pixels with cells of 6 give 100 columns, and the last 5
    // pixels stay empty.
    FColumns = inner.Width() / cell;
    FRows = inner.Height() / cell;
    // A negative number of columns or rows must become 0 before the cast, or it would turn into a
    // huge size.
    FCounts.assign(size_t(std::max(FColumns, 0)) * size_t(std::max(FRows, 0)), 0);
    FChannels.assign(FCounts.size(), 0);
    if (FColumns <= 0 || FRows <= 0)
        return;
    const TAxisMap xMap(XMin(), XMax(), MainAxis->XLog), yMap(YMin(), YMax(), MainAxis->YLog);
    const TValueRule xValid(FOptions.Against), yValid(FOptions.Feature);
    uint32_t maxCount = 0;
    // Every record is folded at each paint: a million take a few milliseconds, and the cells
    // always match the view (zoom, filter, size) exactly.
    FFollower.Scan(0, FFollower.Count(), [&](const TFeatureColumns &columns, int64_t, size_t from, size_t end) {
        const std::vector<float> *xs = Column(columns, 0), *ys = Column(columns, 1);
        if (!xs || !ys)
            return false;
        for (size_t i = from; i < end; ++i) {
            const uint8_t channel = columns.Channels[i];
            const float x = (*xs)[i], y = (*ys)[i];
            if (FHidden[channel] || !xValid(x) || !yValid(y))
                continue;
            const double fx = xMap(x), fy = yMap(y);
            // Written as a negated "inside" so that a NaN is rejected too. Records outside the
            // zoomed range are left out here, so they do not raise maxCount.
            if (!(fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1))
                continue;
            // A value exactly on the upper end has fraction 1, which with 100 columns would give
            // column 100; it belongs in column 99.
            const int col = std::min(FColumns - 1, int(fx * FColumns));
            // Image rows run downwards while values grow upwards, hence 1 - fy.
            const int row = std::min(FRows - 1, int((1 - fy) * FRows));
            const size_t at = size_t(row) * size_t(FColumns) + size_t(col);
            maxCount = std::max(maxCount, ++FCounts[at]);
            // In a cell shared by several channels the highest channel number gives the colour, so
            // the picture does not depend on the order of the records.
            FChannels[at] = std::max(FChannels[at], channel);
        }
        return true;
    });
    if (maxCount == 0)
        return;
    const bool white = WhiteBackground();
    // The shade follows the logarithm of the count. With a densest cell of 100, a single record
    // gets 0.45 + 0.55 * 0.693 / 4.615 = 0.533, an alpha of 136 out of 255. The divisor is above 0
    // because maxCount is at least 1 here.
    const double logMax = std::log1p(double(maxCount));
    QImage image(FColumns, FRows, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int row = 0; row < FRows; ++row) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int col = 0; col < FColumns; ++col) {
            const size_t at = size_t(row) * size_t(FColumns) + size_t(col);
            if (FCounts[at] == 0)
                continue;
            // As over time: a single record clearly visible, the densest cell opaque.
            const int alpha = std::clamp(int(std::lround(255 * (0.45 + 0.55 * std::log1p(double(FCounts[at])) / logMax))), 0, 255);
            const QRgb rgb = ChannelColour(FChannels[at], white).rgb();
            // The image format stores colours already multiplied by alpha, so plain RGB values
            // would be drawn wrongly.
            line[col] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
        }
    }
    SetClip(false);
    // Without this Qt could blend neighbouring cells when it enlarges the image.
    Target().Canvas->setRenderHint(QPainter::SmoothPixmapTransform, false);
    Target().Canvas->drawImage(QRect(inner.Left, inner.Top, FColumns * cell, FRows * cell), image);
}

// Finds the record nearest to the pointer by going through all of them. It reads the follower's
// columns directly instead of scanning, so it gives no hint unless the follower holds every
// record, nor before the first paint has set FColumns.
std::string TCorrelationDiagram::HintAt(int X, int Y)
{
    if (!FFollower.HoldsAll() || FColumns <= 0)
        return {};
    const int cell = std::max(2, Target().PenWidth(6));
    float xa = 0, ya = 0, xb = 0, yb = 0, xp = 0, yp = 0;
    // Y grows downwards on the screen, so adding to Y gives the lower value; a is the lower left
    // corner of the box around the pointer and b the upper right.
    MainAxis->PointToValue(X - 3 * cell, Y + 3 * cell, xa, ya);
    MainAxis->PointToValue(X + 3 * cell, Y - 3 * cell, xb, yb);
    MainAxis->PointToValue(X, Y, xp, yp);
    const std::vector<float> *xs = Column(FFollower.Columns(), 0), *ys = Column(FFollower.Columns(), 1);
    if (!xs || !ys)
        return {};
    const auto scaled = [](double v, bool log) { return log ? std::log10(std::max(v, 1e-30)) : v; };
    const bool xLog = MainAxis->XLog, yLog = MainAxis->YLog;
    // Distances are measured in units of the box's size, 6 cells each way, so both axes weigh
    // alike whatever their units. A record 3 cells to the side has distance 0.5 * 0.5 = 0.25. The
    // lower bound prevents a division by zero.
    const double sx = std::max(1e-12, scaled(xb, xLog) - scaled(xa, xLog)), sy = std::max(1e-12, scaled(yb, yLog) - scaled(ya, yLog));
    const TValueRule xValid(FOptions.Against), yValid(FOptions.Feature);
    int64_t best = -1;
    double bestDistance = 1.0; // within the reach
    for (size_t i = 0; i < xs->size(); ++i) {
        const float x = (*xs)[i], y = (*ys)[i];
        if (FHidden[FFollower.Channels()[i]] || !xValid(x) || !yValid(y))
            continue;
        const double dx = (scaled(x, xLog) - scaled(xp, xLog)) / sx, dy = (scaled(y, yLog) - scaled(yp, yLog)) / sy;
        const double distance = dx * dx + dy * dy;
        // The strict comparison keeps the first of several equally near records.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = int64_t(i);
        }
    }
    if (best < 0)
        return {};
    const size_t i = size_t(best);
    return "Channel " + std::to_string(FFollower.Channels()[i]) + ", TR index " +
           std::to_string(FFollower.TRIndices()[i]) + "\r" + FeatureName(FOptions.Against) +
           Format(" = %g ", (*xs)[i]) + FeatureUnit(FOptions.Against) + "\r" + FeatureName(FOptions.Feature) +
           Format(" = %g ", (*ys)[i]) + FeatureUnit(FOptions.Feature);
}

// ---- distribution ----

TDistributionDiagram::TDistributionDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                                           QWidget *Parent)
    : TFeatureViewDiagram(Follower, Options, Parent), FHistogram(Options.Feature)
{
}

// Only the peak amplitude has the extras: the b-value fit, the dots for the hits at or above each
// amplitude and the summary.
bool TDistributionDiagram::IsAmplitude() const { return FOptions.Feature == FeatureCodePeakAmplitude; }

std::string TDistributionDiagram::XCaption() const { return FeatureHeading(FOptions.Feature); }

std::string TDistributionDiagram::AbsentText() const
{
    if (FFollower.State() == TFollowState::Missing || FFollower.State() == TFollowState::Failed ||
        FFollower.MedianIndex() >= 0)
        return {};
    return "This file holds no " + CodeText(FOptions.Feature) + ".";
}

void TDistributionDiagram::Reset()
{
    // The bins depend on the feature, so the histogram is built anew rather than emptied.
    FHistogram = TFeatureHistogram(FOptions.Feature);
    std::fill(FSums.begin(), FSums.end(), TBValueSums{});
}

// Folds every channel, hidden or not, and keeps them apart. Fit and the counts pick the shown
// channels afterwards, so their results follow the filter without reading the file again.
void TDistributionDiagram::Take(const TFeatureColumns &Columns, size_t From, size_t End)
{
    const std::vector<float> *values = Column(Columns, 0);
    if (!values)
        return;
    const bool amplitude = IsAmplitude();
    for (size_t i = From; i < End; ++i) {
        const float v = (*values)[i];
        FHistogram.Add(Columns.Channels[i], v);
        // The upper end may be infinite, so the range test alone would let an infinite amplitude
        // through. What is summed is the excess over the lower end: 45 dB in a range from 40 dB
        // adds 5.
        if (amplitude && std::isfinite(v) && v >= FOptions.BFromdB && v <= FOptions.BTodB)
            FSums[Columns.Channels[i]].Add(double(v) - FOptions.BFromdB);
    }
}

// The hits and excess sums simply add up over channels, so the fit for the shown ones equals a fit
// over their records taken together. There is no result for features other than the peak amplitude
// or when BValueFromSums finds none.
std::optional<TBValueFit> TDistributionDiagram::Fit() const
{
    if (!IsAmplitude())
        return std::nullopt;
    TBValueSums sums;
    for (int c = 0; c < 256; ++c)
        if (Shown(c)) {
            sums.Hits += FSums[size_t(c)].Hits;
            sums.ExcessSum += FSums[size_t(c)].ExcessSum;
        }
    return BValueFromSums(sums, FOptions.BFromdB, FOptions.BTodB);
}

// Gives the two end points of the fitted line. They may be used only when the result is true.
bool TDistributionDiagram::FitLine(double &FromdB, double &FromHits, double &TodB, double &ToHits) const
{
    const std::optional<TBValueFit> fit = Fit();
    if (!fit)
        return false;
    // The line passes through the hits at or above the range's lower end, and reaches its upper
    // end or the highest amplitude shown.
    const std::vector<std::int64_t> counts = FHistogram.Counts([this](int c) { return Shown(c); });
    const int from = FHistogram.BinOf(FOptions.BFromdB);
    const int highest = FHistogram.OccupiedBins().second;
    // Both are bin numbers and negative when there is none: the lower end lies outside the
    // histogram, or no bin is occupied.
    if (from < 0 || highest < 0)
        return false;
    const std::vector<std::int64_t> above = AtOrAbove(counts);
    FromdB = FOptions.BFromdB;
    FromHits = double(above[size_t(from)]);
    TodB = std::min(FOptions.BTodB, FHistogram.BinHigh(highest));
    // The hits fall by a factor of 10 to the power B for every 20 dB. With B = 1 and 1000 hits at
    // 40 dB the line is at 100 hits at 60 dB.
    ToHits = FromHits * std::pow(10.0, -fit->B * (TodB - FromdB) / 20);
    return FromHits > 0;
}

std::string TDistributionDiagram::Summary() const
{
    if (!IsAmplitude())
        return {};
    const std::string range = std::isfinite(FOptions.BTodB) ? Format("%g ... %g dB", FOptions.BFromdB, FOptions.BTodB)
                                                            : Format("from %g dB", FOptions.BFromdB);
    const std::optional<TBValueFit> fit = Fit();
    if (!fit)
        return "b-value " + range + ": no estimate (too few hits, or they do not fall with the amplitude)";
    return Format("b = %.3f ± %.3f", fit->B, fit->StandardError) + Format(" (%.0f hits ", double(fit->Hits)) + range + ")";
}

void TDistributionDiagram::FitToData()
{
    const bool log = FHistogram.Logarithmic();
    MainAxis->XLog = log;
    MainAxis->YLog = true;
    const auto [low, high] = FHistogram.OccupiedBins();
    // Nothing has been counted yet, so there are no occupied bins to fit to and fixed ranges are
    // used.
    if (low < 0) {
        SetXMin(log ? 1.0f : 0.0f);
        SetXMax(log ? 1000.0f : 100.0f);
        SetYMin(0.5f);
        SetYMax(10.0f);
        return;
    }
    double x0 = FHistogram.BinLow(low), x1 = FHistogram.BinHigh(high);
    if (IsAmplitude()) {
        // The lower end of the b-value range stays in view even when no hit lies that low.
        // Occupied bins from 43 to 87 dB then give an axis of 40 ... 90 dB.
        x0 = std::min(x0, FOptions.BFromdB);
        x0 = std::floor(x0 / 5) * 5, x1 = std::ceil(x1 / 5) * 5; // whole 5 dB
    } else if (!log) {
        float l = 0, h = 1;
        FitAxis(float(x0), float(x1), true, false, l, h);
        x0 = l, x1 = h;
    } else {
        // The 1e-9 keeps rounding from moving an edge that lies on a decade: a logarithm of
        // 2.9999999999 for 1000 still gives decade 3 and not 2.
        x0 = std::pow(10.0, std::floor(std::log10(x0) + 1e-9));
        x1 = std::pow(10.0, std::ceil(std::log10(x1) - 1e-9));
    }
    SetXMin(float(x0));
    SetXMax(float(x1));
    // A logarithmic axis cannot start at 0; half a hit lets a bin with a single hit rise above the
    // base line.
    SetYMin(0.5f);
    // Room for the hits at or above the lowest amplitude, the highest point of the distribution.
    const double top = IsAmplitude() ? double(FHistogram.Total()) : 0.0;
    const std::vector<std::int64_t> counts = FHistogram.Counts([this](int c) { return Shown(c); });
    const double most = std::max(top, double(*std::max_element(counts.begin(), counts.end())));
    // The 0.3 leaves at least a factor of about 2 above the highest point: 400 hits give an axis
    // up to 1000, 600 hits one up to 10000. The lower bound of 1 avoids the logarithm of 0 when
    // every channel is hidden.
    SetYMax(float(std::pow(10.0, std::ceil(std::log10(std::max(most, 1.0)) + 0.3))));
}

void TDistributionDiagram::PaintData()
{
    QPainter &p = *Target().Canvas;
    const bool white = WhiteBackground();
    const std::vector<int> channels = FHistogram.ChannelList();
    std::vector<int> shown;
    for (const int c : channels)
        if (Shown(c))
            shown.push_back(c);
    // Without a shown channel neither bars nor the summary are drawn.
    if (shown.empty())
        return;
    // Bins narrower than 3 pixels are drawn in groups.
    const auto [low, high] = FHistogram.OccupiedBins();
    const double span = std::abs(double(ValueToPoint(float(FHistogram.BinHigh(high)), YMin()).x) -
                                 double(ValueToPoint(float(FHistogram.BinLow(low)), YMin()).x));
    const double pixelsPerBin = span / double(high - low + 1);
    // With 0.5 pixels per bin, 3 / 0.5 = 6 bins form one bar.
    const int group = std::max(1, int(std::ceil(3.0 / std::max(pixelsPerBin, 1e-6))));
    SetClip(false);
    MainAxis->SetClip(false);
    p.setRenderHint(QPainter::Antialiasing, false);
    const auto drawBars = [&](const std::vector<std::int64_t> &counts, const QColor &fill, const QColor &line, bool filled) {
        QPainterPath outline;
        bool open = false;
        TPoint last{};
        // Groups begin at multiples of their size, for example at 12 for low = 13 and groups of 6,
        // so the bars do not shift when a lower bin becomes occupied.
        for (int b = low - low % group; b <= high; b += group) {
            std::int64_t n = 0;
            for (int k = b; k < std::min(b + group, FHistogram.Bins()); ++k)
                n += counts[size_t(k)];
            const float left = float(FHistogram.BinLow(b)), right = float(FHistogram.BinHigh(std::min(b + group, FHistogram.Bins()) - 1));
            // An empty group is drawn at the lower end of the axis, since 0 has no place on a
            // logarithmic one.
            const float height = n > 0 ? float(n) : YMin();
            const TPoint a = ValueToPoint(left, YMin()), c = ValueToPoint(right, height);
            // A QRect made of two points includes both, so the right side stops one pixel short;
            // otherwise neighbouring half-transparent bars would overlap in a darker stripe.
            if (filled && n > 0)
                p.fillRect(QRect(QPoint(a.x, c.y), QPoint(c.x - 1, a.y)), fill);
            if (!open) {
                outline.moveTo(a.x, a.y);
                open = true;
            }
            outline.lineTo(a.x, c.y);
            outline.lineTo(c.x, c.y);
            last = {c.x, a.y};
        }
        if (open)
            outline.lineTo(last.x, last.y);
        p.setPen(QPen(line, std::max(1, Target().PenWidth(1))));
        p.drawPath(outline);
    };
    const std::vector<std::int64_t> total = FHistogram.Counts([this](int c) { return Shown(c); });
    // A single shown channel is drawn in its own colour; the sum of several gets a neutral one
    // that stands for none of them.
    const QColor neutral = shown.size() == 1 ? ChannelColour(shown[0], white) : (white ? QColor(90, 110, 150) : QColor(150, 170, 210));
    QColor fill = neutral;
    fill.setAlpha(110);
    drawBars(total, fill, neutral, true);
    // Each channel's own outline in its colour, while they can be told apart.
    if (shown.size() > 1 && shown.size() <= 16)
        for (const int c : shown)
            drawBars(FHistogram.Counts([c](int k) { return k == c; }), QColor(), ChannelColour(c, white), false);
    if (IsAmplitude()) {
        // The hits at or above each amplitude, at the bins' lower ends.
        const std::vector<std::int64_t> above = AtOrAbove(total);
        const QColor ink = white ? QColor(0, 0, 0) : QColor(255, 255, 255);
        p.setPen(QPen(ink, std::max(1, Target().PenWidth(2))));
        p.setBrush(ink);
        const int dot = std::max(2, Target().PenWidth(4));
        // The dots go by single bins even where the bars are grouped, because a count at or above
        // a value must not be added up over bins.
        for (int b = low; b <= high; ++b) {
            if (above[size_t(b)] <= 0)
                continue;
            const TPoint at = ValueToPoint(float(FHistogram.BinLow(b)), float(above[size_t(b)]));
            p.drawEllipse(QPoint(at.x, at.y), dot / 2, dot / 2);
        }
        p.setBrush(Qt::NoBrush);
        double a0 = 0, n0 = 0, a1 = 0, n1 = 0;
        if (FitLine(a0, n0, a1, n1)) {
            p.setPen(QPen(QColor(220, 30, 30), std::max(2, Target().PenWidth(3))));
            // A steep fit can end close to 0 hits, which a logarithmic axis cannot place, so the
            // end point is held at 0.001.
            const TPoint from = ValueToPoint(float(a0), float(n0)), to = ValueToPoint(float(a1), float(std::max(n1, 1e-3)));
            p.drawLine(from.x, from.y, to.x, to.y);
        }
    }
    p.setClipping(false);
    PaintCornerText(Summary());
}

// Answers for the single bin under the pointer, not for the group of bins drawn as one bar, and
// counts the shown channels only.
std::string TDistributionDiagram::HintAt(int X, int Y)
{
    float x = 0, y = 0;
    MainAxis->PointToValue(X, Y, x, y);
    const int bin = FHistogram.BinOf(x);
    if (bin < 0)
        return {};
    const std::vector<std::int64_t> counts = FHistogram.Counts([this](int c) { return Shown(c); });
    const std::string unit = FeatureUnit(FOptions.Feature);
    std::string text = Format("%g ... %g ", FHistogram.BinLow(bin), FHistogram.BinHigh(bin)) + unit + ": " +
                       std::to_string(counts[size_t(bin)]) + " hits";
    if (IsAmplitude())
        text += "\r" + std::to_string(AtOrAbove(counts)[size_t(bin)]) + " at or above";
    return text;
}

// ---- b-value over time ----

TBValueTimeDiagram::TBValueTimeDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                                       QWidget *Parent)
    : TFeatureViewDiagram(Follower, Options, Parent), FSeries(Options.BHits, Options.BFromdB, Options.BTodB)
{
}

std::string TBValueTimeDiagram::AbsentText() const
{
    if (FFollower.State() == TFollowState::Missing || FFollower.State() == TFollowState::Failed ||
        FFollower.MedianIndex() >= 0)
        return {};
    return "This file holds no " + CodeText(FeatureCodePeakAmplitude) + ".";
}

// The series gets its window and amplitude range when it is built, so a change of these options
// takes effect only by taking all records again, as SetOptions does.
void TBValueTimeDiagram::Reset() { FSeries = TSlidingBValue(FOptions.BHits, FOptions.BFromdB, FOptions.BTodB); }

// Hidden channels must be left out here and not when drawing: each estimate covers a number of
// successive hits, and hits of a hidden channel would use up places in it.
void TBValueTimeDiagram::Take(const TFeatureColumns &Columns, size_t From, size_t End)
{
    const std::vector<float> *values = Column(Columns, 0);
    if (!values)
        return;
    for (size_t i = From; i < End; ++i)
        if (Shown(Columns.Channels[i]))
            FSeries.Add(FFollower.RelativeSecondsOf(Columns.Times[i]), (*values)[i]);
}

void TBValueTimeDiagram::FitToData()
{
    MainAxis->XLog = MainAxis->YLog = false;
    const TFeatureStats &stats = FFollower.Stats();
    SetXMin(0);
    // While the file may still grow the axis gets 25 % of room, so it is not rescaled at every new
    // record; a closed file gets 2 %. For 100 s that asks for 125 or 102 s before rounding. The
    // 1e-3 covers a file without records.
    SetXMax(float(NiceCeil(std::max(stats.TimeMax, 1e-3) * (FFollower.State() == TFollowState::Closed ? 1.02 : 1.25))));
    // The axis reaches at least 2 * 1.05 = 2.1, so small b-values are not blown up to the full
    // height.
    float top = 2;
    for (const TSlidingBValue::TPoint &point : FSeries.Points())
        top = std::max(top, point.B + point.StandardError);
    SetYMin(0);
    SetYMax(float(NiceCeil(top * 1.05)));
}

void TBValueTimeDiagram::PaintData()
{
    const std::vector<TSlidingBValue::TPoint> &points = FSeries.Points();
    QPainter &p = *Target().Canvas;
    MainAxis->SetClip(false);
    const bool white = WhiteBackground();
    // Per pixel column: the span of the error band and of the values there, joined in time
    // order; a hundred thousand points draw as a few hundred strokes.
    struct TColumn {
        int X, BandTop, BandBottom, Low, High, First, Last;
    };
    std::vector<TColumn> columns;
    for (const TSlidingBValue::TPoint &point : points) {
        const TPoint at = ValueToPoint(float(point.Seconds), point.B);
        const int up = ValueToPoint(float(point.Seconds), point.B + point.StandardError).y;
        const int down = ValueToPoint(float(point.Seconds), point.B - point.StandardError).y;
        // Only the last column is compared, so this relies on the points being in time order;
        // points of one pixel column then follow each other.
        if (columns.empty() || columns.back().X != at.x) {
            columns.push_back({at.x, up, down, at.y, at.y, at.y, at.y});
            continue;
        }
        TColumn &c = columns.back();
        // Smaller y is higher on the screen, so the minimum extends the band upwards and the
        // maximum downwards.
        c.BandTop = std::min(c.BandTop, up);
        c.BandBottom = std::max(c.BandBottom, down);
        c.Low = std::min(c.Low, at.y);
        c.High = std::max(c.High, at.y);
        c.Last = at.y;
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(white ? QColor(170, 190, 230) : QColor(60, 80, 130), std::max(1, Target().PenWidth(1))));
    for (const TColumn &c : columns)
        p.drawLine(c.X, c.BandTop, c.X, c.BandBottom);
    // The values of a column as a stroke of their own, the columns joined by one polyline: a path
    // that turns back on itself at every column strokes far slower than these.
    QPolygon line;
    for (const TColumn &c : columns) {
        // First and Last carry the line from column to column in time order; the full height
        // between Low and High is drawn by the separate strokes below.
        line << QPoint(c.X, c.First);
        if (c.Last != c.First)
            line << QPoint(c.X, c.Last);
    }
    p.setPen(QPen(white ? QColor(0, 60, 160) : QColor(120, 190, 255), std::max(2, Target().PenWidth(2)), Qt::SolidLine,
                  Qt::FlatCap, Qt::BevelJoin));
    for (const TColumn &c : columns)
        if (c.Low != c.High)
            p.drawLine(c.X, c.Low, c.X, c.High);
    p.drawPolyline(line);
    p.setClipping(false);
    PaintCornerText(Summary());
}

std::string TBValueTimeDiagram::Summary() const
{
    const std::string range = std::isfinite(FOptions.BTodB) ? Format("%g ... %g dB", FOptions.BFromdB, FOptions.BTodB)
                                                            : Format("from %g dB", FOptions.BFromdB);
    // No point exists until the series has enough hits for an estimate, so the window size is
    // named instead of a value.
    if (FSeries.Points().empty())
        return Format("b-value of %.0f hits ", FOptions.BHits) + range + ": too few hits";
    const TSlidingBValue::TPoint &last = FSeries.Points().back();
    return Format("b = %.3f ± %.3f (last %.0f hits ", last.B, last.StandardError, FOptions.BHits) + range + ")";
}

std::string TBValueTimeDiagram::HintAt(int X, int Y)
{
    (void)Y;
    float t = 0, b = 0;
    MainAxis->PointToValue(X, Y, t, b);
    const std::vector<TSlidingBValue::TPoint> &points = FSeries.Points();
    // Picks the first point at or after the pointer's time, so left of the curve the first point
    // answers and to the right of the last point there is no hint. The search needs the points
    // sorted by Seconds.
    const auto it = std::lower_bound(points.begin(), points.end(), double(t),
                                     [](const TSlidingBValue::TPoint &p, double v) { return p.Seconds < v; });
    if (it == points.end())
        return {};
    return Format("t = %.6f s\rb = %.3f ± %.3f", it->Seconds, it->B, it->StandardError) +
           Format("\rover the last %.0f hits", FOptions.BHits);
}

// ---- cumulative ----

std::string TCumulativeDiagram::YCaption() const
{
    switch (FOptions.Quantity) {
    case TCumulativeSeries::Energy: return "Cumulative energy [aJ]";
    case TCumulativeSeries::Counts: return "Cumulative counts";
    default: return "Cumulative hits";
    }
}

// Only the feature of the chosen quantity matters: a file without energy can still show counts,
// and hits need neither feature.
std::string TCumulativeDiagram::AbsentText() const
{
    if (FFollower.State() == TFollowState::Missing || FFollower.State() == TFollowState::Failed)
        return {};
    if (FOptions.Quantity == TCumulativeSeries::Energy && FFollower.MedianIndex() < 0)
        return "This file holds no " + CodeText(FeatureCodeEnergy) + ".";
    if (FOptions.Quantity == TCumulativeSeries::Counts && FFollower.PeakIndex() < 0)
        return "This file holds no " + CodeText(FeatureCodeCounts) + ".";
    return {};
}

void TCumulativeDiagram::Reset() { FSeries.Clear(); }

// All three quantities are folded at once and per channel. A feature the file lacks adds 0, while
// the record still counts as a hit.
void TCumulativeDiagram::Take(const TFeatureColumns &Columns, size_t From, size_t End)
{
    const std::vector<float> *energy = Column(Columns, 0), *counts = Column(Columns, 1);
    for (size_t i = From; i < End; ++i)
        FSeries.Add(Columns.Channels[i], FFollower.RelativeSecondsOf(Columns.Times[i]), energy ? (*energy)[i] : 0.0,
                    counts ? (*counts)[i] : 0.0);
}

// The last value of the curve is the total. It covers all shown channels together, also when each
// is drawn as a curve of its own.
std::string TCumulativeDiagram::Summary() const
{
    double total = 0;
    const std::vector<double> curve = FSeries.Curve(FOptions.Quantity, [this](int c) { return Shown(c); });
    if (!curve.empty())
        total = curve.back();
    const char *what = FOptions.Quantity == TCumulativeSeries::Energy ? "%.6g aJ"
                       : FOptions.Quantity == TCumulativeSeries::Counts ? "%.0f counts"
                                                                        : "%.0f hits";
    return Format(what, total);
}

void TCumulativeDiagram::FitToData()
{
    MainAxis->XLog = MainAxis->YLog = false;
    const TFeatureStats &stats = FFollower.Stats();
    SetXMin(0);
    SetXMax(float(NiceCeil(std::max(stats.TimeMax, 1e-3) * (FFollower.State() == TFollowState::Closed ? 1.02 : 1.25))));
    double top = 0;
    // The axis must hold the highest curve that is drawn: channels ending at 300 and 500 need 500
    // when drawn separately but 800 when added up.
    if (FOptions.PerChannel) {
        for (const int c : FSeries.ChannelList())
            if (Shown(c)) {
                const std::vector<double> curve = FSeries.Curve(FOptions.Quantity, [c](int k) { return k == c; });
                top = std::max(top, curve.empty() ? 0.0 : curve.back());
            }
    } else {
        const std::vector<double> curve = FSeries.Curve(FOptions.Quantity, [this](int c) { return Shown(c); });
        top = curve.empty() ? 0.0 : curve.back();
    }
    SetYMin(0);
    SetYMax(float(NiceCeil(std::max(top, 1.0) * 1.05)));
}

void TCumulativeDiagram::PaintData()
{
    QPainter &p = *Target().Canvas;
    MainAxis->SetClip(false);
    const bool white = WhiteBackground();
    const auto drawCurve = [&](const std::vector<double> &curve, const QColor &colour) {
        if (curve.empty())
            return;
        QPainterPath path;
        TPoint at = ValueToPoint(0, 0);
        path.moveTo(at.x, at.y);
        double before = 0;
        for (size_t i = 0; i < curve.size(); ++i) {
            // Bins that add nothing are skipped, and the next step's start point draws the flat
            // stretch in one go. The last bin is kept so that the line reaches the end. With bins
            // of 0.5 s and a curve of 0, 0, 5, 5, the line runs flat to 1.0 s, rises to 5 at 1.5 s
            // and goes on to 2.0 s.
            if (curve[i] == before && i + 1 < curve.size())
                continue;
            // A step at the bin's start up to what the bin ends with.
            const TPoint start = ValueToPoint(float(double(i) * FSeries.BinWidth()), float(before));
            const TPoint end = ValueToPoint(float(double(i + 1) * FSeries.BinWidth()), float(curve[i]));
            path.lineTo(start.x, start.y);
            path.lineTo(end.x, end.y);
            before = curve[i];
        }
        p.setPen(QPen(colour, std::max(2, Target().PenWidth(2))));
        p.drawPath(path);
    };
    if (FOptions.PerChannel) {
        for (const int c : FSeries.ChannelList())
            if (Shown(c))
                drawCurve(FSeries.Curve(FOptions.Quantity, [c](int k) { return k == c; }), ChannelColour(c, white));
    } else {
        drawCurve(FSeries.Curve(FOptions.Quantity, [this](int c) { return Shown(c); }),
                  white ? QColor(0, 60, 160) : QColor(120, 190, 255));
    }
    p.setClipping(false);
    PaintCornerText(Summary());
}

namespace {
void AppendCsv(std::string &out, double v)
{
    char text[40];
    // Nine significant digits are enough to get a float back exactly; doubles such as times are
    // rounded to them.
    std::snprintf(text, sizeof text, "%.9g", v);
    out += text;
}
} // namespace

// Writes the records inside the current axis ranges whose channel is shown, in the order of the
// file. When the file lacks a feature, only the header row comes out.
std::string TCorrelationDiagram::AsCsv() const
{
    std::string out = "Channel,TRIndex," + FeatureHeading(FOptions.Against) + "," + FeatureHeading(FOptions.Feature) + "\r\n";
    int64_t rows = 0;
    const TValueRule xValid(FOptions.Against), yValid(FOptions.Feature);
    FFollower.Scan(0, FFollower.Count(), [&](const TFeatureColumns &columns, int64_t, size_t from, size_t end) {
        const std::vector<float> *xs = Column(columns, 0), *ys = Column(columns, 1);
        if (!xs || !ys)
            return false;
        for (size_t i = from; i < end; ++i) {
            const float x = (*xs)[i], y = (*ys)[i];
            if (FHidden[columns.Channels[i]] || !xValid(x) || !yValid(y) ||
                x < XMin() || x > XMax() || y < YMin() || y > YMax())
                continue;
            // The row beyond the limit is counted but not written, and the scan stops. The count
            // above the limit then makes the method return an empty text rather than a table that
            // is silently cut short.
            if (++rows > 1000000)
                return false;
            out += std::to_string(columns.Channels[i]) + "," + std::to_string(columns.TRIndices[i]) + ",";
            AppendCsv(out, x);
            out += ',';
            AppendCsv(out, y);
            out += "\r\n";
        }
        return true;
    });
    return rows > 1000000 ? std::string() : out;
}

// Lists every bin from the lowest to the highest occupied one, empty bins in between included,
// whatever the zoom.
std::string TDistributionDiagram::AsCsv() const
{
    const std::vector<std::int64_t> counts = FHistogram.Counts([this](int c) { return Shown(c); });
    const std::vector<std::int64_t> above = AtOrAbove(counts);
    const std::string unit = FeatureUnit(FOptions.Feature).empty() ? "" : " [" + FeatureUnit(FOptions.Feature) + "]";
    std::string out = "From" + unit + ",To" + unit + ",Hits" + (IsAmplitude() ? ",AtOrAbove" : "") + "\r\n";
    const auto [low, high] = FHistogram.OccupiedBins();
    // Without data low is negative, so the test for b >= 0 leaves just the header row.
    for (int b = low; b >= 0 && b <= high; ++b) {
        AppendCsv(out, FHistogram.BinLow(b));
        out += ',';
        AppendCsv(out, FHistogram.BinHigh(b));
        out += "," + std::to_string(counts[size_t(b)]);
        if (IsAmplitude())
            out += "," + std::to_string(above[size_t(b)]);
        out += "\r\n";
    }
    return out;
}

// Writes every estimate of the series, not only those in the zoomed range.
std::string TBValueTimeDiagram::AsCsv() const
{
    std::string out = "Time [s],b,StandardError\r\n";
    for (const TSlidingBValue::TPoint &p : FSeries.Points()) {
        AppendCsv(out, p.Seconds);
        out += ',';
        AppendCsv(out, p.B);
        out += ',';
        AppendCsv(out, p.StandardError);
        out += "\r\n";
    }
    return out;
}

std::string TCumulativeDiagram::AsCsv() const
{
    // One column for the shown channels together, or one per channel.
    std::vector<int> columns;
    std::vector<std::vector<double>> curves;
    std::string out = "Time [s]";
    if (FOptions.PerChannel) {
        for (const int c : FSeries.ChannelList())
            if (Shown(c)) {
                curves.push_back(FSeries.Curve(FOptions.Quantity, [c](int k) { return k == c; }));
                out += ",Channel " + std::to_string(c);
            }
    } else {
        curves.push_back(FSeries.Curve(FOptions.Quantity, [this](int c) { return Shown(c); }));
        out += "," + YCaption();
    }
    out += "\r\n";
    for (int i = 0; i < FSeries.UsedBins(); ++i) {
        // A curve value is what its bin ends with, so the time given is the bin's end: with bins
        // of 0.5 s the first row is at 0.5.
        AppendCsv(out, double(i + 1) * FSeries.BinWidth());
        for (const std::vector<double> &curve : curves) {
            out += ',';
            // Every curve must have a value for each used bin, since the index is not checked.
            AppendCsv(out, curve[size_t(i)]);
        }
        out += "\r\n";
    }
    return out;
}

// Returns null for the view over time, which is not drawn by a class of this family, so callers
// must test the result. With a parent given, Qt deletes the diagram along with it; without one the
// caller owns it.
TFeatureViewDiagram *MakeFeatureViewDiagram(const TFeatureFileFollower &Follower, const TFeatureViewOptions &Options,
                                            QWidget *Parent)
{
    switch (Options.View) {
    case TFeatureView::Correlation: return new TCorrelationDiagram(Follower, Options, Parent);
    case TFeatureView::Distribution: return new TDistributionDiagram(Follower, Options, Parent);
    case TFeatureView::BValueOverTime: return new TBValueTimeDiagram(Follower, Options, Parent);
    case TFeatureView::Cumulative: return new TCumulativeDiagram(Follower, Options, Parent);
    case TFeatureView::OverTime: break;
    }
    return nullptr;
}
