/*
 * Builds two linked wave diagrams over the same synthetic burst: the master shows the whole
 * signal, the client a window of it. Moving the master's marker sets the client's range, and a
 * change in the client is written back to the marker and both titles. Each handler recalculates
 * its diagram before refreshing what depends on it.
 */
#include "tools/diagramdemo/wavedemo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

TDemoWave::TDemoWave(QWidget *Parent) : TWaveMarkerDiagram(Parent) {}

// Copies all of the requested samples or none: a request reaching outside the signal clears
// HasSamples and leaves Dest untouched. The sum is taken in 64 bits because First + Count could
// overflow 32.
void TDemoWave::ReadSourceSamples(float *Dest, int32_t First, int32_t Count)
{
    HasSamples = First >= 0 && Count >= 0 && int64_t{First} + Count <= static_cast<int64_t>(Samples.size());
    if (HasSamples)
        std::copy_n(Samples.begin() + First, Count, Dest);
}

std::vector<float> MakeDemoBurst()
{
    constexpr int n = 16384, trigger = 2000;
    constexpr double fs = 2e6;
    std::vector<float> s(n);
    uint32_t seed = 12345;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 3.0;
    };
    for (int i = 0; i < n; ++i) {
        double v = noise();
        if (i >= trigger) {
            const double t = (i - trigger) / fs;
            // The second factor starts at 0 on the trigger, so the burst rises over some 20
            // microseconds instead of jumping, then decays with a time constant of 1.2 ms.
            const double env = std::exp(-t / 1.2e-3) * (1 - std::exp(-t / 2e-5));
            v += env * (80 * std::sin(2 * std::numbers::pi * 150e3 * t) + 35 * std::sin(2 * std::numbers::pi * 420e3 * t));
        }
        s[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return s;
}

namespace {

void Titles(TDiagramContainer *Box, TDemoWave *D)
{
    Box->HeaderInfo()->SetCaption(D->TitleText());
    Box->HeaderLeft()->SetCaption(D->YAxisTitle());
    Box->HeaderBot()->SetCaption(D->DisplayType == dtSignal ? "Time [\xC2\xB5s]" : "Frequency [kHz]");
}

TDiagramContainer *MakeBox(TArranger *Arranger, TDemoWave *D)
{
    auto *box = new TDiagramContainer;
    Arranger->AddClient(box);
    box->SetDiagram(D);
    for (TLabelLegend *l : {box->HeaderInfo(), box->HeaderLeft(), box->HeaderBot()})
        l->show();
    box->AddZoomItem();
    box->AddUndoZoomItem();
    box->AddCopyItems();
    return box;
}

} // namespace

TWaveDemo MakeWaveDemo(TArranger *Arranger, uint8_t DisplayType)
{
    TWaveDemo w;
    w.Master = new TDemoWave;
    w.Client = new TDemoWave;
    w.MasterBox = MakeBox(Arranger, w.Master);
    w.ClientBox = MakeBox(Arranger, w.Client);
    for (TDemoWave *d : {w.Master, w.Client}) {
        d->Samples = MakeDemoBurst();
        d->Trigger = 2000;
        d->ZoomEnabled = true;
        d->SetMaxFrequency(600000);
    }
    w.Master->SetDisplayType(dtSignal);
    w.Master->SetRange(0, w.Master->SourceSampleCount());
    w.Client->SetDisplayType(DisplayType);
    w.Client->WindowType = 1; // Hamming
    // Starts 100 samples before the trigger at 2000, so the window holds the onset.
    w.Client->SetRange(1900, 2048);

    // The client's window shows as the master's marker, and the marker moves the client.
    TDemoWave *master = w.Master, *client = w.Client;
    TDiagramContainer *masterBox = w.MasterBox, *clientBox = w.ClientBox;
    // Captures copies of the pointers, since the handlers run after this function has returned and
    // its locals are gone. The marker is set from the client's own values, so it shows the range
    // the client holds, whether the marker or a zoom changed it.
    auto clientChanged = [master, client, masterBox, clientBox] {
        master->Marker->SetMark(client->SourceSampleCount(), client->DisplayOffset, client->DisplayRange);
        master->Marker->SetLengthLimits(client->MinRange, client->MaxRange);
        Titles(clientBox, client);
        Titles(masterBox, master);
    };
    master->Marker->OnChange = [client, clientChanged](TMarkerBasic *Sender) {
        auto *m = static_cast<TTRMarker *>(Sender);
        client->SetRange(m->MarkStart, m->MarkLength);
        client->Recalculate();
        clientChanged();
    };
    master->OnZoom = [master, masterBox](TDiagram2D *) {
        master->Recalculate();
        Titles(masterBox, master);
    };
    client->OnZoom = [client, clientChanged](TDiagram2D *) {
        client->Recalculate();
        clientChanged();
    };
    // The handlers have not run yet, so the first calculation, mark and titles are made here,
    // before the marker is shown and enabled.
    master->Recalculate();
    client->Recalculate();
    clientChanged();
    master->Marker->SetVisible(true);
    master->Marker->SetEnabled(true);
    return w;
}
