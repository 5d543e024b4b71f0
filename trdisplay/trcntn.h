#pragma once
// TTRDiagramContainer: the complete waveform view of a transient data file: a transient diagram
// with its toolbar, the fixed-scale slider, header lines above and left of the plot, a popup menu
// with the view commands, the go-to-set and display settings dialogs and copy-as-text of the
// displayed set.
//
// A container may own a client view: a second container in its arranger that shows the region
// marked in this one (the master) by its marker, normally as a spectrum. The master's marker and
// header follow the client; the client follows the master's set and FFT settings. A client dies
// with its master.
//
// Component tree: the container (header legends) > "Arranger" > "TRSubContainer" > the diagram and
// "FixScalePanel"; "ControlPanel" (the toolbar) sits at the top of the container itself.
// GUI thread only.
#include "diagram/arrange.h"
#include "diagram/diacntn.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class TTRBasicFile;
class TTRDiagram;
class TTRDiaControlPanel;
class TTRDiaFixScalePanel;

enum TTRStatus : uint8_t { trsNone = 0, trsMaster = 1, trsClient = 2 };

class TTRDiagramContainer : public TDiagramContainer {
    Q_OBJECT
public:
    explicit TTRDiagramContainer(QWidget *Parent = nullptr);
    ~TTRDiagramContainer() override;

    std::function<void(TTRDiagramContainer *Sender)> OnChange;
    std::function<void(TTRDiagramContainer *Sender)> OnSetChanged;
    std::function<void(TTRDiagramContainer *Sender, bool &Allow)> OnCloseQuery;

    TTRDiaControlPanel *ControlPanel() const { return FControlPanel; }
    TTRDiaFixScalePanel *FixScalePanel() const { return FFixScalePanel; }
    TArranger *Arranger() const { return FArranger; }
    TControlContainer *SubContainer() const { return FSubContainer; }
    TTRDiagram *TRDiagram() const { return FTRDiagram; }
    TTRStatus TRStatus() const { return FTRStatus; }
    TTRDiagramContainer *Partner() const { return FPartner; }
    bool ClientMenuEnabled() const { return FClientMenuEnabled; }

    // The central refresh: panels, header texts, the partner's marker and settings, OnChange.
    void UpdateView(bool Refresh);
    void UpdatePanels();
    void UpdateInfoText();
    // Creates the menu items once; later calls re-caption them.
    void BuildMenu();
    void UpdateMenu() override;

    void CreateClient();
    void ClientMenuClick();
    void SetTRStatus(TTRStatus S);
    void SetClientMenu(bool B);
    void SetNavigation(bool B);
    void SetContainerDisplayType(uint8_t T);
    // Loads a file, keeping the displayed region when there is one; a master passes it on.
    void LoadFile(const std::string &Name);

    void GoToSetCommand();
    void SettingsCommand();
    // The displayed set's text to the clipboard, built off the window's thread with progress and
    // Cancel; a text larger than ClipboardTextLimit goes to a file the user chooses instead. A
    // set that cannot be read whole is reported and nothing is copied.
    void CopyAsText();
    // About how many bytes the text of a set of File takes.
    static int64_t SetTextLength(const TTRBasicFile &File);
    // Larger texts are not put on the clipboard (settable for tests).
    static inline int64_t ClipboardTextLimit = int64_t(32) << 20;
    void RemoveView();
    void SetChangedNotify();
    void ToggleAutoScale();
    void MarkerMoved();

    bool HelpRequested() override;

