// Diagram toolkit demo: two diagram containers side by side in an arranger, each with a 2D
// diagram of a test burst (the left one whole, drawn as a min/max band; the right one a short
// stretch, drawn as a polyline). Drag in a plot to zoom, right-click for the menu, hover for hints.
//
//   diagramdemo [--wave TYPE] [--export FILE.png [--dpi N]] [--shot FILE.png] [--hint] [--quit-after MS]
// --export renders the left container into a PNG at N dpi (default 300) with the same physical
// size as on screen; --hint shows a hint in the left diagram; --quit-after ends the program.
// --wave shows the wave diagram instead: a synthetic burst with the sample-window marker above,
// the marked window below as signal (TYPE 0), linear (1) or dB spectrum (2); --export then
// renders both containers. --shot saves the window as it is on screen.
#include "diagram/arrange.h"
#include "diagram/diacntn.h"
#include "tools/diagramdemo/signaldiagram.h"
#include "tools/diagramdemo/wavedemo.h"

#include <QApplication>
#include <QFileDialog>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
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
    c->OnCopyBitmap = [c](TComplexControl *) {
        const QString name = QFileDialog::getSaveFileName(c, "Save image", "diagram.png", "PNG File (*.png)");
        if (name.isEmpty())
            return;
        const QSize size(std::lround(c->width() * 300.0 / 96), std::lround(c->height() * 300.0 / 96));
        c->RenderImage(size, 300).save(name, "PNG");
    };
    return c;
}

int RunWaveDemo(QApplication &App, uint8_t Type, const QString &ExportFile, int Dpi, const QString &ShotFile, int QuitAfter)
{
    QWidget window;
    window.setWindowTitle("Wave diagram demo");
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *arranger = new TArranger;
    layout->addWidget(arranger);
    arranger->SetOrder(aoFixCols);
    arranger->SetNoOfClients(1);
    const TWaveDemo demo = MakeWaveDemo(arranger, Type);
    window.resize(900, 640);
    window.show();
    if (!ShotFile.isEmpty())
        QTimer::singleShot(400, [&window, ShotFile] {
            if (!window.grab().save(ShotFile, "PNG"))
                std::fprintf(stderr, "diagramdemo: could not write %s\n", ShotFile.toLocal8Bit().constData());
        });
    if (!ExportFile.isEmpty())
        QTimer::singleShot(500, [demo, ExportFile, Dpi] {
            // Both containers, one above the other, at the physical size they have on screen.
            const double scale = double(Dpi) / 96;
            const QSize top(std::lround(demo.MasterBox->width() * scale), std::lround(demo.MasterBox->height() * scale));
            const QSize bottom(std::lround(demo.ClientBox->width() * scale), std::lround(demo.ClientBox->height() * scale));
            QImage image(std::max(top.width(), bottom.width()), top.height() + bottom.height(), QImage::Format_RGB32);
            image.fill(Qt::white);
            const int dpm = static_cast<int>(std::lround(Dpi / 0.0254));
            image.setDotsPerMeterX(dpm);
            image.setDotsPerMeterY(dpm);
            QPainter p(&image);
            demo.MasterBox->RenderTo(p, {0, 0, top.width(), top.height()}, Dpi, false, 0xFF);
            demo.ClientBox->RenderTo(p, {0, top.height(), bottom.width(), top.height() + bottom.height()}, Dpi, false, 0xFF);
            p.end();
            if (!image.save(ExportFile, "PNG"))
                std::fprintf(stderr, "diagramdemo: could not write %s\n", ExportFile.toLocal8Bit().constData());
        });
    if (QuitAfter >= 0)
        QTimer::singleShot(QuitAfter, &App, &QApplication::quit);
    return App.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QString exportFile;
    int dpi = 300;
    bool hint = false;
    int quitAfter = -1;
    int wave = -1;
    QString shotFile;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--export") && i + 1 < argc)
            exportFile = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc)
            dpi = std::max(10, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--hint"))
            hint = true;
        else if (!std::strcmp(argv[i], "--quit-after") && i + 1 < argc)
            quitAfter = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--wave") && i + 1 < argc)
            wave = std::clamp(std::atoi(argv[++i]), 0, 2);
        else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shotFile = QString::fromLocal8Bit(argv[++i]);
    }
    if (wave >= 0)
        return RunWaveDemo(app, static_cast<uint8_t>(wave), exportFile, dpi, shotFile, quitAfter);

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
