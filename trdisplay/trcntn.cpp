/*
 * Shows one transient file in a view that can be paired with a second one: the master's marker
 * selects a stretch of samples, and its client displays that stretch, at first as a linear
 * spectrum. Changes to the diagram are followed by UpdateView, which lays out the panels, rewrites
 * the header and carries settings from master to client, or the client's range back into the
 * master's marker. Partners point at each other through FPartner, and FTRStatus tells the sides
 * apart. Copying a set as text runs on a worker thread with its own reader while a local event
 * loop serves the window.
 */
#include "trdisplay/trcntn.h"

#include "dsp/fftwindow.h"
#include "trdisplay/fmediset.h"
#include "trdisplay/fmtrstng.h"
#include "trdisplay/trctrpan.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trglyphs.h"
#include "trdisplay/trui.h"
#include "trdisplay/wavesound.h"

#include "trfile/tropen.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QSaveFile>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {
// Whether the system can play sound; asked once, since asking opens the devices.
bool HasWaveOutput()
{
    // The answer holds for the life of the process, so a device plugged in later does not bring up
    // the play button.
    static const bool present = WaveOutputDeviceCount() >= 1;
    return present;
}

// A type beyond the table is shown as its bare number, so a value read from elsewhere never
// indexes past the names.
QString WindowName(uint8_t type)
{
    if (type >= WindowFunctionNames.size())
        return QString::number(type);
    const std::string_view name = WindowFunctionNames[type];
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

QString FromUtf8(const std::string &text) { return QString::fromStdString(text); }
} // namespace

// Builds the nested layout first, then the diagram, then the panels that work on it. The callbacks
// lead back into UpdateView, and BuildMenu comes late because its items and hints need the diagram
// and the control panel to exist.
TTRDiagramContainer::TTRDiagramContainer(QWidget *Parent)
    : TDiagramContainer(Parent)
{
    setObjectName("TRDiagramContainer");

    FArranger = new TArranger(this);
    FArranger->setObjectName("Arranger");
    FArranger->SetAlign(alClient);
    FArranger->SetNoOfClients(1);
    FArranger->SetOrder(aoFixCols);
    FArranger->setEnabled(true);

    FSubContainer = new TControlContainer(FArranger);
    FSubContainer->setObjectName("TRSubContainer");
    FSubContainer->SetBorderStyle(bsNone);
    FArranger->AddClient(FSubContainer);

    FTRDiagram = new TTRDiagram(FSubContainer);
    FTRDiagram->setObjectName("TRDiagram");
    FTRDiagram->AutoScale = true;
    FTRDiagram->ZoomEnabled = true;
    FTRDiagram->OnZoom = [this](TDiagram2D *) { UpdateView(false); };
    FTRDiagram->Marker->OnChange = [this](TMarkerBasic *) { MarkerMoved(); };
    // The container's diagram (menus, export), kept inside the sub-container beside the slider.
    SetDiagram(FTRDiagram);
    // SetDiagram comes first and the parent is set again afterwards, so the sub-container ends up
    // as the parent. Qt hides a widget when its parent is set, hence the explicit show below.
    FTRDiagram->setParent(FSubContainer);
    FTRDiagram->SetAlign(alClient);
    FTRDiagram->show();

    FControlPanel = new TTRDiaControlPanel(this);
    FControlPanel->setObjectName("ControlPanel");
    FControlPanel->move(0, -1); // above the header fields on the same edge
    FControlPanel->hide();
    FControlPanel->OnChange = [this] { UpdateView(false); };
    FControlPanel->OnSetChanged = [this] { SetChangedNotify(); };
    FControlPanel->SetPlayVisible(HasWaveOutput());

    FFixScalePanel = new TTRDiaFixScalePanel(FSubContainer);
    FFixScalePanel->setObjectName("FixScalePanel");
    FFixScalePanel->OnChange = [this] { UpdateView(false); };
    FFixScalePanel->hide();

    // Both panels keep working on this one diagram, so what either of them changes is seen by the
    // other at the next UpdateView.
    FControlPanel->SetDiagram(&FTRDiagram->Access());
    FFixScalePanel->SetDiagram(&FTRDiagram->Access());
    HeaderInfo()->SetCaption("");
    HeaderInfo()->show();
    HeaderLeft()->SetCaption("");
    HeaderLeft()->show();

    Activatable = true;
    setFocusPolicy(Qt::StrongFocus);
    OnDelete = [this](TComplexControl *) { RemoveView(); };
    OnCopyText = [this](TComplexControl *) { CopyAsText(); };
    OnProperties = [this](TComplexControl *) { SettingsCommand(); };
    BuildMenu();
    setTabOrder(FControlPanel, FSubContainer);
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, [this](QWidget *, QWidget *Now) { UpdateFocusFrame(Now); });
    // A combo box takes letter keys for its own search; the filter lets W and X reach
    // keyPressEvent while the list has the focus.
    FControlPanel->ModeList()->installEventFilter(this);
}

TTRDiagramContainer::~TTRDiagramContainer()
{
    // The children (the client among them) outlive this part of the object: nothing of theirs
    // may call back into it any more, and the focus leaves them while the container is whole.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    // Without this, a focus change during the deletion of the children would still run
    // UpdateFocusFrame on a half-destroyed container.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        disconnect(app, &QApplication::focusChanged, this, nullptr);
    FTRDiagram->OnZoom = nullptr;
    FTRDiagram->Marker->OnChange = nullptr;
    FControlPanel->OnChange = nullptr;
    FControlPanel->OnSetChanged = nullptr;
    FFixScalePanel->OnChange = nullptr;
    // Both ends of the link are cut here. A client whose master goes first keeps its status but
    // has no partner, which is why the code tests FPartner together with the status.
    if (TTRDiagramContainer *partner = FPartner) {
        partner->FPartner = nullptr;
        // A client that goes first leaves its master without a client.
        if (FTRStatus == trsClient)
            partner->SetTRStatus(trsNone);
    }
}

