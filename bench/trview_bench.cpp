// The waveform view under load, each case beside a reference measured in the same run:
//  - NextSet: a click on the next-set button of a shown container on a file of 1,000,000 sets x
//    2,048 samples until the new set is painted, beside reading one set (header and samples).
//    The file is sparse: its header counts 1,000,000 sets, the sets around the middle and the
//    last one are written, the rest are holes that read as zeros.
//  - Scroll: moving a 100,000-sample region through a 1,000,000-sample set by the scroll bar and
//    by wheel notches, each step recomputed and painted, beside reading the region's samples.
//    The resident memory before and after is reported (it must stay flat).
// Run with QT_QPA_PLATFORM=offscreen (set here when unset).
#include "trdisplay/btntmspd.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trctrpan.h"
#include "trdisplay/trdiag.h"
#include "trfile/trtoska.h"
#include "trfile/tropen.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {
// Sets 500,000 to 501,999 hold real samples. The benchmarks that step through this file wrap on
// FirstWritten and Written, so a change here moves the written stretch and their limits together.
constexpr int32_t ManySets = 1000000;
constexpr int32_t ShortSet = 2048;
constexpr int32_t FirstWritten = 500000;
constexpr int32_t Written = 2000;
constexpr int32_t LongSet = 1000000;
constexpr int32_t ScrollRange = 100000;

// main builds the same names again to delete the files, so a name changed in a writer must change
// there too.
std::string TempPath(const char *name)
{
    return (std::filesystem::temp_directory_path() / (std::string("kf-trview-bench-") + name)).string();
}

// The amplitude stays below 8,000, within int16_t. The remainder set % 7 shifts the frequency so
// that neighbouring sets differ: set 500,000 leaves 4 and gets the factor 0.9, set 500,001 gets
// 1.0.
void Burst(std::vector<int16_t> &samples, int32_t set)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / 10.0;
        samples[i] = int16_t(8000.0 * std::exp(-t / 400.0) * std::sin(t * (0.5 + (set % 7) * 0.1)));
    }
}

// Writes the sets first to first + count - 1 and then set number sets, counting from 1. Returns
// false at the first step that fails.
bool WriteSets(const std::string &path, int32_t sets, int32_t samples, int32_t first, int32_t count)
{
    TTRFileToska file(path);
    file.InitFileHeader();
    file.SetSamplesPerSet(samples);
    // Two bytes per int16_t sample: 2,048 samples make a page of 4,096 bytes.
    file.SetPageSize(samples * 2);
    file.SetSampleRate(10000000);
    file.SetSetCount(sets);
    if (!file.CreateNew())
        return false;
    std::vector<int16_t> page(size_t(samples), 0);
    auto write = [&](int32_t n) {
        // The header buffer is shared by successive sets. Clearing it must come before the
        // setters, or it would wipe what they store.
        std::fill(file.SetHeaderBytes().begin(), file.SetHeaderBytes().end(), uint8_t(0));
        file.SetChannel(uint16_t(1 + n % 4));
        file.SetPreTriggerSamples(256);
        file.SetTimeStamp(int64_t(n) * 50000);
        file.SetGainDB(20.0f);
        file.SetTRIndex(n);
        Burst(page, n);
        return file.WriteSetHeader(n) && file.WriteSamples(n, 0, page.data(), samples);
    };
    // With count 0 the loop does nothing and the write after it makes the only set; LongSetFile
    // gets its set 1 this way.
    for (int32_t n = first; n < first + count; ++n)
        if (!write(n))
            return false;
    // The last set gives the file its full length; the sets between are holes.
    const bool ok = write(sets) && file.WriteFileHeader();
    file.Close();
    return ok;
}

const std::string &ManySetsFile()
{
    // The static runs the writer once per process, on first use. Callers fetch the path before
    // their timed loop, so the writing is not measured. A failed write is reported on stderr and
    // the path is returned all the same.
    static const std::string path = [] {
        const std::string p = TempPath("many.tra");
        if (!WriteSets(p, ManySets, ShortSet, FirstWritten, Written))
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return p;
    }();
    return path;
}

const std::string &LongSetFile()
{
    static const std::string path = [] {
        const std::string p = TempPath("long.tra");
        if (!WriteSets(p, 1, LongSet, 1, 0))
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return p;
    }();
    return path;
}

// The second field of statm is the resident size in pages. With 4,096-byte pages the factor is 4,
// so 25,000 pages give 100,000 KiB. If the file cannot be read, the result is 0.
long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Window is the parent of Container and deletes it, so the raw pointer is valid only as long as
// this object lives.
struct TShownContainer {
    QWidget Window;
    TTRDiagramContainer *Container;
    explicit TShownContainer(const std::string &path)
    {
        Window.resize(1920, 1080);
        Container = new TTRDiagramContainer(&Window);
        Container->setGeometry(0, 0, 1920, 1080);
        Window.show();
        Container->LoadFile(path);
        Container->SetActive(true);
        // Handles the events pending from showing and loading now, so that they do not fall into
        // the first timed step.
        QApplication::processEvents();
    }
    TTRDiagram &Diagram() { return *Container->TRDiagram(); }
};

