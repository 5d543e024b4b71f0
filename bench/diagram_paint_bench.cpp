// Painting a full 2D diagram (frame, axes, labels, grid) with a 1,000-column min/max band into a
// 1920 x 1080 image, beside a reference in the same run: a bare QPainter polyline through the
// same 1,000 columns (2,000 points) on an image of the same size.
#include "diagram/dia2d.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

// Shared by the band, the X axis, the reference polyline and the item counts, so the benchmarks
// all stand for the same amount of data.
constexpr int Columns = 1000;
constexpr QSize ImageSize(1920, 1080);

struct TBand {
    std::vector<float> Mins, Maxs;
    // The envelope decays with k, and each column's gap is 1.2 * env + 2, so a minimum always lies
    // below its maximum. Column 0 runs from -49 to 49; column 4 peaks near 127, beyond the Y axis
    // limit of 100.
    TBand() : Mins(Columns), Maxs(Columns)
    {
        for (int k = 0; k < Columns; ++k) {
            const double env = 80.0 * std::exp(-k / 250.0);
            const double c = env * std::sin(k * 0.37);
            Mins[static_cast<size_t>(k)] = static_cast<float>(c - env * 0.6 - 1.0);
            Maxs[static_cast<size_t>(k)] = static_cast<float>(c + env * 0.6 + 1.0);
        }
    }
};

const TBand &Band()
{
    static const TBand band;
    return band;
}

QImage NewImage()
{
    QImage img(ImageSize, QImage::Format_RGB32);
    // 3780 dots per metre is about 96 dots per inch, in step with the 96 handed to TTargetInfo.
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
}

void PaintBand(TDiagram2D &D)
{
    const TBand &b = Band();
    QPainter &p = *D.Target().Canvas;
    const QColor colour(0, 0, 160);
    for (int k = 0; k < Columns; ++k) {
        // Column k spans the values k .. k + 1 on the X axis.
        const int x0 = D.ValueToPoint(float(k), 0).x, x1 = D.ValueToPoint(float(k + 1), 0).x;
        const int top = D.ValueToPoint(0, b.Maxs[static_cast<size_t>(k)]).y;
        const int bottom = D.ValueToPoint(0, b.Mins[static_cast<size_t>(k)]).y;
        // Neighbouring columns share an edge, since x1 of column k is x0 of column k + 1. The
        // minimum width of 1 keeps a column visible when both edges round to the same pixel, and
        // the + 1 counts the bottom row in.
        p.fillRect(QRect(x0, top, std::max(1, x1 - x0), bottom - top + 1), colour);
    }
}

void PaintDiagram(benchmark::State &State, bool WithBand)
{
    TDiagram2D d;
    d.resize(ImageSize);
    d.SetXMin(0);
    d.SetXMax(Columns);
    d.SetYMin(-100);
    d.SetYMax(100);
    // Only the callback differs between the two diagram benchmarks, so the difference in their
    // times is the cost of the band.
    if (WithBand)
        d.OnPaint = [&d](TBasicControl *) { PaintBand(d); };
    QImage img = NewImage();
    for (auto _ : State) {
        img.fill(Qt::white);
        QPainter p(&img);
        TTargetInfo t(tkBitmap, 96, &p);
        t.Rect = {0, 0, ImageSize.width(), ImageSize.height()};
        // PaintBand draws through the target's canvas, which is p, so p has to stay active until
        // EndTarget.
        d.BeginTarget(&t);
        d.PaintTo(t.Rect);
        d.EndTarget();
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
    State.SetItemsProcessed(State.iterations() * Columns);
}

void BM_DiagramWithBand(benchmark::State &State) { PaintDiagram(State, true); }
void BM_DiagramFrameAndAxesOnly(benchmark::State &State) { PaintDiagram(State, false); }

void BM_ReferencePolyline(benchmark::State &State)
{
    const TBand &b = Band();
    std::vector<QPoint> points;
    points.reserve(2 * Columns);
    for (int k = 0; k < Columns; ++k) {
        // Multiplying before dividing keeps the integer positions spread over the width: column
        // 999 lands at 40 + 1838 = 1878.
        const int x = 40 + k * (ImageSize.width() - 80) / Columns;
        auto y = [](float v) { return static_cast<int>(std::lround(540 - v * 5)); };
        points.emplace_back(x, y(b.Mins[static_cast<size_t>(k)]));
        points.emplace_back(x, y(b.Maxs[static_cast<size_t>(k)]));
    }
    QImage img = NewImage();
    for (auto _ : State) {
        img.fill(Qt::white);
        QPainter p(&img);
        p.setPen(QPen(QColor(0, 0, 160), 1));
        p.drawPolyline(points.data(), static_cast<int>(points.size()));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
    State.SetItemsProcessed(State.iterations() * Columns);
}

BENCHMARK(BM_DiagramWithBand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiagramFrameAndAxesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferencePolyline)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when QApplication is constructed, so the default has to be set
    // before that. A value already given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