// Creates the items on the first call and only sets captions on later ones, so it can run again
// after a change of language without doubling the menu. A master passes the call on to its client.
void TTRDiagramContainer::BuildMenu()
{
    if (!FShowToolbarItem) {
        AddUndoZoomItem();
        connect(UndoZoomItem(), &QAction::triggered, this, [this] { UpdateView(false); });
        AddCopyItems();
        QMenu *menu = PopupMenu();
        menu->addSeparator();
        // Items start with an empty text; the captions are set below, outside the guarded block,
        // so that every call renews them.
        FShowToolbarItem = menu->addAction("");
        FShowToolbarItem->setCheckable(true);
        connect(FShowToolbarItem, &QAction::triggered, this, [this] { SetActive(!Active()); });
        FAutoScaleItem = menu->addAction("");
        FAutoScaleItem->setCheckable(true);
        connect(FAutoScaleItem, &QAction::triggered, this, [this] { ToggleAutoScale(); });
        FSampleMarksItem = menu->addAction("");
        FSampleMarksItem->setCheckable(true);
        FSampleMarksItem->setIcon(TRGlyph("resbmpTRSampleMarks"));
        connect(FSampleMarksItem, &QAction::triggered, this, [this] {
            FTRDiagram->SampleMarks = !FTRDiagram->SampleMarks;
            UpdateView(false);
        });
        menu->addSeparator();
        const bool rich = RichColourDisplay();
        FNextSetItem = menu->addAction("");
        FNextSetItem->setIcon(TRGlyph(rich ? "resbmptrNext256" : "bmpglNextSet"));
        connect(FNextSetItem, &QAction::triggered, this, [this] { FControlPanel->NextSetAction(); });
        FPreviousSetItem = menu->addAction("");
        FPreviousSetItem->setIcon(TRGlyph(rich ? "resbmptrPrev256" : "bmpglPrevSet"));
        connect(FPreviousSetItem, &QAction::triggered, this, [this] { FControlPanel->PrevSetAction(); });
        FGoToSetItem = menu->addAction("");
        connect(FGoToSetItem, &QAction::triggered, this, [this] { GoToSetCommand(); });
        AddPropertiesItem();
        FClientSeparator = menu->addSeparator();
        FClientItem = menu->addAction("");
        connect(FClientItem, &QAction::triggered, this, [this] { ClientMenuClick(); });
        AddDeleteItem();
        // Has to come after FNextSetItem exists, because the keyboard items are inserted in front
        // of it.
        BuildKeyboardItems();
    }
    FShowToolbarItem->setText("&Show Toolbar");
    FAutoScaleItem->setText("&Auto Scale");
    FSampleMarksItem->setText("Sample &Marks");
    FNextSetItem->setText("&Next Set");
    FPreviousSetItem->setText("Pre&vious Set");
    FGoToSetItem->setText("&Go to Set...");
    // Setting the unchanged status again renews the caption and visibility of the client item.
    SetTRStatus(FTRStatus);
    FControlPanel->UpdateHints();
    if (FTRStatus == trsMaster && FPartner)
        FPartner->BuildMenu();
}

// Derives visibility, check marks and enabled state from the current diagram and status, so
// commands need not keep the menu up to date themselves.
void TTRDiagramContainer::UpdateMenu()
{
    TDiagramContainer::UpdateMenu();
    if (ZoomItem())
        ZoomItem()->setVisible(FTRStatus != trsClient && ParentArranger() != nullptr);
    const bool ready = FTRDiagram->HasSamples && !FTRDiagram->Suppressed();
    FShowToolbarItem->setVisible(FTRStatus != trsClient);
    FShowToolbarItem->setChecked(Active());
    FAutoScaleItem->setChecked(FTRDiagram->AutoScale);
    FSampleMarksItem->setVisible(FTRDiagram->DisplayType == dtSignal);
    FSampleMarksItem->setChecked(FTRDiagram->SampleMarks);
    const bool navigation = FControlPanel->Navigation();
    for (QAction *item : {FNextSetItem, FPreviousSetItem, FGoToSetItem})
        item->setVisible(navigation);
    FNextSetItem->setEnabled(navigation && ready && FControlPanel->CanGoNext());
    FPreviousSetItem->setEnabled(navigation && ready && FControlPanel->CanGoPrevious());
    FGoToSetItem->setEnabled(navigation && ready);
    if (PropertiesItem())
        PropertiesItem()->setEnabled(ready);
    UpdateKeyboardItems();
}

// The fixed-scale panel needs both an active view and manual scaling. Realign comes last because
// showing or hiding that panel changes the room left for the diagram.
void TTRDiagramContainer::UpdatePanels()
{
    FControlPanel->UpdateButtons();
    FControlPanel->UpdateScroll();
    FControlPanel->setVisible(Active());
    FFixScalePanel->UpdatePosition();
    FFixScalePanel->setVisible(Active() && !FTRDiagram->AutoScale);
    FSubContainer->Realign();
}

// The common end of nearly every change. The panels come first since the header's place depends on
// the control panel's geometry. The client branch writes the master's marker and header, and the
// master branch writes the client's settings; neither calls the partner's UpdateView, so the two
// do not chase each other.
void TTRDiagramContainer::UpdateView(bool Refresh)
{
    UpdatePanels();
    if (!FTRDiagram)
        return;
    // isHidden tells an explicit hide and stays false while only the window is not shown yet, so
    // the header is placed properly before the first show. A panel at y -1 and 30 high has its
    // bottom at 28, which puts the header at 29.
    if (!FControlPanel->isHidden())
        HeaderInfo()->move(HeaderInfo()->x(), FControlPanel->geometry().bottom() + 1);
    Realign();
    UpdateInfoText();
    HeaderLeft()->SetCaption(FTRDiagram->YAxisTitle());
    FTRDiagram->Refresh();

    TTRDiagramContainer *partner = FPartner;
    if (FTRStatus == trsClient && partner) {
        TTRMarker &marker = *partner->FTRDiagram->Marker;
        marker.SetMark(FTRDiagram->SourceSampleCount(), FTRDiagram->DisplayOffset, FTRDiagram->DisplayRange);
        marker.SetLengthLimits(FTRDiagram->MinRange, FTRDiagram->MaxRange);
        partner->UpdateInfoText();
    }
    if (FTRStatus == trsMaster) {
        // The marker stands for a range of samples, so it is offered only while the horizontal
        // axis shows the signal.
        const bool signal = FTRDiagram->DisplayType == dtSignal;
        FTRDiagram->Marker->SetVisible(signal);
        FTRDiagram->Marker->SetEnabled(signal);
        // Settings flow one way, from master to client. The client's panels and header are not
        // renewed here; a caller that needs this calls the client's own UpdateView, as
        // SetChangedNotify does.
        if (partner) {
            TTRDiagram &client = *partner->FTRDiagram;
            client.WindowType = FTRDiagram->WindowType;
            client.SetMinFFTRange(FTRDiagram->MinFFTRange);
            client.TimeOffset = FTRDiagram->TimeOffset;
            // The master may have reached sets of a growing file that the client's reader has
            // not seen yet.
            if (client.SetCount() < FTRDiagram->SetNumber)
                client.RefreshFileHeader();
            client.SelectSet(FTRDiagram->SetNumber);
        }
    }
    // repaint draws at once, while Refresh and update alone may leave the drawing to the event
    // loop.
    if (Refresh)
        repaint();
    if (OnChange)
        OnChange(this);
}

