#include "app/window/featureplotdiagram.h"

#include "app/featureset.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/featurefollower.h"

QColor ChannelColour(int Channel, bool WhiteBackground)
{
    // Sixteen colours that stay apart from each other on black and, darkened, on white.
    static constexpr std::array<QRgb, 16> Palette = {
        0xffff5050, 0xff50d050, 0xff5090ff, 0xffffd000, 0xffff60ff, 0xff00e0e0, 0xffff9020, 0xffb080ff,
        0xffa0e000, 0xffff8090, 0xff20b0a0, 0xffe0c080, 0xff8080c0, 0xffd0d0d0, 0xffc06000, 0xff00a0ff,
    };
    const int index = ((Channel - 1) % 16 + 16) % 16;
    QColor colour = QColor::fromRgb(Palette[size_t(index)]);
    if (WhiteBackground && colour.lightness() > 120)
        colour = colour.darker(100 + (colour.lightness() - 100));
    return colour;
}

double NiceCeil(double V)
{
    if (!(V > 0) || !std::isfinite(V))
        return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(V)));
    for (const double m : {1.0, 1.2, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
        if (m * decade >= V * (1 - 1e-9))
            return m * decade;
    return 10 * decade;
}

TFeaturePlotDiagram::TFeaturePlotDiagram(const TFeatureFileFollower &Follower, TPlotFeature Feature, QWidget *Parent)
    : TDataDiagram(Parent), FFollower(Follower), FFeature(Feature)
{
    setMouseTracking(true);
    ZoomEnabled = true;
    SetXMin(0);
    SetXMax(1);
    SetYMin(0);
    SetYMax(500);
}

const std::vector<float> &TFeaturePlotDiagram::Values() const
{
    return FFeature == TPlotFeature::Median ? FFollower.Median() : FFollower.Peak();
}

bool TFeaturePlotDiagram::FeatureAbsent() const
{
    return FFollower.State() != TFollowState::Missing && FFollower.State() != TFollowState::Failed &&
           (FFeature == TPlotFeature::Median ? FFollower.MedianIndex() : FFollower.PeakIndex()) < 0;
}

uint8_t TFeaturePlotDiagram::Code() const { return FFollower.PlottedCode(FFeature == TPlotFeature::Median ? 0 : 1); }

std::string TFeaturePlotDiagram::ValueName() const
{
    switch (Code()) {
    case MedianFrequency: return "Median";
    case PeakFrequency: return "Peak";
    default: return FeatureName(Code());
    }
}

std::string TFeaturePlotDiagram::UnitSuffix() const
{
    const std::string unit = FeatureUnit(Code());
    return unit.empty() ? std::string() : " " + unit;
}

std::string TFeaturePlotDiagram::AbsentText() const
{
    switch (Code()) {
    case MedianFrequency: return "This file holds no median frequency (feature code 90).";
    case PeakFrequency: return "This file holds no peak frequency (feature code 91).";
    default: return "This file holds no " + FeatureName(Code()) + " (feature code " + std::to_string(Code()) + ").";
    }
}

void TFeaturePlotDiagram::FitRanges(bool Force, bool ValuesOnly)
{
    const TFeatureStats &stats = FFollower.Stats();
    const size_t k = FFeature == TPlotFeature::Median ? 0 : 1;
    if (FFollower.Count() == 0 || FeatureAbsent()) {
        if (!ValuesOnly) {
            SetXMin(0);
            SetXMax(1);
        }
        SetYMin(0);
        // Room for the values of the feature plotted: frequencies up to 500 kHz, percentages to
        // 100; other units start small and grow with the data.
        const std::string unit = FeatureUnit(Code());
        SetYMax(unit == "%" ? 100.0f : unit == "kHz" || !FindFeature(Code()) ? 500.0f : 1.0f);
        return;
    }
    // From the follower's running extents: values no spectrum gives are left out of them, so one
    // hostile value cannot push every other record into a single row.
    // While a file is read in portions, its last counted record tells how far the times go, so
    // the range is not widened (and the cells refolded) portion by portion.
    const double tMin = stats.TimeMin;
    const double tMax = FFollower.Pending() > 0 ? std::max(stats.TimeMax, FFollower.LastCountedSeconds()) : stats.TimeMax;
    const float yMin = stats.Valid[k] > 0 ? std::min(0.0f, stats.Min[k]) : 0.0f;
    const float yMax = stats.Valid[k] > 0 ? std::max(0.0f, stats.Max[k]) : 0.0f;
    // Room to grow while the file is written: new records land inside the ranges and are only
    // added to the cells. A closed file gets no more records and is fitted closely.
    const double growth = FFollower.State() == TFollowState::Closed ? 1.02 : 1.25;
    const double xMin = tMin >= 0 && tMin <= tMax / 2 ? 0.0 : tMin - std::max(tMax - tMin, 1e-3) * 0.05;
    const bool xFits = ValuesOnly || (!Force && XMin() <= tMin && XMax() > tMax && XMin() == float(xMin));
    if (!xFits) {
        SetXMin(float(xMin));
        SetXMax(float(xMin + NiceCeil(std::max(tMax - xMin, 1e-3) * growth)));
    }
    const float lowY = yMin < 0 ? -float(NiceCeil(-yMin * 1.1)) : 0.0f;
    const bool yFits = !Force && YMin() == lowY && YMax() > yMax;
    if (!yFits) {
        SetYMin(lowY);
        // A share ends at 100 %, however close the values come to it.
        const bool share = FeatureUnit(Code()) == "%" && yMax <= 100.0f;
        SetYMax(share ? 100.0f : float(NiceCeil(std::max(double(yMax), 1e-3) * 1.05)));
    }
}

void TFeaturePlotDiagram::DataChanged()
{
    bool restarted = FFollower.Generation() != FScreenGeneration;
    FFoldBlocked = false;
    if (FKeepView) {
        // The file is read again for the other diagram's feature: this one keeps its view, and
        // its ranges only grow should the records now reach beyond them.
        restarted = false;
        if (FFollower.Pending() == 0 && FFollower.State() != TFollowState::Missing)
            FKeepView = false;
    }
    if (FAutoValues && !FAutoRange)
        FitRanges(restarted, true);
    if (FAutoRange && !(FKeepView && FFollower.Count() == 0)) {
        // Ranges that only grow while a run writes; a restarted file is fitted anew.
        const TFeatureStats &stats = FFollower.Stats();
        const size_t k = FFeature == TPlotFeature::Median ? 0 : 1;
        const double tMax =
            FFollower.Pending() > 0 ? std::max(stats.TimeMax, FFollower.LastCountedSeconds()) : stats.TimeMax;
        const bool inside = !restarted && FFollower.Count() > 0 && !FeatureAbsent() && stats.TimeMin >= XMin() &&
                            tMax < XMax() &&
                            (stats.Valid[k] == 0 || (stats.Min[k] >= YMin() && stats.Max[k] < YMax()));
        if (!inside)
            FitRanges(restarted);
    }
    Changed();
    // The records just read are folded while the follower holds them, so that a follower that
    // keeps only its last portion need not read them again.
    // A step's worth at most: cells started over (a new range) are refolded in steps of their own.
    if (ScreenLayout() && FScreen.Reduced() >= FFollower.HeldFrom() && FFollower.Count() - FScreen.Reduced() <= FoldBudget)
        FoldInto(FScreen, FFollower.Count());
    if (Folding())
        emit FoldingNeeded();
    update();
}

void TFeaturePlotDiagram::FileChanged()
{
    FScreenGeneration = std::numeric_limits<uint64_t>::max(); // no incremental step from the old cells
    FAutoRange = true;
    FAutoValues = false;
    FKeepView = false;
    FFoldBlocked = false;
    ClearZoomHistory();
    HideHints();
    FitRanges(true);
    Changed();
    update();
}

void TFeaturePlotDiagram::FeatureChanged()
{
    FScreenGeneration = std::numeric_limits<uint64_t>::max(); // the cells hold the other feature
    FFoldBlocked = false;
    FKeepView = false;
    HideHints();
    if (HasZoomHistory()) {
        // The time zoom stays and so does the way back; the values of every view, the saved
        // ones too, follow the new feature's data.
        std::vector<TZoomRanges> saved;
        TZoomRanges r;
        while (ZoomHistory.Pop(r))
            saved.push_back(r);
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            it->YMin = it->YMax = std::numeric_limits<float>::quiet_NaN();
            ZoomHistory.Push(*it);
        }
        FAutoValues = true;
        FitRanges(true, true);
    } else {
        FitRanges(true);
    }
    Changed();
    update();
}

