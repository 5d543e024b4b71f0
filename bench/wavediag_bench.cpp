// The wave diagram's performance points, each beside a reference measured in the same run:
// - BM_WaveWhole10M: Recalculate + paint of a 10,000,000-sample set shown whole on a plot 1,920
//   pixels wide (1,920 x 1,080 image). References: BM_ReadSamplesOnly10M (the same blocked reads
//   of the samples, nothing else) and BM_ReferencePolyline1920 (a bare QPainter polyline through
//   the same 1,920 min/max columns). The counter heap_growth_bytes is the heap that Recalculate
//   keeps after its first run: it must follow the plot width, not the set.
// - BM_MarkerDragStep32k: one drag step of the marker on a 32,768-sample master view: the handle
//   moves, the client view takes the new window (SetRange, Recalculate) and both views repaint.
#include "trdisplay/tests/wavesource.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int32_t BigCount = 10000000;
constexpr QSize ImageSize(1920 + 90, 1080);

std::vector<float> Burst(int32_t Count)
{
    std::vector<float> s(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
        const double env = 800.0 * std::exp(-double(i) / (Count / 4.0));
        s[static_cast<size_t>(i)] = static_cast<float>(env * std::sin(double(i) * 0.003) + 5 * std::sin(double(i) * 1.7));
    }
    return s;
}

const std::vector<float> &BigSet()
{
    static const std::vector<float> set = Burst(BigCount);
    return set;
}

QImage NewImage(QSize Size)
{
    QImage img(Size, QImage::Format_RGB32);
    img.setDotsPerMeterX(3780);
    img.setDotsPerMeterY(3780);
    return img;
}

void PaintInto(TDiagram2D &D, QImage &Img)
{
    Img.fill(Qt::white);
    QPainter p(&Img);
    TTargetInfo t(tkBitmap, 96, &p);
    t.Monochrome = false;
    t.Rect = {0, 0, Img.width(), Img.height()};
    D.BeginTarget(&t);
    D.PaintTo(t.Rect);
    D.EndTarget();
}

// A wave diagram on a host, sized so that its plot is PlotWidth pixels wide.
struct TWaveBench {
    QWidget Host;
    TMemoryMarkerWave *D;
    TWaveBench(int32_t PlotWidth, int Height)
    {
        D = new TMemoryMarkerWave(&Host);
        D->resize(PlotWidth + 90, Height);
        D->UseOwnTarget();
        D->CalcPlotRect();
        D->resize(D->width() + PlotWidth - D->PlotRect.Width(), Height);
    }
};

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

void BM_WaveWhole10M(benchmark::State &State)
{
    TWaveBench b(1920, ImageSize.height());
    b.D->Samples = BigSet();
    b.D->SetDisplayType(dtSignal);
    b.D->SetRange(0, BigCount);
    QImage img = NewImage(b.D->size());
    // What the first Recalculate keeps on the heap: table, planes and the read block.
    const size_t before = HeapInUse();
    b.D->Recalculate();
    const size_t after = HeapInUse();
    const double growth = after > before ? static_cast<double>(after - before) : 0.0;
    for (auto _ : State) {
        b.D->Recalculate();
        PaintInto(*b.D, img);
        benchmark::DoNotOptimize(img.constBits());
    }
    State.counters["bins"] = b.D->BinCount;
    State.counters["largest_read"] = b.D->LargestRead;
    State.counters["heap_growth_bytes"] = growth;
    State.SetItemsProcessed(State.iterations() * BigCount);
}

void BM_WaveRecalculateOnly10M(benchmark::State &State)
{
    TWaveBench b(1920, ImageSize.height());
    b.D->Samples = BigSet();
    b.D->SetDisplayType(dtSignal);
    b.D->SetRange(0, BigCount);
    for (auto _ : State)
        b.D->Recalculate();
    State.SetItemsProcessed(State.iterations() * BigCount);
}