// A master's header also describes its client's frame, as a start relative to the trigger index
// and a length. With an offset of 5000, a trigger index of 2000 and a range of 1000 it reads
// "Frame: 3000+1000". The window name appears only for the two spectrum types, where a window
// applies.
void TTRDiagramContainer::UpdateInfoText()
{
    QString text = FromUtf8(FTRDiagram->HeaderText(FTRDiagram->HeaderFlags));
    TTRDiagramContainer *client = FPartner;
    if (FTRStatus == trsMaster && client && client->FTRDiagram->TRFile) {
        TTRDiagram &c = *client->FTRDiagram;
        // A lying pretrigger may lie anywhere in 32 bits: the difference needs 64.
        const int64_t start = int64_t(c.DisplayOffset) - c.SourceTriggerIndex();
        const int32_t n = c.DisplayRange;
        const QString unit = FTRDiagram->TRFile ? FromUtf8(FTRDiagram->TRFile->DataUnit()) : QStringLiteral("mV");
        if (c.DisplayType == dtLinearSpectrum)
            text += " " + QStringLiteral("Freq. [%1,kHz] (%2) Frame: %3+%4").arg(unit, WindowName(c.WindowType)).arg(start).arg(n);
        else if (c.DisplayType == dtDecibelSpectrum)
            text += " " + QStringLiteral("Freq. [dB,kHz] (%1) Frame: %2+%3").arg(WindowName(c.WindowType)).arg(start).arg(n);
        else
            text += "  " + QStringLiteral("Frame: %1+%2").arg(start).arg(n);
    }
    HeaderInfo()->SetCaption(text.toStdString());
}

// The scale limits are renewed from the current full scale before UpdateView can show the panel: a
// full scale of 10 gives limits of 11 and 0.00001.
void TTRDiagramContainer::ToggleAutoScale()
{
    FTRDiagram->AutoScale = !FTRDiagram->AutoScale;
    FFixScalePanel->SetScaleLimits(FTRDiagram->FullScale * 1.1f, FTRDiagram->FullScale * 0.000001f);
    UpdateView(false);
}

// Carries a dragged marker into the client. The client's UpdateView then writes back the range its
// diagram settled on, so marker and client agree even if SetRange adjusted the request.
void TTRDiagramContainer::MarkerMoved()
{
    TTRDiagramContainer *client = FPartner;
    if (FTRStatus != trsMaster || !client)
        return;
    const TTRMarker &marker = *FTRDiagram->Marker;
    client->FTRDiagram->SetRange(marker.MarkStart, marker.MarkLength);
    // The client's earlier zoom steps belong to the region the marker has just left, so undoing
    // into them would pull the marker away.
    client->FTRDiagram->ClearZoomHistory();
    client->UpdateView(false);
    UpdateInfoText();
}

// Makes the second view, copies the settings that both must share and links the pair. An existing
// partner is reported and left alone, since a container has room for one.
void TTRDiagramContainer::CreateClient()
{
    if (FPartner) {
        TRDisplayUI().ShowError(this, ClientDefinedText);
        return;
    }
    // The arranger is the parent, so the client is deleted with the master's children unless
    // ClientMenuClick takes it out earlier.
    auto *client = new TTRDiagramContainer(FArranger);
    FArranger->AddClient(client);
    client->OnChange = nullptr;
    TTRDiagram &c = *client->FTRDiagram;
    c.LoadTransientFile(FTRDiagram->CurrentFileName());
    // The client starts on the middle half of the display: with offset 0 and range 1000 it gets
    // offset 250 and range 500.
    c.DisplayRange = FTRDiagram->DisplayRange / 2;
    c.DisplayOffset = FTRDiagram->DisplayOffset + FTRDiagram->DisplayRange / 4;
    c.SelectSet(FTRDiagram->SetNumber);

    client->FClientMenuEnabled = FClientMenuEnabled;
    client->SetTRStatus(trsClient);
    client->SetNavigation(false);
    // The client knows its master from here on, while this container becomes a master only after
    // the client is fully set up.
    client->FPartner = this;
    client->SetDeleteVisible(false);
    client->SetBorderStyle(bsNone);
    client->HeaderLeft()->hide();
    client->HeaderTop()->hide();
    client->HeaderInfo()->hide();
    client->SetContainerDisplayType(dtLinearSpectrum);
    client->Activatable = false;
    client->setFocusPolicy(Qt::ClickFocus);
    // The client follows the master for playing, navigation, deletion and activation, so its own
    // controls for these are taken away.
    client->FControlPanel->SetPlayVisible(false);
    c.WindowType = FTRDiagram->WindowType;
    c.SetMinFFTRange(FTRDiagram->MinFFTRange);
    c.SetMaxFrequency(FTRDiagram->MaxFrequency);
    c.TimeOffset = FTRDiagram->TimeOffset;
    c.LiveFile = FTRDiagram->LiveFile;
    // The flag is copied directly rather than through SetSpectrumToNyquist, which would also
    // update the view; the frequency limit is then computed from the client's own file.
    client->FSpectrumToNyquist = FSpectrumToNyquist;
    client->ApplySpectrumToNyquist();
    client->SetActive(Active());

    FPartner = client;
    SetTRStatus(trsMaster);
    FTRDiagram->Marker->SetVisible(true);
    FTRDiagram->Marker->SetEnabled(true);
    // The client goes first so that its range is already in the marker when the master draws
    // itself.
    client->UpdateView(false);
    UpdateView(false);
}