void TFeaturePlotDiagram::KeepViewWhileReadAgain()
{
    FKeepView = true;
    Changed();
    update();
}

void TFeaturePlotDiagram::SetHiddenChannels(const std::bitset<256> &hidden)
{
    if (hidden == FHidden)
        return;
    FHidden = hidden;
    FScreenGeneration = std::numeric_limits<uint64_t>::max(); // the cells are folded anew
    HideHints();
    Changed();
    if (Folding())
        emit FoldingNeeded();
    update();
}

int TFeaturePlotDiagram::CellSize() { return std::max(2, Target().PenWidth(6)); }

bool TFeaturePlotDiagram::ReductionLayout(int32_t &Columns, int32_t &Rows, int &Cell)
{
    const TRect inner = MainAxis->InnerRect;
    Cell = CellSize();
    Columns = inner.Width() / Cell;
    Rows = inner.Height() / Cell;
    return Columns > 0 && Rows > 0 && MainAxis->HasScalers();
}

bool TFeaturePlotDiagram::FoldInto(TFeaturePlotReduction &Reduction, int64_t End)
{
    if (FeatureAbsent())
        return true;
    const std::vector<float> TFeatureColumns::*values =
        FFeature == TPlotFeature::Median ? &TFeatureColumns::Median : &TFeatureColumns::Peak;
    Reduction.SetFeatureCode(Code());
    Reduction.SetHiddenChannels(FHidden);
    return FFollower.Scan(Reduction.Reduced(), End,
                          [&](const TFeatureColumns &columns, int64_t, size_t from, size_t end) {
                              Reduction.Add(FFollower, columns, columns.*values, from, end);
                              return true;
                          });
}

