// Diagram toolkit demo: two diagram containers side by side in an arranger, each with a 2D
// diagram of a test burst (the left one whole, drawn as a min/max band; the right one a short
// stretch, drawn as a polyline). Drag in a plot to zoom, right-click for the menu, hover for hints.
//
//   diagramdemo [--export FILE.png [--dpi N]] [--hint] [--quit-after MS] [--help] [--version]
// --export renders the left container into a PNG at N dpi (default 300) with the same physical
// size as on screen; --hint shows a hint in the left diagram; --quit-after ends the program.
#include "diagram/arrange.h"
#include "kelpfeat_version.h"
#include "diagram/diacntn.h"
#include "imgexport/fmbmpclp.h"
#include "tools/diagramdemo/signaldiagram.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

TDiagramContainer *MakeContainer(TArranger *Arranger, const std::string &Info, float XMin, float XMax)
{
    auto *c = new TDiagramContainer;
    Arranger->AddClient(c);
    auto *d = new TSignalDiagram;
    c->SetDiagram(d);
    d->SetSamples(MakeTestBurst(5000, 600), 0.5); // 2 MHz sampling
    if (XMax > XMin) {
        d->SetXMin(XMin);
        d->SetXMax(XMax);
        d->AutoScaleY();
    }
    c->HeaderInfo()->SetCaption(Info);
    c->HeaderInfo()->show();
    c->HeaderLeft()->SetCaption("Amplitude [mV]");
    c->HeaderLeft()->show();
    c->HeaderBot()->SetCaption("Time [\xC2\xB5s]");
    c->HeaderBot()->show();
    c->AddZoomItem();
    c->AddUndoZoomItem();
    c->AddCopyItems();
    c->DragEnabled = true;
    c->DropMode = 1;
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    // Answered before Qt needs a display.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::puts("Usage: diagramdemo [--export FILE.png [--dpi N]] [--hint] [--quit-after MS]\n"
                      "Shows two diagram containers of a test burst; --export writes the left one as a PNG\n"
                      "at N dpi (default 300), --hint shows a hint, --quit-after ends the program.");
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("diagramdemo %s\n", KELPFEAT_VERSION);
            return 0;
        }
    }
    QApplication app(argc, argv);
    InstallBitmapExport(); // "&Copy" > "as Bitmap to Clipboard/File..." opens the export dialog
    QString exportFile;
    int dpi = 300;
    bool hint = false;
    int quitAfter = -1;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--export") && i + 1 < argc)
            exportFile = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc)
            dpi = std::max(10, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--hint"))
            hint = true;
        else if (!std::strcmp(argv[i], "--quit-after") && i + 1 < argc)
            quitAfter = std::atoi(argv[++i]);
    }

    QWidget window;
    window.setWindowTitle("Diagram toolkit demo");
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *arranger = new TArranger;
    arranger->setObjectName("Arranger");
    layout->addWidget(arranger);
    arranger->SetOrder(aoFixCols);
    arranger->SetNoOfClients(2);
    TDiagramContainer *left = MakeContainer(arranger, "Burst, 5,000 samples   =[Date]", 0, 0);
    MakeContainer(arranger, "Onset, 200 samples", 250, 350);
    window.resize(1000, 440);
    window.show();

    if (hint)
        QTimer::singleShot(200, [left] {
            auto *d = static_cast<TSignalDiagram *>(left->Diagram());
            const TRect r = d->MainAxis->InnerRect;
            d->ShowHintAt(r.Left + r.Width() / 3, r.Top + r.Height() / 3, "t = 580.5 \xC2\xB5s\rA = 61.27 mV");
        });
    if (!exportFile.isEmpty())
        QTimer::singleShot(300, [left, exportFile, dpi] {
            const QSize size(std::lround(left->width() * double(dpi) / 96), std::lround(left->height() * double(dpi) / 96));
            if (!left->RenderImage(size, dpi).save(exportFile, "PNG"))
                std::fprintf(stderr, "diagramdemo: could not write %s\n", exportFile.toLocal8Bit().constData());
        });
    if (quitAfter >= 0)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    return app.exec();
}