// One menu item serves both directions: it creates a client on a single view and removes it on a
// pair. A request made on the client is handed to the master, which does the removal.
void TTRDiagramContainer::ClientMenuClick()
{
    switch (FTRStatus) {
    case trsNone: CreateClient(); break;
    case trsMaster:
        if (TTRDiagramContainer *client = FPartner) {
            // Both links are cleared before the deferred deletion, so the client's destructor
            // finds no partner and cannot reset the status of a master that may have a new client
            // by then.
            FPartner = nullptr;
            client->FPartner = nullptr;
            client->hide();
            // Deleted from the event loop: the request may come from the client's own menu.
            client->setParent(nullptr);
            client->deleteLater();
            SetTRStatus(trsNone);
            FTRDiagram->Marker->SetVisible(false);
            FTRDiagram->Marker->SetEnabled(false);
            UpdateView(false);
        } else {
            TRDisplayUI().ShowError(this, ClientNotDefinedText);
        }
        break;
    case trsClient:
        if (TTRDiagramContainer *master = FPartner)
            master->ClientMenuClick();
        else
            TRDisplayUI().ShowError(this, MasterNotDefinedText);
        break;
    default: TRDisplayUI().ShowError(this, StatusNotDefinedText); break;
    }
}

// Stores the status even before the menu exists; BuildMenu calls again once there is an item to
// label. Master and client both show the removing caption, as the command works from either side.
void TTRDiagramContainer::SetTRStatus(TTRStatus S)
{
    FTRStatus = S;
    if (!FClientItem)
        return;
    FClientItem->setText(S == trsNone ? "Create TR-client" : "Remove TR-client");
    FClientItem->setVisible(FClientMenuEnabled);
    FClientSeparator->setVisible(FClientMenuEnabled);
}

// The status is set again only to apply the new visibility to the item and its separator.
void TTRDiagramContainer::SetClientMenu(bool B)
{
    FClientMenuEnabled = B;
    SetTRStatus(FTRStatus);
    if (FTRStatus == trsMaster && FPartner)
        FPartner->SetClientMenu(B);
}

// The panel keeps the setting. The items are changed at once here, and UpdateMenu later derives
// them again from the panel together with the state of the file.
void TTRDiagramContainer::SetNavigation(bool B)
{
    FControlPanel->SetNavigation(B);
    for (QAction *item : {FNextSetItem, FPreviousSetItem, FGoToSetItem}) {
        item->setVisible(B);
        item->setEnabled(B);
    }
}

// The same number serves as row of the mode list and as display type, so the two must stay in the
// same order.
void TTRDiagramContainer::SetContainerDisplayType(uint8_t T)
{
    FControlPanel->SetModeIndex(T);
    FTRDiagram->SetDisplayType(T);
}

// Changes the file but keeps the stretch on display. The client loads the same file after the
// master, and its closing UpdateView brings the marker in line with the new sample count.
void TTRDiagramContainer::LoadFile(const std::string &Name)
{
    // Read before loading, which may replace both. A range of 0 means there was no display to
    // keep, and the one set by loading stands.
    const int32_t range = FTRDiagram->DisplayRange;
    const int32_t offset = FTRDiagram->DisplayOffset;
    FTRDiagram->LoadTransientFile(Name);
    if (range > 0)
        FTRDiagram->SetRange(offset, range);
    // The new file's rate gives another Nyquist frequency.
    ApplySpectrumToNyquist();
    UpdateView(false);
    if (FTRStatus == trsMaster && FPartner)
        FPartner->LoadFile(Name);
}

// A client hands the command to its master, because the master's set number decides for both. The
// header is read again first, so that sets added to a growing file can be reached.
void TTRDiagramContainer::GoToSetCommand()
{
    if (FTRStatus == trsClient) {
        if (FPartner)
            FPartner->GoToSetCommand();
        return;
    }
    FTRDiagram->RefreshFileHeader();
    if (ExecuteGoToSet(FTRDiagram->Access())) {
        FTRDiagram->SelectSet(FTRDiagram->SetNumber);
        SetChangedNotify();
    }
}

// Works like GoToSetCommand, but also gives the dialog the client's diagram, or null when there is
// none, so both can be set in one go.
void TTRDiagramContainer::SettingsCommand()
{
    if (FTRStatus == trsClient) {
        if (FPartner)
            FPartner->SettingsCommand();
        return;
    }
    FTRDiagram->RefreshFileHeader();
    TTRDiagramAccess *client = FTRStatus == trsMaster && FPartner ? &FPartner->FTRDiagram->Access() : nullptr;
    if (ExecuteSettings(FTRDiagram->Access(), client, false, this)) {
        FTRDiagram->SelectSet(FTRDiagram->SetNumber);
        SetChangedNotify();
    }
}

// The master's UpdateView selects the new set in the client, and only then is the client redrawn.
// The outside handler comes last and sees both views on the same set.
void TTRDiagramContainer::SetChangedNotify()
{
    UpdateView(true);
    if (FTRStatus == trsMaster && FPartner)
        FPartner->UpdateView(true);
    if (OnSetChanged)
        OnSetChanged(this);
}

namespace {
// The text of one set, "[FILEINFO]" to "[ENDDATA]" as the ASCII export gives it, built on a worker
// with a reader of its own: into memory for the clipboard, or straight into a file when it is too
// large for that. The worker stops at the first failed read; the partial text is then dropped.
class TSetTextJob {
public:
    TSetTextJob(std::unique_ptr<TTRBasicFile> reader, int32_t setNumber)
        : Reader(std::move(reader)), SetNumber(setNumber)
    {
    }