bool TFeaturePlotDiagram::ScreenLayout()
{
    if (!MainAxis->HasScalers()) {
        CalcPlotRect();
        MainAxis->Rebuild();
    }
    int32_t columns = 0, rows = 0;
    int cell = 0;
    if (!ReductionLayout(columns, rows, cell))
        return false;
    const bool sameFile = FFollower.Generation() == FScreenGeneration;
    if (!sameFile || FScreen.Reduced() > FFollower.Count() ||
        !FScreen.SameLayout(columns, rows, MainAxis->XMin, MainAxis->XMax, MainAxis->YMin, MainAxis->YMax)) {
        FScreen.Setup(columns, rows, MainAxis->XMin, MainAxis->XMax, MainAxis->YMin, MainAxis->YMax);
        FScreenGeneration = FFollower.Generation();
        FFoldBlocked = false;
    }
    return true;
}

bool TFeaturePlotDiagram::Folding()
{
    return !FFoldBlocked && ScreenLayout() && FScreen.Reduced() < FFollower.Count() && !FeatureAbsent();
}

bool TFeaturePlotDiagram::FoldStep(int64_t Budget)
{
    if (!Folding())
        return false;
    const int64_t end = std::min(FFollower.Count(), FScreen.Reduced() + std::max<int64_t>(Budget, 1));
    // A file that cannot be read back was started over: the follower's next look rebuilds.
    if (!FoldInto(FScreen, end))
        FFoldBlocked = true;
    // The control keeps its last drawing until told that it changed.
    Invalidate();
    return Folding();
}

