// The views of the "Features" window over a feature file of 1,000,000 records (amplitude, energy,
// duration, counts; 16 channels) and the location map over 100,000 events, beside a reference
// measured in the same run: a bare QPainter that draws one dot per record on an image of the
// same size (the cost of drawing without any reduction).
//   - redraw: painting a 1800 x 450 diagram of each view (the correlation folds every record at
//     each paint; the others draw from what they keep);
//   - per tick: 2,000 new records read and taken by every view;
//   - location: a map of 100,000 events and its hint lookup.
#include "app/featurefile.h"
#include "app/featurefollower.h"
#include "app/featureset.h"
#include "app/window/featureviewdiagram.h"
#include "app/window/locationdiagram.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

constexpr int32_t Records = 1000000;
constexpr int32_t TickRecords = 2000;
constexpr int32_t Events = 100000;
constexpr QSize DiagramSize(1800, 450);
// The order matches the indices of Features in TBenchFile: 0 amplitude, 1 energy, 2 duration, 3
// counts.
const uint8_t Codes[] = {FeatureCodePeakAmplitude, FeatureCodeEnergy, FeatureCodeDuration, FeatureCodeCounts};

// Writes the whole feature file once, into a folder named after the process id so that parallel
// runs stay apart, and removes the folder when destroyed. A failed write aborts, as no benchmark
// could go on without the file.
struct TBenchFile {
    fs::path Folder;
    std::string Name;
    TBenchFile()
    {
        Folder = fs::temp_directory_path() / ("views-bench-" + std::to_string(::getpid()));
        fs::create_directories(Folder);
        Name = (Folder / "million.trf").string();
        TFeatureFile file(Name);
        file.SetBlockRecords(TFeatureFile::DefaultBlockRecords);
        if (!file.CreateFile(MakeFeatureFileLayout(Codes)))
            std::abort();
        // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same records in each
        // run.
        uint32_t noise = 1;
        for (int32_t i = 0; i < Records; ++i) {
            noise = noise * 1664525u + 1013904223u;
            // The added 0.5 keeps u strictly between 0 and 1, so the logarithm below stays finite.
            const double u = ((noise >> 8) + 0.5) / double(1 << 24);
            TFeatureRecord r;
            r.Channel = uint8_t(1 + i % 16);
            r.Time = int64_t(i) * 100000;
            r.TRIndex = i + 1;
            r.FeatureCount = 4;
            // u = 0.1 gives 60 dB and u = 0.01 gives 80 dB: ten times fewer records for each 20 dB
            // more. The energy follows from it, 60 dB giving 1,000.
            r.Features[0] = float(40 - 20 * std::log(u) / std::log(10.0)); // b = 1
            r.Features[1] = std::pow(10.0f, r.Features[0] / 20);
            r.Features[2] = float(10 + 2000 * u);
            r.Features[3] = float(1 + (noise >> 20) % 200);
            if (!file.AppendRecord(EncodeFeatureRecord(r)))
                std::abort();
        }
        if (!file.WriteHeader())
            std::abort();
    }
    ~TBenchFile() { fs::remove_all(Folder); }
    // Overwrites the count in the file, lowest byte first, and leaves the records alone; 800,000
    // is stored as 00 35 0C 00. A lower count followed by a higher one makes records already on
    // disk look newly added. It is const because only the file changes, not a member.
    void SetCounted(int32_t count) const
    {
        // Opening for both reading and writing keeps the contents; writing alone would truncate
        // the file. The stream closes on return, so a follower that reads afterwards sees the new
        // count.
        std::fstream f(Name, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(154);
        const uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
        f.write(reinterpret_cast<const char *>(bytes), 4);
        f.seekp(133);
        f.put(0);
    }
};

const TBenchFile &BenchFile()
{
    // Built on first use and destroyed after main returns, which is when the folder goes away.
    static const TBenchFile file;
    return file;
}

TFeatureViewOptions Options(TFeatureView view)
{
    TFeatureViewOptions o;
    o.View = view;
    o.Feature = view == TFeatureView::Correlation ? FeatureCodeEnergy : FeatureCodePeakAmplitude;
    o.Against = FeatureCodePeakAmplitude;
    o.Quantity = TCumulativeSeries::Energy;
    o.PerChannel = true;
    return o;
}

void BM_Redraw(benchmark::State &State)
{
    // The benchmark argument carries the view as an integer, as registered below.
    const TFeatureView view = TFeatureView(State.range(0));
    // BM_TickAllViews changes the count in the same file, so each user sets the one it needs and
    // does not rely on the order of the runs.
    BenchFile().SetCounted(Records);
    const TFeatureViewOptions options = Options(view);
    // Declared before the diagram that is built on it, so it is destroyed after it.
    TFeatureFileFollower follower(BenchFile().Name, 10000000.0);
    const auto [first, second] = FeatureViewCodes(options);
    follower.SetPlottedFeatures(first, second);
    follower.SetAcceptAbsentFeatures(true);
    follower.Update();
    std::unique_ptr<TFeatureViewDiagram> d(MakeFeatureViewDiagram(follower, options));
    d->resize(DiagramSize);
    // The records are read and taken before the loop; the timed part is the drawing alone.
    d->DataChanged();
    QImage image(DiagramSize, QImage::Format_RGB32);
    for (auto _ : State) {
        d->Changed();
        d->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    // The rate counts the records behind the picture, also for a view that does not go through
    // them at each paint.
    State.SetLabel(FeatureViewName(view));
    State.SetItemsProcessed(State.iterations() * Records);
}

void BM_TickAllViews(benchmark::State &State)
{
    // Starts at 800,000, which leaves room for exactly 100 ticks of 2,000. The 100 must agree with
    // Iterations(100) at the registration, or the count would run past the records in the file.
    int32_t counted = Records - 100 * TickRecords;
    BenchFile().SetCounted(counted);
    // Each view has its own follower, held by pointer so that its address stays the same while the
    // vector grows.
    std::vector<std::unique_ptr<TFeatureFileFollower>> followers;
    std::vector<std::unique_ptr<TFeatureViewDiagram>> diagrams;
    for (const TFeatureView view : {TFeatureView::Correlation, TFeatureView::Distribution, TFeatureView::BValueOverTime,
                                    TFeatureView::Cumulative}) {
        const TFeatureViewOptions options = Options(view);
        followers.push_back(std::make_unique<TFeatureFileFollower>(BenchFile().Name, 10000000.0));
        const auto [first, second] = FeatureViewCodes(options);
        followers.back()->SetPlottedFeatures(first, second);
        followers.back()->SetAcceptAbsentFeatures(true);
        followers.back()->Update();
        diagrams.emplace_back(MakeFeatureViewDiagram(*followers.back(), options));
        diagrams.back()->resize(DiagramSize);
        diagrams.back()->DataChanged();
    }
    for (auto _ : State) {
        State.PauseTiming();
        counted += TickRecords;
        // Stands in for a writer that appends records, and is kept out of the time.
        BenchFile().SetCounted(counted);
        State.ResumeTiming();
        for (size_t i = 0; i < diagrams.size(); ++i) {
            // Update comes first, so that DataChanged finds the new records in the follower.
            followers[i]->Update();
            diagrams[i]->DataChanged();
        }
    }
    State.SetItemsProcessed(State.iterations() * TickRecords);
    BenchFile().SetCounted(Records);
}

void BM_ReferenceOneDotPerRecord(benchmark::State &State)
{
    BenchFile().SetCounted(Records);
    TFeatureFileFollower f(BenchFile().Name, 10000000.0);
    f.SetPlottedFeatures(FeatureCodePeakAmplitude, FeatureCodeEnergy);
    f.Update();
    std::vector<QPointF> points(size_t(f.Count()));
    // The positions are worked out before the loop, which then times drawing only. A Median() of
    // 60 and a Peak() of 1,000 give x = 60 + 20 * 20 = 460 and y = 450 - 30 - 3 * 60 = 240.
    for (int64_t i = 0; i < f.Count(); ++i)
        points[size_t(i)] = QPointF(60 + (f.Median()[size_t(i)] - 40) * 20,
                                    DiagramSize.height() - 30 - std::log10(f.Peak()[size_t(i)]) * 60);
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

TLocationView &EventView()
{
    static TLocationView view = [] {
        TLocationView v;
        v.Layout.Type = TLayoutType::Planar;
        // Four sensors at the corners of a 400 x 200 rectangle; the events below are spread evenly
        // inside it.
        v.Layout.Sensors = {{1, {0, 0, 0}}, {2, {400, 0, 0}}, {3, {400, 200, 0}}, {4, {0, 200, 0}}};
        uint32_t noise = 7;
        const auto next = [&noise] {
            noise = noise * 1664525u + 1013904223u;
            return (noise >> 8) / double(1 << 24);
        };
        for (int32_t i = 0; i < Events; ++i) {
            TLocatedEvent e;
            e.Number = i + 1;
            e.Time = i * 0.01;
            e.Location.Why = TNotLocated::None;
            // Braces evaluate their elements from left to right, so x takes the first draw and y
            // the second, and the map is the same in each run.
            e.Location.Position = {400 * next(), 200 * next(), 0};
            e.Location.Residual = next();
            // Three different channels out of four, wrapping round: i = 2 gives 3, 4, 1. The set
            // numbers below do not overlap between events: 1 to 3, then 4 to 6.
            e.Channels = {1 + i % 4, 1 + (i + 1) % 4, 1 + (i + 2) % 4};
            e.Sets = {3 * i + 1, 3 * i + 2, 3 * i + 3};
            e.AmplitudedB = float(40 + 40 * next());
            v.Events.push_back(e);
        }
        return v;
    }();
    return view;
}

void BM_LocationMapRedraw(benchmark::State &State)
{
    TLocationDiagram d(EventView(), TLocationPlot::Map);
    d.resize(QSize(1200, 800));
    d.DataChanged();
    QImage image(QSize(1200, 800), QImage::Format_RGB32);
    for (auto _ : State) {
        d.Changed();
        d.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    State.SetItemsProcessed(State.iterations() * Events);
    // Reported beside the item rate, which counts all 100,000 events whatever Drawn() returns.
    State.counters["drawn"] = double(d.Drawn());
}

void BM_LocationHint(benchmark::State &State)
{
    TLocationDiagram d(EventView(), TLocationPlot::Map);
    d.resize(QSize(1200, 800));
    d.DataChanged();
    QImage image(QSize(1200, 800), QImage::Format_RGB32);
    // One paint before the loop, so that the lookups run on a map that has been drawn and its cost
    // is not timed.
    d.render(&image);
    int x = 100;
    for (auto _ : State) {
        benchmark::DoNotOptimize(d.HintAt(x, 400));
        // Walks along the middle row in steps of 7 pixels, from 100 to 1003 and back to 100, so
        // that the lookups do not repeat one spot.
        x = x < 1000 ? x + 7 : 100;
    }
    State.SetItemsProcessed(State.iterations() * Events);
}

BENCHMARK(BM_Redraw)
    ->Arg(int(TFeatureView::Correlation))
    ->Arg(int(TFeatureView::Distribution))
    ->Arg(int(TFeatureView::BValueOverTime))
    ->Arg(int(TFeatureView::Cumulative))
    ->Unit(benchmark::kMillisecond);
// The count is fixed because each tick uses up records; left to itself, the library would choose
// its own number of iterations.
BENCHMARK(BM_TickAllViews)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_ReferenceOneDotPerRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocationMapRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocationHint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The platform is read while QApplication is constructed, so a later setting would have no
    // effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
