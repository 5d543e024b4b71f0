// One drag step in the waveform window, each figure beside a reference measured in the same run:
// - BM_DragStepWithFeatures: the master's marker moves one sample; the client takes the window
//   (SetRange, spectrum of 4,096 samples at FFT 4,096), the main window's settings follow, the
//   median and peak are computed by the run's own code and both views repaint.
// - BM_DragStepDisplayOnly: the same step with the client's change event cut off, so neither the
//   settings nor the features are touched: what the display costs by itself.
// - BM_FeaturesOnly: reading the window and computing the features as the run does, alone.
#include "app/kelpfeatjob.h"
#include "app/countformat.h"
#include "app/window/fmwaveform.h"
#include "app/window/mainformklp.h"
#include "tools/tragen/generator.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

constexpr int Window = 4096;

struct TSetup {
    QTemporaryDir Root{QDir::tempPath() + "/kelpfeat-waveform-bench-XXXXXX"};
    std::unique_ptr<TMainFormKLP> Main;
    TfmWaveForm *Form = nullptr;
    int PreTrigger = 1024;

    TSetup()
    {
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            QDir().mkpath(Root.filePath(name));
            setenv(name, Root.filePath(name).toLocal8Bit().constData(), 1);
        }
        TGeneratorOptions options;
        options.Sets = 4;
        options.SamplesPerSet = 16384;
        options.PreTrigger = PreTrigger;
        options.Signal = TSignalKind::Burst;
        const std::string path = Root.filePath("bench.tra").toStdString();
        std::string error;
        if (!GenerateFile(path, options, error))
            std::abort();
        Main = std::make_unique<TMainFormKLP>(nullptr, false);
        Main->show();
        QApplication::processEvents();
        Main->ChooseTRAFile(QString::fromStdString(path));
        Main->Job().SetWindowSamples(Window);
        Main->Job().SetFFTSamples(4096);
        Main->findChild<QCheckBox *>("CheckEnableDisplay")->click();
        QApplication::processEvents();
        Form = Main->WaveFormWindow();
        if (!Form || !Form->Client())
            std::abort();
        Form->show();
        QApplication::processEvents();
    }

    // Moves the marked window by one sample to and fro, as a slow drag does.
    void Step(int i)
    {
        TTRDiagramContainer *master = Form->Container();
        TTRMarker &marker = *master->TRDiagram()->Marker;
        marker.MarkStart = PreTrigger + (i & 1);
        marker.MarkLength = Window;
        marker.OnChange(&marker);
        Form->ClientDiagram()->repaint();
        master->TRDiagram()->repaint();
    }
};

TSetup &Setup()
{
    static TSetup setup;
    return setup;
}

void BM_DragStepWithFeatures(benchmark::State &state)
{
    TSetup &s = Setup();
    int i = 0;
    for (auto _ : state)
        s.Step(i++);
    if (!s.Form->FeaturesValid() || s.Main->Job().Settings().WindowSamples != Window)
        state.SkipWithError("the features were not computed");
}

void BM_DragStepDisplayOnly(benchmark::State &state)
{
    TSetup &s = Setup();
    TTRDiagramContainer *client = s.Form->Client();
    auto saved = client->OnChange;
    client->OnChange = nullptr;
    int i = 0;
    for (auto _ : state)
        s.Step(i++);
    client->OnChange = saved;
}

void BM_FeaturesOnly(benchmark::State &state)
{
    TSetup &s = Setup();
    const TCountFormat format = TCountFormat::WithSeparator(",");
    for (auto _ : state)
        s.Form->ShowFeatures(s.Main->Job().Settings(), format);
}

BENCHMARK(BM_DragStepWithFeatures)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragStepDisplayOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeaturesOnly)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Setup().Main.reset();
    benchmark::Shutdown();
    return 0;
}
