// The "Features" window's diagram over a feature file of 1,000,000 records (16 channels), beside
// references measured in the same run:
//   - per tick: reading 2,000 new records and folding them into the cells of both diagrams,
//     beside reading the same records alone (TFeatureFileReader, the floor of any reader);
//   - redraw: painting a 1800 x 450 diagram from its cells, beside a bare QPainter that draws
//     one dot per record (1,000,000 points) on an image of the same size;
//   - full reduction: all records into new cells (after a zoom or a resize).
// Memory is reported as counters: the record columns and the cells, which depend on the plot's
// size only.
#include "app/featurefile.h"
#include "app/featurefollower.h"
#include "app/window/featureplotdiagram.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

constexpr int32_t Records = 1000000;
constexpr int32_t TickRecords = 2000;
constexpr QSize DiagramSize(1800, 450);

// A closed feature file of Records records: 16 channels, 100 sets per second, frequencies that
// drift and scatter like a test's.
struct TBenchFile {
    fs::path Folder;
    std::string Name;
    TBenchFile()
    {
        Folder = fs::temp_directory_path() / ("featureplot-bench-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        Name = (Folder / "million.trf").string();
        const uint8_t codes[] = {MedianFrequency, PeakFrequency};
        TFeatureFile file(Name);
        file.SetBlockRecords(TFeatureFile::DefaultBlockRecords);
        if (!file.CreateFile(MakeFeatureFileLayout(codes)))
            std::abort();
        uint32_t noise = 1;
        for (int32_t i = 0; i < Records; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double scatter = (noise >> 8) / double(1 << 24) - 0.5;
            TFeatureRecord r;
            r.Channel = uint8_t(1 + i % 16);
            r.Time = int64_t(i) * 100000; // 10 ms at 10 MHz
            r.TRIndex = i + 1;
            r.FeatureCount = 2;
            r.Features[0] = float(150 + 40 * std::sin(i * 1e-5) + 80 * scatter + 5 * (i % 16));
            r.Features[1] = float(220 + 60 * std::sin(i * 7e-6) + 160 * scatter);
            if (!file.AppendRecord(EncodeFeatureRecord(r)))
                std::abort();
        }
        if (!file.WriteHeader())
            std::abort();
    }
    ~TBenchFile() { fs::remove_all(Folder); }
    // Lets the header count only the first count records, as a header of a run does.
    void SetCounted(int32_t count) const
    {
        std::fstream f(Name, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(154);
        const uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
        f.write(reinterpret_cast<const char *>(bytes), 4);
        f.seekp(133);
        f.put(0); // being written
    }
};

const TBenchFile &BenchFile()
{
    static const TBenchFile file;
    return file;
}

// Renders the diagram as the screen does (its own target, the cells kept from paint to paint).
void Render(TFeaturePlotDiagram &d, QImage &image)
{
    d.Changed();
    d.render(&image);
}

void BM_TickReadAndFold(benchmark::State &State)
{
    const TBenchFile &file = BenchFile();
    int32_t counted = Records - 100 * TickRecords;
    file.SetCounted(counted);
    TFeatureFileFollower follower(file.Name, 10000000.0);
    follower.Update();
    TFeaturePlotDiagram median(follower, TPlotFeature::Median), peak(follower, TPlotFeature::Peak);
    QImage image(DiagramSize, QImage::Format_RGB32);
    for (TFeaturePlotDiagram *d : {&median, &peak}) {
        d->resize(DiagramSize);
        d->DataChanged();
        Render(*d, image); // the cells of the records so far; ranges with room to grow
    }
    for (auto _ : State) {
        State.PauseTiming();
        counted += TickRecords;
        file.SetCounted(counted);
        State.ResumeTiming();
        follower.Update();
        for (TFeaturePlotDiagram *d : {&median, &peak}) {
            d->DataChanged();
            benchmark::DoNotOptimize(d->ScreenReduction().Reduced());
        }
    }
    State.SetItemsProcessed(State.iterations() * TickRecords);
    State.counters["column_MB"] = double(follower.ColumnBytes()) / 1e6;
    State.counters["cells_MB"] = double(median.ScreenReduction().TableBytes() + peak.ScreenReduction().TableBytes()) / 1e6;
    State.counters["full_fits"] = double(median.ScreenReduction().Reduced() == follower.Count());
    file.SetCounted(Records);
}

void BM_ReferenceReadNewRecords(benchmark::State &State)
{
    const TBenchFile &file = BenchFile();
    file.SetCounted(Records);
    std::vector<TFeatureRecord> records;
    int32_t first = 1;
    for (auto _ : State) {
        TFeatureFileReader reader;
        if (!reader.Open(file.Name) || !reader.ReadRecords(first, TickRecords, records))
            std::abort();
        first = first + TickRecords > Records - TickRecords ? 1 : first + TickRecords;
        benchmark::DoNotOptimize(records.data());
    }
    State.SetItemsProcessed(State.iterations() * TickRecords);
}

struct TLoaded {
    TFeatureFileFollower Follower{BenchFile().Name, 10000000.0};
    TLoaded()
    {
        BenchFile().SetCounted(Records);
        Follower.Update();
    }
};

TLoaded &Loaded()
{
    static TLoaded loaded;
    return loaded;
}

void BM_FirstReadOfTheFile(benchmark::State &State)
{
    BenchFile().SetCounted(Records);
    for (auto _ : State) {
        TFeatureFileFollower follower(BenchFile().Name, 10000000.0);
        follower.Update();
        benchmark::DoNotOptimize(follower.Count());
    }
    State.SetItemsProcessed(State.iterations() * Records);
}

void BM_RedrawFromCells(benchmark::State &State)
{
    TFeaturePlotDiagram d(Loaded().Follower, TPlotFeature::Median);
    d.resize(DiagramSize);
    d.DataChanged();
    QImage image(DiagramSize, QImage::Format_RGB32);
    Render(d, image); // reduces once
    for (auto _ : State) {
        Render(d, image);
        benchmark::DoNotOptimize(image.constBits());
    }
    State.counters["cells_MB"] = double(d.ScreenReduction().TableBytes()) / 1e6;
    State.counters["records"] = double(d.ScreenReduction().InRange());
}

void BM_FullReduction(benchmark::State &State)
{
    TFeaturePlotDiagram d(Loaded().Follower, TPlotFeature::Median);
    d.resize(DiagramSize);
    d.DataChanged();
    QImage image(DiagramSize, QImage::Format_RGB32);
    Render(d, image);
    const TFeaturePlotReduction &screen = d.ScreenReduction();
    TFeaturePlotReduction cells;
    for (auto _ : State) {
        cells.Setup(screen.Columns(), screen.Rows(), d.XMin(), d.XMax(), d.YMin(), d.YMax());
        cells.Add(Loaded().Follower, Loaded().Follower.Median(), 0, Loaded().Follower.Count());
        benchmark::DoNotOptimize(cells.InRange());
    }
    State.SetItemsProcessed(State.iterations() * Records);
}

void BM_ReferenceOneDotPerRecord(benchmark::State &State)
{
    const TFeatureFileFollower &f = Loaded().Follower;
    std::vector<QPointF> points(size_t(f.Count()));
    const double tMax = f.Seconds(f.Count() - 1);
    for (int64_t i = 0; i < f.Count(); ++i)
        points[size_t(i)] = QPointF(60 + f.Seconds(i) / tMax * (DiagramSize.width() - 80),
                                    DiagramSize.height() - 30 - f.Median()[size_t(i)] * 1.2);
    QImage image(DiagramSize, QImage::Format_RGB32);
    for (auto _ : State) {
        image.fill(Qt::black);
        QPainter p(&image);
        p.setPen(QPen(QColor(255, 80, 80), 1));
        p.drawPoints(points.data(), int(points.size()));
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    State.SetItemsProcessed(State.iterations() * Records);
}

BENCHMARK(BM_TickReadAndFold)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_ReferenceReadNewRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstReadOfTheFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawFromCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullReduction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceOneDotPerRecord)->Unit(benchmark::kMillisecond);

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