    // Keyboard work on the marked region (the client's region; a view without a client moves
    // its own): Delta samples later (negative: earlier), or with Resize its end Delta samples
    // later. Ends in the client's UpdateView, as a drag of the marker does.
    void MoveMarkedRegion(int32_t Delta, bool Resize);
    // Shows the marked region in the master with a margin on both sides.
    void ZoomToMarkedRegion();
    // The spectrum's frequency axis up to the Nyquist frequency (half the sample rate) instead
    // of the default quarter; kept across files. A master passes it to its client.
    void SetSpectrumToNyquist(bool B);
    bool SpectrumToNyquist() const { return FSpectrumToNyquist; }
    // Raised when the user switched SetSpectrumToNyquist from the menu or its key.
    std::function<void(TTRDiagramContainer *Sender)> OnSpectrumToNyquistChanged;
    // The file may still grow (the acquisition writes it): Next Set stays available at the last
    // set and reads the file header again first. A master passes it to its client.
    void SetLiveFile(bool B);
    // Reads the file header again and refreshes the views when sets were appended; true then.
    bool RefreshSetCount();
    QAction *ZoomToWindowItem() const { return FZoomToWindowItem; }
    QAction *SpectrumToNyquistItem() const { return FSpectrumToNyquistItem; }

    // Menu items (for tests and the hosting window).
    QAction *ShowToolbarItem() const { return FShowToolbarItem; }
    QAction *AutoScaleItem() const { return FAutoScaleItem; }
    QAction *SampleMarksItem() const { return FSampleMarksItem; }
    QAction *NextSetItem() const { return FNextSetItem; }
    QAction *PreviousSetItem() const { return FPreviousSetItem; }
    QAction *GoToSetItem() const { return FGoToSetItem; }
    QAction *ClientItem() const { return FClientItem; }

    // The texts of the container's messages.
    static constexpr const char *ClientDefinedText = "Client already defined.";
    static constexpr const char *ClientNotDefinedText = "Client not defined.";
    static constexpr const char *MasterNotDefinedText = "Master not defined.";
    static constexpr const char *StatusNotDefinedText = "TR-Status not defined.";
    static constexpr const char *RemoveQuestionText = "Are you sure you want to remove this waveform diagram?";
    static constexpr const char *ClipboardFailedText =
        "Not enough memory to copy data to clipboard. Do you want to store the data as ASCII file?";

protected:
    void ActiveChanged() override;
    void wheelEvent(QWheelEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    // A client passes drag-and-drop between the views of an arranger on to its master.
    void dragEnterEvent(QDragEnterEvent *Event) override;
    void dropEvent(QDropEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    // The toolbar's list takes the focus when the view becomes active, and a list searches its
    // entries by letter: the view's letter keys are taken before it sees them.
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    // The keyboard items: "Zoom to window", "Extend spectrum to Nyquist" (with their keys).
    void BuildKeyboardItems();
    void UpdateKeyboardItems();
    // A master with its client, or a client with its master.
    bool HasMarkedRegion() const;
    // This view or its partner shows a spectrum.
    bool ShowsSpectrum() const;
    void ApplySpectrumToNyquist();
    // The focus frame follows the keyboard focus into and out of this view (not its client's).
    void UpdateFocusFrame(QWidget *Now);

    // The save dialog for the displayed set's text; empty when the user cancelled.
    QString ChooseTextFile();
    void WriteTextFile(const QString &Text);

    TTRDiaControlPanel *FControlPanel = nullptr;
    TTRDiaFixScalePanel *FFixScalePanel = nullptr;
    TArranger *FArranger = nullptr;
    TControlContainer *FSubContainer = nullptr;
    TTRDiagram *FTRDiagram = nullptr;
    TTRStatus FTRStatus = trsNone;
    QPointer<TTRDiagramContainer> FPartner;
    bool FClientMenuEnabled = false;
    int FWheelRest = 0; // eighths of a degree not yet turned into a step

    QAction *FShowToolbarItem = nullptr;
    QAction *FAutoScaleItem = nullptr;
    QAction *FSampleMarksItem = nullptr;
    QAction *FNextSetItem = nullptr;
    QAction *FPreviousSetItem = nullptr;
    QAction *FGoToSetItem = nullptr;
    QAction *FClientSeparator = nullptr;
    QAction *FClientItem = nullptr;
    QAction *FZoomToWindowItem = nullptr;
    QAction *FSpectrumToNyquistItem = nullptr;
    bool FSpectrumToNyquist = false;
};