void BM_WavePaintOnly10M(benchmark::State &State)
{
    TWaveBench b(1920, ImageSize.height());
    b.D->Samples = BigSet();
    b.D->SetDisplayType(dtSignal);
    b.D->SetRange(0, BigCount);
    b.D->Recalculate();
    QImage img = NewImage(b.D->size());
    for (auto _ : State) {
        PaintInto(*b.D, img);
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_ReadSamplesOnly10M(benchmark::State &State)
{
    TMemoryWave source;
    source.Samples = BigSet();
    std::vector<float> block(WaveBlockSamples);
    for (auto _ : State) {
        double sum = 0;
        for (int32_t e = 0; e < BigCount; e += WaveBlockSamples) {
            const int32_t n = std::min(WaveBlockSamples, BigCount - e);
            source.ReadSourceSamples(block.data(), e, n);
            sum += block[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    State.SetItemsProcessed(State.iterations() * BigCount);
}

void BM_ReferencePolyline1920(benchmark::State &State)
{
    // The same columns as the diagram's band: min and max per 1/1920 of the set.
    const std::vector<float> &s = BigSet();
    std::vector<QPoint> points;
    points.reserve(2 * 1920);
    const int64_t per = BigCount / 1920;
    for (int k = 0; k < 1920; ++k) {
        float lo = s[static_cast<size_t>(k * per)], hi = lo;
        for (int64_t j = k * per; j < (k + 1) * per; ++j) {
            lo = std::min(lo, s[static_cast<size_t>(j)]);
            hi = std::max(hi, s[static_cast<size_t>(j)]);
        }
        auto y = [](float v) { return static_cast<int>(std::lround(540 - v * 0.6)); };
        points.emplace_back(60 + k, y(lo));
        points.emplace_back(60 + k, y(hi));
    }
    QImage img = NewImage(ImageSize);
    for (auto _ : State) {
        img.fill(Qt::white);
        QPainter p(&img);
        p.setPen(QPen(QColor(0, 128, 0), 1));
        p.drawPolyline(points.data(), static_cast<int>(points.size()));
        p.end();
        benchmark::DoNotOptimize(img.constBits());
    }
}

void BM_MarkerDragStep32k(benchmark::State &State)
{
    // Master view of the whole set with the marker; client view of the marked window, as the
    // transient container wires them.
    QWidget host;
    host.resize(1300, 900);
    auto *master = new TMemoryMarkerWave(&host);
    auto *client = new TMemoryMarkerWave(&host);
    master->setGeometry(0, 0, 1280, 420);
    client->setGeometry(0, 440, 1280, 420);
    for (TMemoryMarkerWave *d : {master, client}) {
        d->Samples = Burst(32768);
        d->SetDisplayType(dtSignal);
    }
    master->SetRange(0, 32768);
    client->SetRange(1000, 2000);
    master->Recalculate();
    client->Recalculate();
    TTRMarker &m = *master->Marker;
    m.SetMark(32768, client->DisplayOffset, client->DisplayRange);
    m.SetLengthLimits(client->MinRange, client->MaxRange);
    m.SetVisible(true);
    m.SetEnabled(true);
    QImage masterImg = NewImage(master->size()), clientImg = NewImage(client->size());
    m.OnChange = [&](TMarkerBasic *) {
        client->SetRange(m.MarkStart, m.MarkLength);
        client->Recalculate();
    };
    master->grab(); // places the handles
    TMoveControl *handle = m.LeftHandle();
    int step = 0;
    for (auto _ : State) {
        // Back and forth over 40 pixels.
        const int dx = (step++ / 20) % 2 ? -2 : 2;
        handle->MoveTo(QPoint(handle->x() + dx, handle->y()));
        PaintInto(*client, clientImg);
        master->Changed();
        masterImg = master->grab().toImage(); // the screen paint, which also places the handles
        benchmark::DoNotOptimize(clientImg.constBits());
    }
}

BENCHMARK(BM_WaveWhole10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveRecalculateOnly10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavePaintOnly10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSamplesOnly10M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferencePolyline1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerDragStep32k)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