    // Builds the text in Text (Path empty) or writes it to Path. On the worker.
    void Run()
    {
        // Stays null when no path is given; the finished text is then left in Text for the caller.
        std::unique_ptr<QSaveFile> file;
        if (!Path.isEmpty()) {
            // QSaveFile normally writes to a temporary file and puts it in place on commit, so a
            // failed or cancelled run leaves an existing file as it was.
            file = std::make_unique<QSaveFile>(Path);
            // A folder that takes no new file may still hold a file the user may overwrite.
            file->setDirectWriteFallback(true);
            if (!file->open(QIODevice::WriteOnly)) {
                WriteFailed = true;
                return;
            }
        }
        Produce(file.get());
        if (!file)
            return;
        if (Failed() || Cancel) {
            file->cancelWriting();
            return;
        }
        // Produce flushes after each piece, so what follows the last one, at least the "[ENDDATA]"
        // line, is still in Text and has to go out before the commit.
        if (!Flush(*file) || !file->commit())
            WriteFailed = true;
    }

    // Judges by plain members, so it may be asked on the worker, or elsewhere once the worker has
    // been joined.
    bool Failed() const { return !ReadError.empty() || WriteFailed; }

    std::unique_ptr<TTRBasicFile> Reader;
    const int32_t SetNumber;
    // Has to be set before Run starts, as it decides between memory and file.
    QString Path;
    std::string Text;
    std::string ReadError;
    bool WriteFailed = false;
    // The window's thread sets Cancel, and the worker reports through Done and Total. These three
    // are atomic because both threads use them at the same time; the other members are read by the
    // window's thread only after the join.
    std::atomic<bool> Cancel{false};
    std::atomic<int64_t> Done{0};
    std::atomic<int64_t> Total{0};

private:
    // Returns nothing: a stop shows in ReadError, WriteFailed or Cancel, which Run checks before
    // it commits.
    void Produce(QSaveFile *file)
    {
        TStringList fileInfo, setInfo;
        // The set's information must be read before any samples, since it loads the header that
        // the scale, the offset and ReadSamplesOfLoadedSet depend on.
        if (!Reader->FileInfoToStrings(fileInfo) || !Reader->SetInfoToStrings(SetNumber, setInfo)) {
            SetReadError();
            return;
        }
        auto line = [&](std::string_view text) {
            Text.append(text);
            Text.push_back('\n');
        };
        for (const TStringList *list : {&fileInfo, &setInfo})
            for (const std::string &text : *list)
                line(text);
        // SetInfoToStrings has loaded the set's header.
        const float scale = Reader->Scale();
        const float offset = Reader->SampleOffset();
        const int32_t samples = Reader->SamplesPerSet();
        // A negative count from the file becomes a total of 0; the loop below does not run for it
        // either.
        Total = std::max(samples, 0);
        line("[DATA]");
        // At least one element, so the buffer is never empty and the loop's step never 0. For
        // 100000 samples it holds 65536, read as pieces of 65536 and 34464.
        std::vector<int16_t> raw(size_t(std::clamp(samples, 1, PieceSamples)));
        for (int32_t k = 0; k < samples; k += int32_t(raw.size())) {
            // Asked once per piece, so a cancel takes effect after at most one more piece.
            if (Cancel)
                return;
            const int32_t n = std::min(samples - k, int32_t(raw.size()));
            if (!Reader->ReadSamplesOfLoadedSet(SetNumber, k, raw.data(), n)) {
                SetReadError();
                return;
            }
            // The offset is added to the raw value before scaling: a raw 100 with offset 2 and
            // scale 0.5 gives 51.
            for (int32_t i = 0; i < n; ++i)
                line(FormatSampleValue((float(raw[size_t(i)]) + offset) * scale));
            Done = int64_t(k) + n;
            // With a file, Text holds no more than one piece and the opening blocks, whatever the
            // size of the set. For the clipboard it keeps growing to the whole text.
            if (file && !Flush(*file))
                return;
        }
        line("[ENDDATA]");
    }

    // A short write counts as a failure. Text is emptied only after success, so no part goes out
    // twice.
    bool Flush(QSaveFile &file)
    {
        if (file.write(Text.data(), qint64(Text.size())) != qint64(Text.size())) {
            WriteFailed = true;
            return false;
        }
        Text.clear();
        return true;
    }

    // Failed recognises a read error by a non-empty text, so a reader that gives no reason must
    // still leave a message here.
    void SetReadError()
    {
        ReadError = Reader->GetErrorText();
        if (ReadError.empty())
            ReadError = "Set " + std::to_string(SetNumber) + " cannot be read to its end.";
    }

