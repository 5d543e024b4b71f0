#pragma once
// TfmLocation: the "Location" window. Locates the events of a transient data file on a sensor
// layout (the location run of kelpfeat-cli locate, on a thread of its own) and shows them: a
// plate as its x-y plane, a volume in three projections, a line as the events per bin of their
// position above their positions against time. The layout is edited in the window (type, unit,
// velocity and a table of sensors), opened from and saved to its JSON file and kept in the
// settings; a wrong value is marked at its cell with the layout's message.
//
// Live: while the file grows (or is started over), it is located again at the next look, at most
// one run at a time; the diagrams show the last complete run meanwhile.
//
// Main thread only; the run's thread hands its result over through the event loop.
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "app/window/locationdiagram.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class TArranger;
class TDiagramContainer;

class TfmLocation : public QWidget {
    Q_OBJECT
public:
    // Locates fileName with layout (or with the layout kept in the settings when it is empty).
    explicit TfmLocation(const std::string &fileName, const std::string &layoutFile = {}, QWidget *parent = nullptr);
    ~TfmLocation() override;

    static constexpr int LookMs = 1000;

    // Another transient data file from now on.
    void SetFile(const std::string &fileName);
    const std::string &FileName() const { return FFileName; }
    // The layout: shown in the editor and applied; its events are located anew.
    void SetLayout(const TSensorLayout &layout);
    // Reads a layout file into the editor and applies it; false with the message in the status.
    bool OpenLayout(const std::string &path);
    // Writes the editor's layout; false with the message in the status when it is wrong or cannot be written.
    bool SaveLayout(const std::string &path);
    // Takes the editor's values; false (the cell marked, the message in the status) when one is wrong.
    bool ApplyEditor();
    // Looks at the file and starts a run when it changed (the timer calls it).
    void Look();
    // Runs the location here and now, to the end (headless drawing, tests).
    bool LocateNow();
    // A run is under way or waits for the file.
    bool Busy() const { return FRunning || FPending; }

    const TLocationView &View() const { return FView; }
    const TLocationSummary &Summary() const { return FSummary; }
    int DiagramCount() const { return FDiagramCount; }
    TLocationDiagram *Diagram(int i) const { return i >= 0 && i < 3 ? FDiagrams[i] : nullptr; }
    TDiagramContainer *Container(int i) const { return i >= 0 && i < 3 ? FContainers[i] : nullptr; }
    QString StatusText() const;
    // The cell the last wrong value was found in (-1, -1 for none; column 0 channel, 1 ... 3 x ... z).
    std::pair<int, int> MarkedCell() const { return FMarked; }

    // The filters and the colour, as the window's controls set them.
    bool SetFilters(const QString &maxResidual, const QString &amplitudes, const QString &times, const QString &channels);
    void SetColourByTime(bool byTime);

    // Draws the diagrams into one image of size at resolution: one, or two stacked (a line), or
    // three in a grid (a volume).
    QImage RenderImage(QSize size, int resolution);

signals:
    void closed();
    // A click on an event: its first hit's set in the file.
    void openSet(int32_t set);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildEditor(class QBoxLayout *side);
    void ShowLayoutInEditor();
    void BuildDiagrams();
    void UpdateTexts();
    void StartRun();
    void RunFinished(uint64_t run, std::vector<TLocatedEvent> events, TLocationSummary summary, std::string error);
    void StopRun();
    bool EditorLayout(TSensorLayout &layout, std::string &error);
    void MarkCell(int row, int column, const QString &message);
    void KeepLayout();

    std::string FFileName;
    TLocationView FView;
    TLocationSummary FSummary;
    std::string FError;
    QComboBox *TypeChoice = nullptr;
    QComboBox *UnitChoice = nullptr;
    QLineEdit *VelocityEdit = nullptr;
    QTableWidget *SensorTable = nullptr;
    QLineEdit *ResidualEdit = nullptr;
    QLineEdit *AmplitudeEdit = nullptr;
    QLineEdit *TimeEdit = nullptr;
    QLineEdit *ChannelEdit = nullptr;
    QComboBox *ColourChoice = nullptr;
    QLabel *StatusLabel = nullptr;
    TArranger *Arranger = nullptr;
    TLocationDiagram *FDiagrams[3] = {nullptr, nullptr, nullptr};
    TDiagramContainer *FContainers[3] = {nullptr, nullptr, nullptr};
    int FDiagramCount = 0;
    std::pair<int, int> FMarked{-1, -1};
    QString FNote;
    QTimer Timer;

    // The run: one at a time; a newer look while it runs waits for it (FPending).
    std::thread FThread;
    std::shared_ptr<std::atomic<bool>> FCancel;
    bool FRunning = false;
    bool FPending = false;
    uint64_t FRun = 0;
    // What the file looked like at the start of the last run: size and change time.
    int64_t FSeenSize = -1;
    int64_t FSeenChange = -1;
};

// kelpfeat --location FILE.tra [--layout LAYOUT.json]: shows the "Location" window of the file
// until it is closed; a click on an event opens its set in a waveform window. A layout that
// cannot be read is refused with a message box (exit status 1); no file name gives a usage text
// on standard error (exit status 2).
int RunLocationProgram(const QString &fileName, const QString &layoutFile);
