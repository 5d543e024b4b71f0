#pragma once
// TMainFormKLP: the main window. It selects the transient data file, shows the derived feature
// file, holds the extraction settings, starts and stops a run and shows its progress. The logic
// behind the controls is TKelpfeatJob's; this class shows its state and turns the user's actions
// into calls on it. Everything runs on the main thread.
//
// Control names are the form's: tests and style sheets find them with findChild. An edit with
// its up-down is one QSpinBox carrying the edit's name (EdOffset, EdWindowSamples).
#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "app/kelpfeatjob.h"
#include "app/window/dialogs.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class TFileNameField;
class TNumberEdit;
class THelpWindow;
class TfmFeatureChoice;
class TfmFeaturePlot;
class TfmLocation;
class TfmWaveForm;
class TTRDiagram;
class TTRDiagramContainer;

class TMainFormKLP : public QDialog, public TKelpfeatJobObserver {
    Q_OBJECT
public:
    // dialogs: who answers the open dialog, the stop question and error boxes (the real
    // dialogs when none is given). ConnectReceiver: register with the acquisition's message
    // scheduler, if one runs.
    explicit TMainFormKLP(std::unique_ptr<TMainFormDialogs> dialogs = nullptr, bool ConnectReceiver = true,
                          QWidget *parent = nullptr);
    // Ends a run that is still going as Stop would (the feature file is closed normally).
    ~TMainFormKLP() override;

    TKelpfeatJob &Job() { return *JobCore; }
    // The "Features" dialog while BtnFeaturesClick shows it; null otherwise.
    TfmFeatureChoice *FeatureChoiceDialog() const { return FeatureChoice; }
    QString StatusLineText() const;
    THelpWindow *HelpWindow() const { return Help; }
    QFileDialog *OpenFileDialog() const { return OpenDialog; }
    // The "Features" window while "Show feature plot" is checked.
    TfmFeaturePlot *FeaturePlot() const;
    // The "Location" window of the chosen file; null while it is not open.
    TfmLocation *Location() const;
    // Opens it (as "Show location" does).
    void ShowLocation();
    // The "Waveform" window while "Enable display" is checked.
    TfmWaveForm *WaveFormWindow() const;

    static constexpr const char *StopQuestion = "Are you sure you to stop current extraction process?";
    static constexpr const char *InitialStatusText =
        "Click on \"Browse\" to select a transient data file, then on \"Start\"";

    // TKelpfeatJobObserver
    void ShowMessage(const std::string &text) override;
    void StatusText(const std::string &text, bool IsError) override;
    void UpdateControls() override;
    void CloseWaveformWindow() override;
    void RefreshWaveformWindow() override;
    void RunFinished() override;
    void AcquisitionSetCount(std::int32_t SetCount) override;

    // A file named on the command line: chosen as Browse does, and the status line says so.
    void ChooseStartFile(const QString &path);
    static constexpr const char *StartFileStatusText = "Chosen: %1. Click on \"Start\" to extract its features.";

    // Takes a transient data file as Browse does once its dialog returned it: the same checks and
    // messages, and the open dialog starts at the file next time. For a file named at start.
    void ChooseTRAFile(const QString &path);

public slots:
    void BtnBrowseClick();
    void BtnStartClick();
    void BtnCloseClick();
    void BtnHelpClick();
    void BtnInfoClick();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;
    void done(int result) override;

private:
    void BuildControls();
    void ConnectHandlers();
    void EdOffsetChange(int position);
    void EdWindowSamplesChange(int position);
    void EdOffsetExit();
    void EdWindowSamplesExit();
    void CobFFTSamplesClick(int index);
    void CheckEnableDisplayClick(bool checked);
    void ChkShowFeaturePlotClick(bool checked);
    // Points an open "Features" window at the current output file.
    void UpdateFeaturePlot();
    void ChkCutOffClick(bool checked);
    // "Features...": the dialog of the feature set, its bands and threshold.
    void BtnFeaturesClick();
    // A click on a located event: its set in the waveform window (opened for it).
    void ShowLocatedSet(int32_t set);
    void EdExit(QLineEdit *edit);
    void FormShow();
    void FormClose();
    // The waveform window: opened by "Enable display", freed by CloseWaveForm. UpdateDisplay
    // moves its region to the settings (nothing while it is closed); DisplayWindowChanged takes
    // the settings from a region the user moved, and shows what a run would write for the set.
    void OpenWaveForm();
    void CloseWaveForm();
    void UpdateDisplay();
    void DisplayWindowChanged(TTRDiagramContainer *Sender);
    // Puts the client's region where the settings say, relative to the trigger of its set.
    void PlaceRegion(TTRDiagramContainer &Client);
    void WaveFormClose(TfmWaveForm *Sender);
    // The waveform window follows a file the acquisition writes: Next Set past the last set read
    // so far, and the set count in its header.
    void UpdateWaveFormLiveState();
    void ShowWaveFormFeatures();
    // Asks the stop question; true when the user answered Yes.
    bool ConfirmStop();
    void SetCutOffText(QLineEdit *edit, const std::string &text);