    // Bounds the sample buffer, the memory of a file export and the delay until a cancel is
    // noticed.
    static constexpr int32_t PieceSamples = 65536;
};

// Runs the job on a worker while the window's thread shows its progress and stays responsive.
// False when the user cancelled it.
bool RunWithProgress(QWidget *parent, TSetTextJob &job, const QString &label)
{
    const std::unique_ptr<TTRProgress> progress = TRDisplayUI().ShowProgress(parent, label);
    QEventLoop loop;
    QTimer ticker;
    auto look = [&] {
        progress->SetProgress(job.Done, job.Total);
        if (progress->Cancelled())
            job.Cancel = true;
    };
    // The progress is polled by this timer on the window's thread, so the worker never touches a
    // widget.
    QObject::connect(&ticker, &QTimer::timeout, &loop, look);
    look();
    std::thread worker([&job, &loop] {
        job.Run();
        // Queued, because a short job may end before exec has started: a direct quit would then be
        // lost, whereas the posted call waits until the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    ticker.start(100);
    loop.exec();
    // The worker uses the job and the loop by reference, so both must outlive it. After the join
    // the job's plain members can be read without a lock.
    worker.join();
    ticker.stop();
    // One last look shows the final count and picks up a cancel made since the last tick.
    look();
    return !job.Cancel;
}

// The reader's own message comes first; the file name stands in when it has none.
QString CannotReadText(const TTRBasicFile &file)
{
    const std::string error = file.GetErrorText();
    return QString::fromStdString(error.empty() ? "Could not read " + file.FileName() : error);
}

// A reader of the job's own: the diagram's reader belongs to the window's thread.
std::unique_ptr<TTRBasicFile> JobReader(TTRBasicFile &file)
{
    // Falls back to opening the file by name when the reader offers no sibling. The result may be
    // null, which the caller has to check.
    if (std::unique_ptr<TTRBasicFile> sibling = file.OpenSibling())
        return sibling;
    bool exists = false;
    return OpenTransientFile(file.FileName(), exists);
}
} // namespace

// An estimate made without reading samples, used both to choose the route and to reserve memory.
// 100000 samples give 1,200,000 bytes plus 1024 and the length of the name. The sum is in 64 bits
// because twelve times a large sample count exceeds 32.
int64_t TTRDiagramContainer::SetTextLength(const TTRBasicFile &File)
{
    // Every sample line is a sign, six digits, "e", a signed two-digit exponent and a newline;
    // the blocks around them are a few hundred bytes.
    return 1024 + int64_t(File.FileName().size()) + int64_t(std::max(File.SamplesPerSet(), 0)) * 12;
}

// Short texts are built in memory and copied; texts over the limit are offered as a file and
// written piece by piece. If the clipboard refuses a short text, the finished text is offered as a
// file instead.
void TTRDiagramContainer::CopyAsText()
{
    TTRBasicFile *file = FTRDiagram->TRFile.get();
    if (!file)
        return;
    const int32_t set = FTRDiagram->SetNumber;
    // The progress loop goes on handling events, so this container may be deleted before the job
    // returns. No member may be touched afterwards until this pointer has been tested.
    const QPointer<TTRDiagramContainer> self(this);
    // The text is built through a reader of its own, so the display's reader stays free.
    std::unique_ptr<TTRBasicFile> reader = JobReader(*file);
    if (!reader) {
        TRDisplayUI().ShowError(this, CannotReadText(*file));
        return;
    }
    if (SetTextLength(*file) > ClipboardTextLimit) {
        // Too much for the clipboard: written to a file as it is read, never held whole.
        if (TRDisplayUI().Ask(this, ClipboardFailedText) != QMessageBox::Yes)
            return;
        const QString path = ChooseTextFile();
        if (path.isEmpty())
            return;
        TSetTextJob job(std::move(reader), set);
        job.Path = path;
        // The job runs first and self is tested after it. A cancel ends quietly, without a
        // message.
        if (!RunWithProgress(this, job, QStringLiteral("Writing set %1 to %2...").arg(set).arg(path)) || !self)
            return;
        if (!job.ReadError.empty())
            TRDisplayUI().ShowError(this, FromUtf8(job.ReadError));
        else if (job.WriteFailed)
            TRDisplayUI().ShowError(this, "Could not write " + path);
        return;
    }
    TSetTextJob job(std::move(reader), set);
    // Reserving the estimated size spares the text repeated regrowth and copying while the lines
    // are appended.
    job.Text.reserve(size_t(SetTextLength(*file)));
    if (!RunWithProgress(this, job, QStringLiteral("Copying set %1 as text...").arg(set)) || !self)
        return;
    if (!job.ReadError.empty()) {
        // A set cut short is reported, and nothing of it is copied.
        TRDisplayUI().ShowError(this, FromUtf8(job.ReadError));
        return;
    }
    const QString text = QString::fromStdString(job.Text);
    // Reached only with a complete text, so the fallback below can write it without reading the
    // set again.
    if (TRDisplayUI().SetClipboardText(text))
        return;
    if (TRDisplayUI().Ask(this, ClipboardFailedText) != QMessageBox::Yes)
        return;
    WriteTextFile(text);
}

// Suggests a name beside the transient file, with only the last suffix replaced: "run.5.trc"
// becomes "run.5.txt". Callers take an empty result as a decision not to save.
QString TTRDiagramContainer::ChooseTextFile()
{
    const QFileInfo file(FromUtf8(FTRDiagram->CurrentFileName()));
    QFileDialog dialog(this, QStringLiteral("Save set %1 of %2 as...").arg(FTRDiagram->SetNumber).arg(file.fileName()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDirectory(file.absolutePath());
    dialog.selectFile(file.completeBaseName() + ".txt");
    dialog.setDefaultSuffix("txt");
    dialog.setNameFilters({"Text files (*.txt)", "All files (*)"});
    return TRDisplayUI().ChooseSaveFile(dialog);
}

void TTRDiagramContainer::WriteTextFile(const QString &Text)
{
    const QString path = ChooseTextFile();
    if (path.isEmpty())
        return;
    QFile out(path);
    const QByteArray bytes = Text.toUtf8();
    // The flush belongs to the test: data may still sit in the buffer after write, and a full disk
    // can show only when it is pushed out.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
        TRDisplayUI().ShowError(this, "Could not write " + path);
        return;
    }
}

// The user is asked first, then the owner of the view through OnCloseQuery, which can still
// refuse. Without a handler the removal goes ahead.
void TTRDiagramContainer::RemoveView()
{
    if (TRDisplayUI().Ask(this, RemoveQuestionText) != QMessageBox::Yes)
        return;
    bool allow = true;
    if (OnCloseQuery)
        OnCloseQuery(this, allow);
    if (!allow)
        return;
    hide();
    // Deferred, because the request comes in through the view's own OnDelete callback, whose
    // caller is still running.
    deleteLater();
}

// UpdateView comes first because it shows or hides the control panel, and the focus test below
// relies on the panel being visible by then.
void TTRDiagramContainer::ActiveChanged()
{
    UpdateView(true);
    if (FTRStatus == trsMaster && FPartner)
        FPartner->SetActive(Active());
    if (Active() && testAttribute(Qt::WA_WState_Created) && FControlPanel->isVisible() && FControlPanel->isEnabled())
        FControlPanel->setFocus(Qt::OtherFocusReason);
}

bool TTRDiagramContainer::HelpRequested()
{
    TRDisplayUI().ShowHelp(HelpTopicTRDiagOverview);
    return true;
}

void TTRDiagramContainer::wheelEvent(QWheelEvent *Event)
{
    // One notch is 120 eighths of a degree; finer wheels add up to whole notches.
    FWheelRest += Event->angleDelta().y();
    // Division rounds towards zero and the remainder keeps its sign, so slow turning adds up in
    // both directions: three steps of -50 make one notch of -1 and leave -30.
    const int notches = FWheelRest / 120;
    FWheelRest -= notches * 120;
    if (notches != 0) {
        // A twentieth of the range per notch, but at least one sample, so ranges below 20 still
        // scroll. With a range of 1000, two notches down move the offset from 500 to 600.
        const int32_t step = std::max(1, FTRDiagram->DisplayRange / 20);
        // Turning down (negative delta) moves towards later samples.
        const int64_t offset = int64_t(FTRDiagram->DisplayOffset) - int64_t(notches) * step;
        FTRDiagram->SetOffset(int32_t(std::clamp<int64_t>(offset, 0, INT32_MAX)));
        UpdateView(false);
    }
    Event->accept();
}

void TTRDiagramContainer::changeEvent(QEvent *Event)
{
    TDiagramContainer::changeEvent(Event);
    // New captions: the menu, the toolbar's hints and the client's.
    if (Event->type() == QEvent::LanguageChange && FShowToolbarItem)
        BuildMenu();
}

// A file dragged onto the client is meant for the pair, so the master handles it. Naming the base
// class calls its version directly instead of this override.
void TTRDiagramContainer::dragEnterEvent(QDragEnterEvent *Event)
{
    if (FTRStatus == trsClient && FPartner)
        FPartner->TDiagramContainer::dragEnterEvent(Event);
    else
        TDiagramContainer::dragEnterEvent(Event);
}

// Has to choose the same container as dragEnterEvent, so that the one that judged the drag also
// receives the drop.
void TTRDiagramContainer::dropEvent(QDropEvent *Event)
{
    if (FTRStatus == trsClient && FPartner)
        FPartner->TDiagramContainer::dropEvent(Event);
    else
        TDiagramContainer::dropEvent(Event);
}

// ---- keyboard

void TTRDiagramContainer::BuildKeyboardItems()
{
    // Called once, from the guarded part of BuildMenu; these items keep the captions given here.
    QMenu *menu = PopupMenu();
    FZoomToWindowItem = new QAction("Zoom to &Window", menu);
    FZoomToWindowItem->setObjectName("ZoomToWindowItem");
    // The keys are handled by keyPressEvent, so that a client and its master never compete for
    // one; the menu only shows them.
    FZoomToWindowItem->setShortcut(QKeySequence(Qt::Key_W));
    FZoomToWindowItem->setShortcutContext(Qt::WidgetShortcut);
    connect(FZoomToWindowItem, &QAction::triggered, this, [this] { ZoomToMarkedRegion(); });
    FSpectrumToNyquistItem = new QAction("E&xtend Spectrum to Nyquist", menu);
    FSpectrumToNyquistItem->setObjectName("SpectrumToNyquistItem");
    FSpectrumToNyquistItem->setCheckable(true);
    FSpectrumToNyquistItem->setShortcut(QKeySequence(Qt::Key_X));
    FSpectrumToNyquistItem->setShortcutContext(Qt::WidgetShortcut);
    // Qt emits triggered for a user's choice or a call of trigger, but not for setChecked, so
    // SetSpectrumToNyquist can set the check mark without coming back here.
    connect(FSpectrumToNyquistItem, &QAction::triggered, this, [this](bool checked) {
        // The choice is the master's, which passes it to its client.
        TTRDiagramContainer *owner = FTRStatus == trsClient && FPartner ? FPartner.data() : this;
        owner->SetSpectrumToNyquist(checked);
        if (owner->OnSpectrumToNyquistChanged)
            owner->OnSpectrumToNyquistChanged(owner);
    });
    // With the view items, before the set navigation.
    menu->insertAction(FNextSetItem, FZoomToWindowItem);
    menu->insertAction(FNextSetItem, FSpectrumToNyquistItem);
    menu->insertSeparator(FNextSetItem);
}

void TTRDiagramContainer::UpdateKeyboardItems()
{
    // UpdateMenu may run for a menu whose keyboard items have not been built.
    if (!FZoomToWindowItem)
        return;
    const bool ready = FTRDiagram->HasSamples && !FTRDiagram->Suppressed();
    FZoomToWindowItem->setVisible(HasMarkedRegion());
    FZoomToWindowItem->setEnabled(ready);
    FSpectrumToNyquistItem->setVisible(ShowsSpectrum());
    FSpectrumToNyquistItem->setChecked(FSpectrumToNyquist);
}

// True on either side of a linked pair, since the marked region is the same stretch seen from
// both.
bool TTRDiagramContainer::HasMarkedRegion() const { return FTRStatus != trsNone && FPartner; }

bool TTRDiagramContainer::ShowsSpectrum() const
{
    // In a pair the command is offered even on a master that shows the signal, because it passes
    // the choice on to its client.
    return (FTRStatus != trsNone && FPartner) || FTRDiagram->DisplayType != dtSignal;
}

// The marked region is the client's display range, so a master moves its client and a client moves
// itself. A single view has no region and scrolls its own display instead.
void TTRDiagramContainer::MoveMarkedRegion(int32_t Delta, bool Resize)
{
    TTRDiagramContainer *owner = FTRStatus == trsMaster && FPartner ? FPartner.data() : this;
    TTRDiagram &region = *owner->FTRDiagram;
    if (!region.TRFile || region.DisplayRange <= 0 || Delta == 0)
        return;
    if (Resize) {
        // Only the end moves, and the length never drops below one sample: 10 samples with a Delta
        // of -50 become 1. The sum is in 64 bits so that it cannot overflow before it is clamped.
        const int64_t length = std::clamp<int64_t>(int64_t{region.DisplayRange} + Delta, 1, INT32_MAX);
        region.SetRange(region.DisplayOffset, int32_t(length));
    } else {
        const int64_t offset = std::clamp<int64_t>(int64_t{region.DisplayOffset} + Delta, 0, INT32_MAX);
        region.SetOffset(int32_t(offset));
    }
    region.ClearZoomHistory();
    // When the owner is a client, this also writes the new range into the master's marker.
    owner->UpdateView(false);
}

// The master does the zooming, since its display has to show the region; the client keeps its
// range.
void TTRDiagramContainer::ZoomToMarkedRegion()
{
    if (FTRStatus == trsClient) {
        if (FPartner)
            FPartner->ZoomToMarkedRegion();
        return;
    }
    if (FTRStatus != trsMaster || !FPartner)
        return;
    const TTRDiagram &client = *FPartner->FTRDiagram;
    if (client.DisplayRange <= 0)
        return;
    // A quarter of the region on either side, at least a few samples, so both handles stand
    // clear of the plot's edges.
    const int64_t margin = std::max<int64_t>(client.DisplayRange / 4, 4);
    // A region of 400 samples at offset 1000 has a margin of 100, so the master shows 600 samples
    // from 900. A region of 4 takes the minimum margin and shows 12. Near the start of the set the
    // offset stops at 0 while the range keeps its length.
    const int64_t range = int64_t{client.DisplayRange} + 2 * margin;
    const int64_t offset = int64_t{client.DisplayOffset} - margin;
    FTRDiagram->SetRange(int32_t(std::clamp<int64_t>(offset, 0, INT32_MAX)), int32_t(std::min<int64_t>(range, INT32_MAX)));
    FTRDiagram->ClearZoomHistory();
    UpdateView(false);
}

// The check mark is set here too, as the call may come from outside the menu. The client takes the
// choice before the master's view is updated.
void TTRDiagramContainer::SetSpectrumToNyquist(bool B)
{
    FSpectrumToNyquist = B;
    if (FSpectrumToNyquistItem)
        FSpectrumToNyquistItem->setChecked(B);
    ApplySpectrumToNyquist();
    if (FTRStatus == trsMaster && FPartner)
        FPartner->SetSpectrumToNyquist(B);
    UpdateView(false);
}

// A rate of 1000000 gives a limit of 500000. The lower bound of 1 matters for a rate of 0 or 1,
// where the halved value of 0 would select the default instead.
void TTRDiagramContainer::ApplySpectrumToNyquist()
{
    // 0 is the diagram's default, a quarter of the sample rate.
    FTRDiagram->SetMaxFrequency(FSpectrumToNyquist ? std::max(FTRDiagram->SourceSampleRate() / 2, 1) : 0);
}

// The view is updated only on a real change, but the value is passed on in any case, so a client
// that differs is brought in line.
void TTRDiagramContainer::SetLiveFile(bool B)
{
    if (FTRDiagram->LiveFile != B) {
        FTRDiagram->LiveFile = B;
        UpdateView(false);
    }
    if (FTRStatus == trsMaster && FPartner)
        FPartner->SetLiveFile(B);
}

// Tells whether the number of sets has changed, and updates the view only then. The client reads
// through its own file object, so it has to refresh its header separately.
bool TTRDiagramContainer::RefreshSetCount()
{
    const int32_t before = FTRDiagram->SetCount();
    FTRDiagram->RefreshFileHeader();
    if (FTRDiagram->SetCount() == before)
        return false;
    UpdateView(false);
    if (FTRStatus == trsMaster && FPartner)
        FPartner->RefreshSetCount();
    return true;
}

// Runs in every container on each focus change of the application, so the frame moves from one
// view to another without the views knowing of each other. A null widget, when the focus leaves
// the application, finds no holder and clears the frame.
void TTRDiagramContainer::UpdateFocusFrame(QWidget *Now)
{
    // The innermost view that holds the focus shows the frame; a master's client is its own view.
    const TTRDiagramContainer *holder = nullptr;
    for (QWidget *w = Now; w && !holder; w = w->parentWidget())
        holder = qobject_cast<TTRDiagramContainer *>(w);
    const bool focused = holder == this;
    // Most focus changes do not concern this view, and redrawing the diagram for them would be
    // wasted work.
    if (FTRDiagram->FocusFrame == focused)
        return;
    FTRDiagram->FocusFrame = focused;
    FTRDiagram->update();
}

// Takes only plain W and X from the mode list; other keys, the arrows among them, keep their usual
// meaning there.
bool TTRDiagramContainer::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::KeyPress && Watched == FControlPanel->ModeList()) {
        auto *key = static_cast<QKeyEvent *>(Event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_W || key->key() == Qt::Key_X)) {
            keyPressEvent(key);
            // An accepted key is withheld from the list. One that had no use here, such as W
            // without a marked region, can still go on to it.
            return key->isAccepted();
        }
    }
    return TDiagramContainer::eventFilter(Watched, Event);
}

