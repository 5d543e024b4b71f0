/*
 * Draws one sampled signal and keeps its axes, zoom and hover hints in step with it. Samples lie
 * at X = index * FInterval, and scaling, painting and hovering each convert between axis units and
 * indices by that rule. SetSamples sets the full X range, from which AutoScaleY derives the Y
 * range. PaintSeries then works from the main axis and picks a band or a polyline by the number of
 * samples per pixel column. MakeTestBurst supplies a repeatable signal to show.
 */
#include "tools/diagramdemo/signaldiagram.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

TSignalDiagram::TSignalDiagram(QWidget *Parent) : TDiagram2D(Parent)
{
    // Without tracking, Qt reports moves only while a button is held, and hovering would show no
    // hint.
    setMouseTracking(true);
    ZoomEnabled = true;
}

void TSignalDiagram::SetSamples(std::vector<float> Samples, double SampleInterval)
{
    FSamples = std::move(Samples);
    FInterval = SampleInterval > 0 ? SampleInterval : 1.0;
    SetXMin(0);
    // 5000 samples at 0.5 end at 2499.5. Counting at least two samples keeps the range one
    // interval wide for an empty or single-sample signal.
    SetXMax(static_cast<float>(std::max<size_t>(FSamples.size(), 2) - 1) * static_cast<float>(FInterval));
    AutoScaleY();
    ClearZoomHistory();
}

void TSignalDiagram::AutoScaleY()
{
    // Rounds outwards and clamps to the stored samples: X from 250 to 350 at 0.5 gives indices 500
    // to 700. A range without samples falls back to -1..1.
    const long first = std::max(0L, static_cast<long>(std::floor(XMin() / FInterval)));
    const long last = std::min(static_cast<long>(FSamples.size()) - 1, static_cast<long>(std::ceil(XMax() / FInterval)));
    if (first > last) {
        SetYMin(-1);
        SetYMax(1);
    } else {
        const auto [lo, hi] = std::minmax_element(FSamples.begin() + first, FSamples.begin() + last + 1);
        // The minimum span keeps a constant signal from giving a Y range of zero height.
        const float span = std::max(*hi - *lo, 1e-3f);
        SetYMin(*lo - span * 0.05f);
        SetYMax(*hi + span * 0.05f);
    }
    Changed();
    update();
}

void TSignalDiagram::DoZoom(const TZoomRanges &R)
{
    SetXMin(R.XMin);
    SetXMax(R.XMax);
    SetYMin(R.YMin);
    SetYMax(R.YMax);
    Changed();
    update();
    TDiagram2D::DoZoom(R);
}

void TSignalDiagram::Paint()
{
    TDiagram2D::Paint();
    PaintSeries();
}