const TFeaturePlotReduction &TFeaturePlotDiagram::ScreenReduction()
{
    while (FoldStep(std::numeric_limits<int64_t>::max() / 2)) {
    }
    return FScreen;
}

void TFeaturePlotDiagram::Paint()
{
    TDiagram2D::Paint();
    PaintRecords();
}

void TFeaturePlotDiagram::PaintRecords()
{
    TTargetInfo &t = Target();
    if (!t.Canvas)
        return;
    int32_t columns = 0, rows = 0;
    int cell = 0;
    if (!ReductionLayout(columns, rows, cell))
        return;
    const TRect inner = MainAxis->InnerRect;
    QPainter &p = *t.Canvas;
    const bool white = t.SchemeIndex != 0;
    if (FeatureAbsent()) {
        SetClip(false);
        p.setPen(white ? QColor(96, 96, 96) : QColor(200, 200, 200));
        p.drawText(QRect(inner.Left, inner.Top, inner.Width(), inner.Height()), Qt::AlignCenter | Qt::TextWordWrap,
                   QString::fromStdString(AbsentText()));
        return;
    }
    // The screen keeps its cells from paint to paint and folds new records in steps; an export
    // has its own resolution and is reduced for itself while the records are held, and shows the
    // screen's cells otherwise rather than read the whole file again.
    TFeaturePlotReduction exportCells;
    const TFeaturePlotReduction *cells = &FScreen;
    if (t.IsScreen() && !ExternalTarget()) {
        if (ScreenLayout() && Folding())
            emit FoldingNeeded();
    } else if (FFollower.HoldsAll()) {
        exportCells.Setup(columns, rows, MainAxis->XMin, MainAxis->XMax, MainAxis->YMin, MainAxis->YMax);
        FoldInto(exportCells, FFollower.Count());
        cells = &exportCells;
    }
    if (cells->InRange() == 0 || cells->Columns() <= 0 || cells->Rows() <= 0)
        return;
    columns = cells->Columns();
    rows = cells->Rows();
    const double logMax = std::log1p(double(cells->MaxCount()));    QImage image(columns, rows, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    std::array<QRgb, 256> colours{};
    for (int c = 0; c < 256; ++c)
        colours[size_t(c)] = ChannelColour(c, white).rgb();
    // Opacity by count, looked up once per count below 256 (the common case).
    std::array<int, 256> alphaOf{};
    const auto alphaFor = [logMax](float count) {
        // Density: a single record is clearly visible, the densest cell fully opaque.
        const double share = logMax > 0 ? std::log1p(double(count)) / logMax : 1.0;
        return std::clamp(int(std::lround(255 * (0.45 + 0.55 * share))), 0, 255);
    };
    for (int n = 0; n < 256; ++n)
        alphaOf[size_t(n)] = alphaFor(float(n));
    for (int32_t z = 1; z <= rows; ++z) {
        const TSingleVector *counts = nullptr, *channels = nullptr;
        const TBooleanVector *valid = nullptr;
        if (!cells->Row(z, counts, channels, valid))
            continue;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(rows - z));
        const float *count = counts->Data();
        const float *channel = channels->Data();
        const uint8_t *occupied = valid->Data();
        for (int32_t x = 0; x < columns; ++x) {
            if (!occupied[x])
                continue;
            const int alpha = count[x] < 256 ? alphaOf[size_t(count[x])] : alphaFor(count[x]);
            const QRgb rgb = colours[size_t(std::clamp(int(channel[x]) - 1, 0, 255))];
            line[x] = qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha));
        }
    }
    SetClip(false);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const bool ownLayout = cells != &FScreen || (t.IsScreen() && !ExternalTarget());
    p.drawImage(ownLayout ? QRect(inner.Left, inner.Top, columns * cell, rows * cell)
                          : QRect(inner.Left, inner.Top, inner.Width(), inner.Height()),
                image);
}