void BM_ReadOneSet(benchmark::State &state)
{
    bool exists = false;
    auto reader = OpenTransientFile(ManySetsFile(), exists);
    std::vector<int16_t> samples(ShortSet);
    int32_t n = FirstWritten;
    for (auto _ : state) {
        reader->ReadSetHeader(n);
        benchmark::DoNotOptimize(reader->ReadSamples(n, 0, samples.data(), ShortSet));
        // Goes back to 500,000 after 501,999, so each read meets written data rather than a hole.
        n = n + 1 < FirstWritten + Written ? n + 1 : FirstWritten;
    }
}

void BM_NextSetClickToPainted(benchmark::State &state)
{
    TShownContainer shown(ManySetsFile());
    shown.Diagram().SelectSet(FirstWritten);
    shown.Container->SetChangedNotify();
    QWidget *next = shown.Container->ControlPanel()->NextButton();
    for (auto _ : state) {
        // After set 501,999 the next click would reach a hole, so the view returns to the first
        // written set. The clock is stopped meanwhile, as the jump is not part of a click.
        if (shown.Diagram().SetNumber >= FirstWritten + Written - 1) {
            state.PauseTiming();
            shown.Diagram().SelectSet(FirstWritten);
            state.ResumeTiming();
        }
        QTest::mouseClick(next, Qt::LeftButton);
    }
    state.counters["sets_in_file"] = double(shown.Diagram().SetCount());
}

void BM_ReadScrollRegion(benchmark::State &state)
{
    bool exists = false;
    auto reader = OpenTransientFile(LongSetFile(), exists);
    std::vector<int16_t> samples(32768);
    int32_t offset = 0;
    for (auto _ : state) {
        // Reads the region in blocks that fit the buffer: 100,000 samples take three blocks of
        // 32,768 and a last one of 1,696.
        for (int32_t e = 0; e < ScrollRange; e += 32768) {
            const int32_t n = std::min(32768, ScrollRange - e);
            benchmark::DoNotOptimize(reader->ReadSamples(1, offset + e, samples.data(), n));
        }
        // Moves on by a tenth of the region, 10,000 samples. The last offset is 900,000, where the
        // region ends exactly at the end of the set; then it starts again at 0.
        offset = offset + ScrollRange / 10 + ScrollRange <= LongSet ? offset + ScrollRange / 10 : 0;
    }
}

void BM_ScrollBarStep(benchmark::State &state)
{
    TShownContainer shown(LongSetFile());
    shown.Diagram().SetRange(0, ScrollRange);
    shown.Container->UpdateView(true);
    QScrollBar *bar = shown.Container->ControlPanel()->ScrollBar();
    const long before = ResidentKiB();
    for (auto _ : state) {
        // Starts again at 0 when a further step would pass the maximum; otherwise setValue would
        // clamp the value and the steps would stop moving the view.
        const int next = bar->value() + ScrollRange / 10 > bar->maximum() ? 0 : bar->value() + ScrollRange / 10;
        bar->setValue(next);
        // repaint paints at once, where update would only queue it, so the painting counts in this
        // step.
        shown.Container->repaint();
    }
    state.counters["rss_before_KiB"] = double(before);
    state.counters["rss_after_KiB"] = double(ResidentKiB());
}

void BM_WheelStep(benchmark::State &state)
{
    TShownContainer shown(LongSetFile());
    shown.Diagram().SetRange(0, ScrollRange);
    shown.Container->UpdateView(true);
    const long before = ResidentKiB();
    int direction = -120;
    for (auto _ : state) {
        // Turns round at both ends, at offset 900,000 and at 0, and keeps its direction in
        // between. Without this the notches would push against an end and no longer scroll.
        if (shown.Diagram().DisplayOffset + ScrollRange >= LongSet)
            direction = 120;
        else if (shown.Diagram().DisplayOffset == 0)
            direction = -120;
        // An angle delta of 120 is one notch of a common wheel. sendEvent delivers the event
        // before it returns and does not take ownership, so it can live on the stack.
        QWheelEvent event(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, direction), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(shown.Container, &event);
        shown.Container->repaint();
    }
    state.counters["rss_before_KiB"] = double(before);
    state.counters["rss_after_KiB"] = double(ResidentKiB());
}
} // namespace

BENCHMARK(BM_ReadOneSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextSetClickToPainted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadScrollRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollBarStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelStep)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks the platform plugin when it is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The overload with an error code does not throw, and a file may be absent when a filter left
    // out the benchmarks that create it.
    std::error_code ignored;
    std::filesystem::remove(TempPath("many.tra"), ignored);
    std::filesystem::remove(TempPath("long.tra"), ignored);
    return 0;
}