void TTRDiagramContainer::keyPressEvent(QKeyEvent *Event)
{
    // Drops the keypad flag, which Qt also sets for arrow keys on some platforms and which would
    // spoil the comparisons with NoModifier.
    const Qt::KeyboardModifiers modifiers = Event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = Event->key();
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
        // One sample; with Ctrl a tenth of the range this view displays. Shift moves the end.
        const int32_t step = modifiers & Qt::ControlModifier ? std::max(1, FTRDiagram->DisplayRange / 10) : 1;
        // The step is taken from this view's range even when the client is the one moved: on a
        // master showing 1000 samples, Ctrl+Right shifts the region by 100, and on the client
        // itself by a tenth of the region.
        MoveMarkedRegion(key == Qt::Key_Right ? step : -step, modifiers & Qt::ShiftModifier);
        Event->accept();
        return;
    }
    if (modifiers == Qt::NoModifier && key == Qt::Key_W && HasMarkedRegion()) {
        ZoomToMarkedRegion();
        Event->accept();
        return;
    }
    // Going through the action flips its check mark and notifies the owner exactly as a click in
    // the menu does.
    if (modifiers == Qt::NoModifier && key == Qt::Key_X && ShowsSpectrum() && FSpectrumToNyquistItem) {
        FSpectrumToNyquistItem->trigger();
        Event->accept();
        return;
    }
    TDiagramContainer::keyPressEvent(Event);
}