void TFeaturePlotDiagram::DoZoom(const TZoomRanges &Ranges)
{
    SetXMin(Ranges.XMin);
    SetXMax(Ranges.XMax);
    // A view saved before the feature changed keeps its times; its values follow the data.
    FAutoValues = !std::isfinite(Ranges.YMin) || !std::isfinite(Ranges.YMax);
    if (!FAutoValues) {
        SetYMin(Ranges.YMin);
        SetYMax(Ranges.YMax);
    }
    // Back at the first view the ranges follow the data again.
    FAutoRange = !HasZoomHistory();
    if (FAutoRange)
        FitRanges(true);
    else if (FAutoValues)
        FitRanges(true, true);
    Changed();
    update();
    TDiagram2D::DoZoom(Ranges);
}

void TFeaturePlotDiagram::ZoomTimeTo(float XMin, float XMax)
{
    const TZoomRanges now{MainAxis->XMin, MainAxis->XMax, MainAxis->YMin, MainAxis->YMax};
    ZoomHistory.Push(now);
    DoZoom({XMin, XMax, now.YMin, now.YMax});
}

std::string TFeaturePlotDiagram::HintAt(int X, int Y)
{
    if (!MainAxis->HasScalers() || !MainAxis->PtInPlot({X, Y}) || FFollower.Count() == 0 || FeatureAbsent())
        return {};
    if (!FFollower.HoldsAll())
        return CellHintAt(X, Y);
    // The nearest record within a few cells of the pointer.
    const int reach = 3 * CellSize();
    float t0 = 0, y0 = 0, t1 = 0, y1 = 0;
    MainAxis->PointToValue(X - reach, Y + reach, t0, y0);
    MainAxis->PointToValue(X + reach, Y - reach, t1, y1);
    float tPointer = 0, yPointer = 0;
    MainAxis->PointToValue(X, Y, tPointer, yPointer);
    const double tScale = std::max(1e-12, double(t1) - t0), yScale = std::max(1e-12, double(y1) - y0);
    const std::vector<float> &values = Values();
    int64_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int64_t i = 0; i < FFollower.Count(); ++i) {
        const double t = FFollower.RelativeSeconds(i);
        const float y = values[size_t(i)];
        if (FHidden[FFollower.Channels()[size_t(i)]] || t < t0 || t > t1 || !(y >= y0 && y <= y1) || !TFeatureFileFollower::PlausibleFor(Code(), y))
            continue;
        const double dt = (t - tPointer) / tScale, dy = (double(y) - yPointer) / yScale;
        const double distance = dt * dt + dy * dy;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    if (best < 0)
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "Channel %d, TR index %d\rt = %.6f s\r%s = %.3f%s", int(FFollower.Channels()[size_t(best)]),
                  int(FFollower.TRIndices()[size_t(best)]), FFollower.Seconds(best), ValueName().c_str(),
                  double(values[size_t(best)]), UnitSuffix().c_str());
    return text;
}

std::string TFeaturePlotDiagram::CellHintAt(int X, int Y)
{
    // The records are not held: the cell under the pointer tells what is there.
    float t = 0, y = 0;
    MainAxis->PointToValue(X, Y, t, y);
    int32_t column = 0, row = 0;
    float count = 0;
    int channel = 0;
    if (!FScreen.CellOf(t, y, column, row) || !FScreen.Cell(column, row, count, channel))
        return {};
    char text[160];
    std::snprintf(text, sizeof text, "Channel %d, %.0f record%s\rt = %.6f s\r%s = %.3f%s", channel, double(count),
                  count == 1 ? "" : "s", FFollower.OriginSeconds() + double(t), ValueName().c_str(), double(y),
                  UnitSuffix().c_str());
    return text;
}

