// A 6,000 x 4,000 px export at 300 dpi of the diagram demo's container (a 2D diagram of a
// 5,000-sample burst with its headers): rendering, then saving as PNG and as a 256-colour BMP
// through our writers, beside QImage::save of the same picture (PNG; for the BMP, Qt's own
// conversion to 8 bits first). Each save's peak memory is measured once in a forked child, so
// that the figures do not mix: peak_MB is the child's peak resident size, extra_MB what the save
// added on top of the resident size at the fork (which already holds the 72 MB 24-bit frame).
#include "diagram/diacntn.h"
#include "imgexport/colorquant.h"
#include "imgexport/imgwriter.h"
#include "imgexport/renderbmp.h"
#include "tools/diagramdemo/signaldiagram.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TDiagramContainer &Container()
{
    static TDiagramContainer *c = [] {
        auto *container = new TDiagramContainer;
        container->resize(640, 420);
        auto *d = new TSignalDiagram;
        container->SetDiagram(d);
        d->SetSamples(MakeTestBurst(5000, 600), 0.5);
        container->HeaderInfo()->SetCaption("Burst, 5,000 samples");
        container->HeaderInfo()->show();
        container->HeaderLeft()->SetCaption("Amplitude [mV]");
        container->HeaderLeft()->show();
        container->HeaderBot()->SetCaption("Time [\xC2\xB5s]");
        container->HeaderBot()->show();
        return container;
    }();
    return *c;
}

TBitmapExportSize PosterSize()
{
    TBitmapExportSize s;
    s.DimUnits = 0;
    s.Resolution = 300;
    s.Width = 6000;
    s.Height = 4000;
    s.PixelFormat = 4;
    return s;
}

const TBitmapRes &Frame()
{
    static const TBitmapRes frame = [] {
        TBitmapRes b;
        if (!RenderBitmap(Container(), PosterSize(), 0xFF, b))
            std::abort();
        return b;
    }();
    return frame;
}

std::string OutName(const char *Name)
{
    return QDir::tempPath().toStdString() + "/kf_imgexport_bench_" + Name;
}

// The peak resident size of a child process that runs Work once, in KiB; -1 on failure.
long ChildPeakKiB(const std::function<bool()> &Work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(Work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// peak_MB: the child's peak; extra_MB: above a child that touches the whole frame and does
// nothing else (the frame is what every save starts from).
void MeasureMemory(benchmark::State &State, const std::function<bool()> &Work)
{
    const long baseline = ChildPeakKiB([] {
        const QImage &img = Frame().Image;
        long sum = 0;
        for (int y = 0; y < img.height(); ++y)
            sum += img.constScanLine(y)[0];
        benchmark::DoNotOptimize(sum);
        return true;
    });
    const long peak = ChildPeakKiB(Work);
    if (baseline < 0 || peak < 0) {
        State.SkipWithError("the measuring child failed");
        return;
    }
    State.counters["peak_MB"] = double(peak) / 1024.0;
    State.counters["extra_MB"] = double(peak - baseline) / 1024.0;
    State.counters["frame_MB"] = double(Frame().Image.sizeInBytes()) / 1048576.0;
}

void BM_Render24(benchmark::State &State)
{
    for (auto _ : State) {
        TBitmapRes b;
        benchmark::DoNotOptimize(RenderBitmap(Container(), PosterSize(), 0xFF, b));
    }
}

bool OurPng()
{
    return SavePng(Frame(), QString::fromStdString(OutName("ours.png")), 7, false);
}
bool QtPng()
{
    return Frame().Image.save(QString::fromStdString(OutName("qt.png")), "PNG");
}
bool Our256Bmp()
{
    TBitmapRes b = Frame(); // shares the pixels until the reduction replaces them
    return ReduceColors(b, 2) && SaveBmp(b, QString::fromStdString(OutName("ours.bmp")));
}
bool Qt256Bmp()
{
    return Frame().Image.convertToFormat(QImage::Format_Indexed8).save(QString::fromStdString(OutName("qt.bmp")), "BMP");
}

void Run(benchmark::State &State, bool (*Work)(), const char *File)
{
    Frame();
    // Memory first, while the parent's heap holds nothing but the frame.
    MeasureMemory(State, Work);
    for (auto _ : State)
        if (!Work())
            State.SkipWithError("save failed");
    State.counters["file_MB"] = double(QFileInfo(QString::fromStdString(OutName(File))).size()) / 1048576.0;
}

void BM_OurPng(benchmark::State &State) { Run(State, OurPng, "ours.png"); }
void BM_QtPng(benchmark::State &State) { Run(State, QtPng, "qt.png"); }
void BM_Our256Bmp(benchmark::State &State) { Run(State, Our256Bmp, "ours.bmp"); }
void BM_Qt256Bmp(benchmark::State &State) { Run(State, Qt256Bmp, "qt.bmp"); }

BENCHMARK(BM_Render24)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OurPng)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QtPng)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Our256Bmp)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Qt256Bmp)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    // Large blocks always come from and go back to the system, so that a freed picture in the
    // parent's heap cannot hide the next one's allocation from the measurement.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char *name : {"ours.png", "qt.png", "ours.bmp", "qt.bmp"})
        std::remove(OutName(name).c_str());
    return 0;
}