void TSignalDiagram::PaintSeries()
{
    TTargetInfo &t = Target();
    if (FSamples.empty() || !t.Canvas)
        return;
    const TRect inner = MainAxis->InnerRect;
    const int columns = inner.Width();
    if (columns <= 0)
        return;
    QPainter &p = *t.Canvas;
    const QColor colour = t.SchemeIndex == 0 ? QColor(255, 255, 0) : QColor(0, 0, 160);
    SetClip(false);
    const double x0 = MainAxis->XMin / FInterval, x1 = MainAxis->XMax / FInterval;
    const long first = std::max(0L, static_cast<long>(std::floor(x0)));
    const long last = std::min(static_cast<long>(FSamples.size()) - 1, static_cast<long>(std::ceil(x1)));
    if (first > last)
        return;
    // 4999 intervals over 400 columns are about 12.5 per pixel, so a band; 200 over 400 are 0.5,
    // so a polyline.
    const double perPixel = (x1 - x0) / columns;
    FLastBand = perPixel > BandThreshold;
    if (FLastBand) {
        // One min/max cell per pixel column, the sample index as X value.
        FTable.Setup(columns, 1, tkMinMax, 0, 0);
        FTable.SetOptions(1, 1, 0, 0, 0, 0);
        FTable.SetXRange(static_cast<float>(x0), static_cast<float>(x1));
        // X counts in sample indices here, so the series starts at the index of its first sample,
        // not at a time.
        FTable.AddSeries(1, FSamples.data() + first, last - first + 1, static_cast<double>(first));
        const TSingleVector *mins = nullptr, *maxs = nullptr;
        const TBooleanVector *valid = nullptr;
        if (!FTable.GetMinMaxRow(1, mins, valid, maxs))
            return;
        p.setPen(QPen(colour, 1));
        int prevTop = 0, prevBottom = 0;
        bool havePrev = false;
        for (int k = 1; k <= columns; ++k) {
            if (!valid->IsSet(k)) {
                havePrev = false;
                continue;
            }
            int top = ValueToPoint(0, maxs->Get(k)).y;
            int bottom = ValueToPoint(0, mins->Get(k)).y;
            // Overlap each column with its neighbour so that steep edges leave no gaps.
            if (havePrev) {
                // Y grows downwards. After a column at 10..20, one at 30..40 is drawn as 20..40.
                top = std::min(top, prevBottom);
                bottom = std::max(bottom, prevTop);
            }
            const int x = inner.Left + k - 1;
            p.fillRect(QRect(x, top, 1, bottom - top + 1), colour);
            // Keeps the column's own extent, not the widened one, or each extension would carry on
            // into the next column.
            prevTop = ValueToPoint(0, maxs->Get(k)).y;
            prevBottom = ValueToPoint(0, mins->Get(k)).y;
            havePrev = true;
        }
    } else {
        t.SetPen(t.PenWidth(3), colour);
        std::vector<QPoint> points;
        points.reserve(static_cast<size_t>(last - first + 1));
        for (long i = first; i <= last; ++i) {
            const TPoint pt = ValueToPoint(static_cast<float>(i * FInterval), FSamples[static_cast<size_t>(i)]);
            points.emplace_back(pt.x, pt.y);
        }
        p.setRenderHint(QPainter::Antialiasing, !t.IsScreen());
        p.drawPolyline(points.data(), static_cast<int>(points.size()));
    }
}

void TSignalDiagram::mouseMoveEvent(QMouseEvent *Event)
{
    TDiagram2D::mouseMoveEvent(Event);
    if (Dragging() || !MainAxis->HasScalers() || FSamples.empty())
        return;
    const QPoint pt = Event->position().toPoint();
    if (!MainAxis->PtInPlot({pt.x(), pt.y()})) {
        HideHints();
        return;
    }
    float x = 0, y = 0;
    MainAxis->PointToValue(pt.x(), pt.y(), x, y);
    // Picks the nearest sample, so the hint gives that sample's own time. The check for an empty
    // signal above keeps the upper limit from falling below 0.
    const long i = std::clamp(std::lround(x / FInterval), 0L, static_cast<long>(FSamples.size()) - 1);
    char text[96];
    std::snprintf(text, sizeof text, "t = %.1f \xC2\xB5s\rA = %.2f mV", i * FInterval, double(FSamples[static_cast<size_t>(i)]));
    ShowHintAt(pt.x(), pt.y(), text);
}

void TSignalDiagram::leaveEvent(QEvent *Event)
{
    HideHints();
    TDiagram2D::leaveEvent(Event);
}

std::vector<float> MakeTestBurst(int Count, int TriggerAt)
{
    std::vector<float> s(static_cast<size_t>(std::max(Count, 0)));
    uint32_t noise = 12345;
    for (int i = 0; i < Count; ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits give a value from -1 to just under 1, so the noise stays within 1.5. The
        // fixed seed repeats it on every call.
        const double n = ((noise >> 8) / double(1 << 24) - 0.5) * 2.0;
        double v = n * 1.5;
        if (i >= TriggerAt) {
            const double t = i - TriggerAt;
            v += 80.0 * std::exp(-t / 700.0) * std::sin(2 * M_PI * t / 13.3) +
                 25.0 * std::exp(-t / 250.0) * std::sin(2 * M_PI * t / 4.1);
        }
        s[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return s;
}
