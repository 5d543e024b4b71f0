#pragma once
// TfmFeaturePlot: the "Features" window. Plots the records of one feature file, by default median
// and peak frequency in kHz (each diagram can plot any feature of the file, chosen in the box
// above it) against time in seconds, in two stacked diagram containers with one colour
// per channel and a legend of the channels. It follows the file at the progress tick through a
// TFeatureFileFollower (only what the header counts, never the writer's memory), so it works the
// same during a run, after it and on a file another program writes. Each container has the
// toolkit's menu: zoom, undo zoom and copy (as text: CSV of the records in view).
//
// A large file is read and folded in portions, one per turn of the event loop, with the progress
// in the status line, so the window answers all the while.
//
// Main thread only.
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "app/featurefollower.h"
#include "app/window/featureviewdiagram.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class TArranger;
class TDiagramContainer;
class TFeaturePlotDiagram;

class TfmFeaturePlot : public QWidget {
    Q_OBJECT
public:
    // Follows fileName; timeBase in Hz as in TFeatureFileFollower (0: unknown, 10 MHz assumed).
    explicit TfmFeaturePlot(const std::string &fileName, double timeBase, QWidget *parent = nullptr);
    ~TfmFeaturePlot() override;

    // The progress tick of a run.
    static constexpr int TickMs = 250;

    // Follows another file from now on (the diagrams start empty).
    void SetFile(const std::string &fileName, double timeBase);
    // Reads the next portion of what the file now counts and shows it; the timer calls it every
    // tick. While more is to be read or folded, further portions follow at once from the event
    // loop (Busy()).
    void Tick();
    bool Busy() const { return BusyTimer.isActive(); }
    // Records read per portion.
    static constexpr int64_t PortionRecords = int64_t(1) << 16;
    // Rows that Copy puts on the clipboard at most.
    static constexpr int64_t MaxCopyRows = TFeatureFileFollower::DefaultHoldLimit;
    // Holds at most this many records and reads the file again from the start (tests).
    void SetHoldLimit(int64_t records);

    // The feature that diagram slot (0 upper, 1 lower) plots, as its choice box sets it; by
    // default the median and the peak frequency. The file is read again for it.
    void SetPlottedFeature(int slot, uint8_t code);

    // The view of slot: over time (the feature of SetPlottedFeature) or another, with its own
    // options; the file is read again for a view of another kind.
    void SetView(int slot, const TFeatureViewOptions &options);
    const TFeatureViewOptions &View(int slot) const { return SlotView[slot == 0 ? 0 : 1]; }
    // The diagram of a view other than over time (null while the slot shows the feature over time).
    TFeatureViewDiagram *ViewDiagram(int slot) const { return FViewDiagram[slot == 0 ? 0 : 1]; }
    const TFeatureFileFollower *ViewFollower(int slot) const { return FViewFollower[slot == 0 ? 0 : 1].get(); }
    // The channel filter of every view: "1-4,7", empty for all. False (nothing changed) with the
    // reason in the status line for a text that names no channels.
    bool SetChannelFilter(const QString &text);

    const TFeatureFileFollower &Follower() const { return *FFollower; }
    TFeaturePlotDiagram *Diagram(int i) const { return i == 0 ? MedianDiagram : PeakDiagram; }
    TDiagramContainer *Container(int i) const { return i == 0 ? MedianContainer : PeakContainer; }
    QString StatusText() const;
    // CSV of the records whose time lies in the diagram's X range, with a header row; empty (with
    // the reason in the status line) when they cannot be read or exceed MaxCopyRows.
    std::string RecordsAsCsv(const TFeaturePlotDiagram &diagram);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    TDiagramContainer *MakeContainer(TFeaturePlotDiagram *diagram, const char *valueCaption);
    void UpdateTexts();
    void UpdateLegends();
    void Restart();
    void KeepPlottedFeatures(uint8_t first, uint8_t second);
    void SyncFeatureChoice();
    void BuildViewControls(int slot, QBoxLayout *row);
    void ShowViewControls(int slot);
    void ViewControlsChanged(int slot);
    void UpdateViewTexts(int slot);
    std::bitset<256> HiddenChannels() const { return ~ShownChannels; }
    // A zoom or undo of From's time axis is repeated on To.
    void LinkTimeZoom(TFeaturePlotDiagram *From, TFeaturePlotDiagram *To);

    std::unique_ptr<TFeatureFileFollower> FFollower;
    TArranger *Arranger = nullptr;
    TDiagramContainer *MedianContainer = nullptr;
    TDiagramContainer *PeakContainer = nullptr;
    TFeaturePlotDiagram *MedianDiagram = nullptr;
    TFeaturePlotDiagram *PeakDiagram = nullptr;
    QLabel *StatusLabel = nullptr;
    QComboBox *FeatureChoice[2] = {nullptr, nullptr};
    QComboBox *ViewChoice[2] = {nullptr, nullptr};
    QComboBox *AgainstChoice[2] = {nullptr, nullptr};
    QLabel *AgainstLabel[2] = {nullptr, nullptr};
    QLabel *BRangeLabel[2] = {nullptr, nullptr};
    QDoubleSpinBox *BFrom[2] = {nullptr, nullptr};
    QDoubleSpinBox *BTo[2] = {nullptr, nullptr};
    QLabel *BHitsLabel[2] = {nullptr, nullptr};
    QSpinBox *BHits[2] = {nullptr, nullptr};
    QComboBox *QuantityChoice[2] = {nullptr, nullptr};
    QCheckBox *PerChannel[2] = {nullptr, nullptr};
    QLineEdit *ChannelEdit = nullptr;
    TFeatureViewOptions SlotView[2];
    std::unique_ptr<TFeatureFileFollower> FViewFollower[2];
    TFeatureViewDiagram *FViewDiagram[2] = {nullptr, nullptr};
    std::bitset<256> ShownChannels = std::bitset<256>().set();
    QString FilterNote; // why the channel filter was refused
    QTimer Timer;
    QTimer BusyTimer;
    QString CopyNote; // why the last Copy gave nothing
    std::string LegendKey; // the channels the legends show
    bool FLinkingZoom = false;
    bool FRememberedChoice = false; // the features were kept from last time: files may lack them
};

// kelpfeat --features FILE.trf: shows only the "Features" window of that file until it is
// closed. A missing file or one that is no feature file is refused with a message box (exit
// status 1); no file name gives a usage text on standard error (exit status 2).
int RunFeaturePlotProgram(const QString &fileName);