    std::unique_ptr<TMainFormDialogs> DialogsImpl;
    std::unique_ptr<TKelpfeatJob> JobCore;

    QGroupBox *GrpTRAFile = nullptr;
    TFileNameField *TRAFileField = nullptr;
    QPushButton *BtnBrowse = nullptr;
    QGroupBox *GrpTRFFile = nullptr;
    TFileNameField *TRFFileField = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label4 = nullptr;
    TNumberEdit *EdOffset = nullptr;
    QLabel *Label5 = nullptr;
    TNumberEdit *EdWindowSamples = nullptr;
    QLabel *Label6 = nullptr;
    QComboBox *CobFFTSamples = nullptr;
    QCheckBox *CheckEnableDisplay = nullptr;
    QCheckBox *ChkShowFeaturePlot = nullptr;
    QPointer<TfmFeaturePlot> FeaturePlotWindow;
    QPointer<TfmWaveForm> WaveForm;
    QGroupBox *GrpSpecial = nullptr;
    QCheckBox *ChkCutOff = nullptr;
    QLabel *LbCutOffFix = nullptr;
    QLineEdit *EdCutOffFix = nullptr;
    QLabel *LbCutOffRatio = nullptr;
    QLineEdit *EdCutOffRatio = nullptr;
    QFrame *PnStatus = nullptr;
    QLabel *StatusLabel = nullptr;
    QPushButton *BtnHelp = nullptr;
    QPushButton *BtnInfo = nullptr;
    QPushButton *BtnFeatures = nullptr;
    QPushButton *BtnLocation = nullptr;
    QPointer<TfmLocation> LocationWindow;
    TfmFeatureChoice *FeatureChoice = nullptr; // while the dialog is open
    QPushButton *BtnStart = nullptr;
    QPushButton *BtnClose = nullptr;
    QFileDialog *OpenDialog = nullptr;
    THelpWindow *Help = nullptr;

    bool Updating = false;  // shared with the waveform window: a change is not sent back
    // The set the waveform window's client showed when its region was last placed or taken
    // over, and that region. Another file, set or pretrigger means the display changed under
    // the region, not the user: only a region moved on the same set becomes the settings.
    struct TShownRegion {
        std::string File;
        std::int32_t Set = 0, Trigger = 0, Samples = 0;
        std::int32_t Offset = 0, Range = 0;
        bool SameSet(const TShownRegion &o) const
        {
            return File == o.File && Set == o.Set && Trigger == o.Trigger && Samples == o.Samples;
        }
    };
    TShownRegion ShownRegion;
    static TShownRegion ShownRegionOf(TTRDiagram &Diagram);
    bool Shown = false;     // FormShow has run
    bool CloseAccepted = false; // the user agreed to end a run by closing the window
    // Running notifications come many times a second: the waveform window reads the header at
    // most once per progress tick.
    QTimer *SetCountTimer = nullptr;
    // Windows of ours that open while the waveform window is open go below it.
    class TWaveFormPlacement *Placement = nullptr;
};
