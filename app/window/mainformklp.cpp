#include "app/window/mainformklp.h"

#include "app/window/featurechoice.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <sys/stat.h>

#include "app/countformat.h"
#include "app/featurefollower.h"
#include "app/window/aboutbox.h"
#include "app/window/featureplotwindow.h"
#include "app/window/locationwindow.h"
#include "app/window/filenamefield.h"
#include "app/window/floatkeyfilter.h"
#include "app/window/fmwaveform.h"
#include "app/window/helpwindow.h"
#include "app/window/numberedit.h"
#include "app/window/startup.h"
#include "app/window/windowplacement.h"
#include "trdisplay/trcntn.h"
#include "trdisplay/trdiag.h"
#include "trdisplay/trui.h"

namespace {
const QColor StatusColour(128, 0, 128);
// A failed write, which stays in the status line after the run.
const QColor StatusErrorColour(192, 0, 0);

QString FromUtf8(const std::string &text) { return QString::fromStdString(text); }

// The user's number conventions as the GUI knows them; the core formats counts and reads the
// cut-off edits with the same separators, so what is shown and what is typed agree.
TCountFormat CountFormatOf(const QLocale &locale)
{
    if (locale.numberOptions() & QLocale::OmitGroupSeparator)
        return TCountFormat::WithSeparator("");
    return TCountFormat::WithSeparator(locale.groupSeparator().toStdString());
}
} // namespace

TMainFormKLP::TMainFormKLP(std::unique_ptr<TMainFormDialogs> dialogs, bool ConnectReceiver, QWidget *parent)
    : QDialog(parent)
    , DialogsImpl(dialogs ? std::move(dialogs) : std::make_unique<TStandardDialogs>())
{
    setObjectName("MainFormKLP");
    setWindowTitle(FromUtf8(MainCaption(KelpfeatApplicationTitle)));
    BuildControls();
    ConnectHandlers();

    JobCore = std::make_unique<TKelpfeatJob>(this, ConnectReceiver);
    const QLocale locale;
    JobCore->SetDecimalSeparator(locale.decimalPoint().toStdString());
    JobCore->SetCountFormat(CountFormatOf(locale));
    UpdateControls();
    // F1 and the Help buttons of the waveform window's diagrams and dialogs open this window's
    // help browser.
    SetHelpHandler([this](const QString &topic) {
        if (!Help)
            Help = new THelpWindow(this);
        Help->ShowTopic(topic);
    });
}

TMainFormKLP::~TMainFormKLP()
{
    CloseWaveForm();
    SetHelpHandler(nullptr);
    // The core reports the end of a run that is still going to this window, so it goes while
    // the controls still exist.
    JobCore.reset();
}

void TMainFormKLP::BuildControls()
{
    const QString tra = tr("Orvane Transient Data");

    GrpTRAFile = new QGroupBox(tr("Transient Data File:"), this);
    GrpTRAFile->setObjectName("GrpTRAFile");
    TRAFileField = new TFileNameField(GrpTRAFile);
    TRAFileField->setObjectName("LbTRAFileName");
    BtnBrowse = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), tr("&Browse..."), GrpTRAFile);
    BtnBrowse->setObjectName("BtnBrowse");
    auto *traLayout = new QHBoxLayout(GrpTRAFile);
    traLayout->addWidget(TRAFileField, 1);
    traLayout->addWidget(BtnBrowse);

    GrpTRFFile = new QGroupBox(tr("Output Feature File:"), this);
    GrpTRFFile->setObjectName("GrpTRFFile");
    TRFFileField = new TFileNameField(GrpTRFFile);
    TRFFileField->setObjectName("LbTRFFileName");
    auto *trfLayout = new QHBoxLayout(GrpTRFFile);
    trfLayout->addWidget(TRFFileField, 1);

    GroupBox2 = new QGroupBox(tr("Extraction settings:"), this);
    GroupBox2->setObjectName("GroupBox2");
    Label4 = new QLabel(tr("Start sample relative to &trigger sample:"), GroupBox2);
    Label4->setObjectName("Label4");
    EdOffset = new TNumberEdit(GroupBox2);
    EdOffset->setObjectName("EdOffset");
    EdOffset->setRange(TExtractionSettings::MinTriggerOffset, TExtractionSettings::MaxTriggerOffset);
    EdOffset->setValue(0);
    Label4->setBuddy(EdOffset);
    Label5 = new QLabel(tr("No. of samples for extraction &window:"), GroupBox2);
    Label5->setObjectName("Label5");
    EdWindowSamples = new TNumberEdit(GroupBox2);
    EdWindowSamples->setObjectName("EdWindowSamples");
    EdWindowSamples->setRange(TExtractionSettings::MinWindowSamples, TExtractionSettings::MaxWindowSamples);
    EdWindowSamples->setValue(TExtractionSettings::MinWindowSamples);
    Label5->setBuddy(EdWindowSamples);
    for (TNumberEdit *edit : {EdOffset, EdWindowSamples}) {
        edit->setGroupSeparatorShown(false);
        edit->setAlignment(Qt::AlignRight);
    }
    Label6 = new QLabel(tr("No. of samples for &FFT calculation:"), GroupBox2);
    Label6->setObjectName("Label6");
    CobFFTSamples = new QComboBox(GroupBox2);
    CobFFTSamples->setObjectName("CobFFTSamples");
    Label6->setBuddy(CobFFTSamples);
    CheckEnableDisplay = new QCheckBox(tr("Enable display"), GroupBox2);
    CheckEnableDisplay->setObjectName("CheckEnableDisplay");
    ChkShowFeaturePlot = new QCheckBox(tr("Show feature &plot"), GroupBox2);
    ChkShowFeaturePlot->setObjectName("ChkShowFeaturePlot");
    BtnFeatures = new QPushButton(tr("F&eatures..."), GroupBox2);
    BtnFeatures->setObjectName("BtnFeatures");
    BtnLocation = new QPushButton(tr("Show &location..."), GroupBox2);
    BtnLocation->setObjectName("BtnLocation");
    // The FFT list is as wide as the window edit with its arrows; all three share one width.
    const int numberWidth = std::max(EdOffset->sizeHint().width(), EdWindowSamples->sizeHint().width());
    for (QWidget *w : std::initializer_list<QWidget *>{EdOffset, EdWindowSamples, CobFFTSamples})
        w->setFixedWidth(numberWidth);
    auto *settingsLayout = new QGridLayout(GroupBox2);
    settingsLayout->addWidget(Label4, 0, 0);
    settingsLayout->addWidget(EdOffset, 0, 1);
    settingsLayout->addWidget(Label5, 1, 0);
    settingsLayout->addWidget(EdWindowSamples, 1, 1);
    settingsLayout->addWidget(Label6, 2, 0);
    settingsLayout->addWidget(CobFFTSamples, 2, 1);
    settingsLayout->addWidget(CheckEnableDisplay, 3, 0, 1, 2);
    settingsLayout->addWidget(ChkShowFeaturePlot, 4, 0, 1, 2);
    settingsLayout->addWidget(BtnFeatures, 5, 0, 1, 1, Qt::AlignLeft);
    settingsLayout->addWidget(BtnLocation, 6, 0, 1, 2, Qt::AlignLeft);
    settingsLayout->setColumnStretch(0, 1);

    GrpSpecial = new QGroupBox(tr("Special Settings:"), this);
    GrpSpecial->setObjectName("GrpSpecial");
    ChkCutOff = new QCheckBox(tr("Use cut-off limits"), GrpSpecial);
    ChkCutOff->setObjectName("ChkCutOff");
    LbCutOffFix = new QLabel(tr("Cut off magnitude in [µV]:"), GrpSpecial);
    LbCutOffFix->setObjectName("LbCutOffFix");
    EdCutOffFix = new QLineEdit(GrpSpecial);
    EdCutOffFix->setObjectName("EdCutOffFix");
    LbCutOffRatio = new QLabel(tr("Cut off magnitude in percent of maximum:"), GrpSpecial);
    LbCutOffRatio->setObjectName("LbCutOffRatio");
    EdCutOffRatio = new QLineEdit(GrpSpecial);
    EdCutOffRatio->setObjectName("EdCutOffRatio");
    auto *keyFilter = new TFloatKeyFilter(this);
    for (QLineEdit *edit : {EdCutOffFix, EdCutOffRatio}) {
        edit->setFixedWidth(numberWidth);
        edit->setAlignment(Qt::AlignRight);
        edit->installEventFilter(keyFilter);
    }
    LbCutOffFix->setBuddy(EdCutOffFix);
    LbCutOffRatio->setBuddy(EdCutOffRatio);
    auto *specialLayout = new QGridLayout(GrpSpecial);
    specialLayout->addWidget(ChkCutOff, 0, 0, 1, 2);
    specialLayout->addWidget(LbCutOffFix, 1, 0);
    specialLayout->addWidget(EdCutOffFix, 1, 1);
    specialLayout->addWidget(LbCutOffRatio, 2, 0);
    specialLayout->addWidget(EdCutOffRatio, 2, 1);
    specialLayout->setColumnStretch(0, 1);

    PnStatus = new QFrame(this);
    PnStatus->setObjectName("PnStatus");
    PnStatus->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto *statusHeader = new QLabel(tr("Status:"), PnStatus);
    statusHeader->setObjectName("LbStatusHeader");
    QFont bold = statusHeader->font();
    bold.setBold(true);
    statusHeader->setFont(bold);
    StatusLabel = new QLabel(tr(InitialStatusText), PnStatus);
    StatusLabel->setObjectName("LbStatusText");
    QPalette purple = StatusLabel->palette();
    purple.setColor(QPalette::WindowText, StatusColour);
    StatusLabel->setPalette(purple);
    StatusLabel->setWordWrap(true);
    // Two lines whatever the text: a longer status never resizes the fixed window.
    StatusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    StatusLabel->setFixedHeight(StatusLabel->fontMetrics().lineSpacing() * 2 + 2);
    StatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StatusLabel->setTextFormat(Qt::PlainText);
    auto *statusLayout = new QHBoxLayout(PnStatus);
    statusLayout->addWidget(statusHeader, 0, Qt::AlignTop);
    statusLayout->addWidget(StatusLabel, 1);

    BtnHelp = new QPushButton(tr("&Help"), this);
    BtnHelp->setObjectName("BtnHelp");
    BtnInfo = new QPushButton(tr("&About"), this);
    BtnInfo->setObjectName("BtnInfo");
    BtnStart = new QPushButton(tr("&Start"), this);
    BtnStart->setObjectName("BtnStart");
    BtnClose = new QPushButton(tr("E&xit"), this);
    BtnClose->setObjectName("BtnClose");
    // Exit is the default button: Enter closes the window while no other button has the focus
    // (the others become the default only while they are focused). Esc goes through reject().
    BtnClose->setDefault(true);
    // The button keeps one width whether it reads "&Start" or "&Stop".
    BtnStart->setText(tr("&Stop"));
    const int stopWidth = BtnStart->sizeHint().width();
    BtnStart->setText(tr("&Start"));
    BtnStart->setMinimumWidth(std::max(stopWidth, BtnStart->sizeHint().width()));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnHelp);
    buttons->addWidget(BtnInfo);
    buttons->addStretch(1);
    buttons->addWidget(BtnStart);
    buttons->addWidget(BtnClose);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GrpTRAFile);
    layout->addWidget(GrpTRFFile);
    layout->addWidget(GroupBox2);
    layout->addWidget(GrpSpecial);
    layout->addWidget(PnStatus);
    layout->addLayout(buttons);
    // A fixed-size dialog, but its size comes from the layout, so fonts and scaling fit.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    OpenDialog = new QFileDialog(this, tr("Select Transient Data File"));
    OpenDialog->setObjectName("OpenDialog");
    OpenDialog->setNameFilter(tra + " (*.tra)");
    OpenDialog->setDefaultSuffix("tra");
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);

    setTabOrder(BtnBrowse, EdOffset);
    setTabOrder(EdOffset, EdWindowSamples);
    setTabOrder(EdWindowSamples, CobFFTSamples);
    setTabOrder(CobFFTSamples, CheckEnableDisplay);
    setTabOrder(CheckEnableDisplay, ChkShowFeaturePlot);
    setTabOrder(ChkShowFeaturePlot, BtnFeatures);
    setTabOrder(BtnFeatures, BtnLocation);
    setTabOrder(BtnFeatures, ChkCutOff);
    setTabOrder(ChkCutOff, EdCutOffFix);
    setTabOrder(EdCutOffFix, EdCutOffRatio);
    setTabOrder(EdCutOffRatio, BtnHelp);
    setTabOrder(BtnHelp, BtnInfo);
    setTabOrder(BtnInfo, BtnStart);
    setTabOrder(BtnStart, BtnClose);
}

void TMainFormKLP::ConnectHandlers()
{
    connect(BtnBrowse, &QPushButton::clicked, this, &TMainFormKLP::BtnBrowseClick);
    connect(BtnStart, &QPushButton::clicked, this, &TMainFormKLP::BtnStartClick);
    connect(BtnClose, &QPushButton::clicked, this, &TMainFormKLP::BtnCloseClick);
    connect(BtnHelp, &QPushButton::clicked, this, &TMainFormKLP::BtnHelpClick);
    connect(BtnInfo, &QPushButton::clicked, this, &TMainFormKLP::BtnInfoClick);
    connect(EdOffset, &QSpinBox::valueChanged, this, &TMainFormKLP::EdOffsetChange);
    connect(EdWindowSamples, &QSpinBox::valueChanged, this, &TMainFormKLP::EdWindowSamplesChange);
    connect(EdOffset, &QSpinBox::editingFinished, this, &TMainFormKLP::EdOffsetExit);
    connect(EdWindowSamples, &QSpinBox::editingFinished, this, &TMainFormKLP::EdWindowSamplesExit);
    connect(CobFFTSamples, &QComboBox::activated, this, &TMainFormKLP::CobFFTSamplesClick);
    connect(CheckEnableDisplay, &QCheckBox::clicked, this, &TMainFormKLP::CheckEnableDisplayClick);
    connect(ChkShowFeaturePlot, &QCheckBox::clicked, this, &TMainFormKLP::ChkShowFeaturePlotClick);
    connect(ChkCutOff, &QCheckBox::clicked, this, &TMainFormKLP::ChkCutOffClick);
    connect(BtnFeatures, &QPushButton::clicked, this, &TMainFormKLP::BtnFeaturesClick);
    connect(BtnLocation, &QPushButton::clicked, this, &TMainFormKLP::ShowLocation);
    connect(EdCutOffFix, &QLineEdit::editingFinished, this, [this] { EdExit(EdCutOffFix); });
    connect(EdCutOffRatio, &QLineEdit::editingFinished, this, [this] { EdExit(EdCutOffRatio); });
    // F1 without Shift, Ctrl or Alt, wherever the focus is in this window.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &TMainFormKLP::BtnHelpClick);
}

void TMainFormKLP::BtnFeaturesClick()
{
    TfmFeatureChoice dialog(JobCore->Settings().Features, this);
    FeatureChoice = &dialog;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    FeatureChoice = nullptr;
    // The waveform window's header follows the features chosen.
    if (accepted) {
        JobCore->SetFeatureSelection(dialog.Selection());
        UpdateDisplay();
    }
}

QString TMainFormKLP::StatusLineText() const { return StatusLabel->text(); }

TfmWaveForm *TMainFormKLP::WaveFormWindow() const { return WaveForm; }

// ---- observer of the core

void TMainFormKLP::ShowMessage(const std::string &text)
{
    TWindowNotifier(*DialogsImpl, this).ShowMessage(text);
}

void TMainFormKLP::StatusText(const std::string &text, bool IsError)
{
    // Failures stay in the status line after the run, in their own colour, until the next
    // text replaces them.
    QPalette palette = StatusLabel->palette();
    palette.setColor(QPalette::WindowText, IsError ? StatusErrorColour : StatusColour);
    StatusLabel->setPalette(palette);
    StatusLabel->setText(FromUtf8(text));
    StatusLabel->setToolTip(StatusLabel->text());
}

void TMainFormKLP::SetCutOffText(QLineEdit *edit, const std::string &text)
{
    // An edit the user is typing in keeps its text; leaving it rewrites it (EdExit).
    if (edit->hasFocus() && edit->isModified())
        return;
    if (edit->text() != FromUtf8(text))
        edit->setText(FromUtf8(text));
    edit->setModified(false);
}

void TMainFormKLP::UpdateControls()
{
    if (!JobCore)
        return;
    const TKelpfeatJob &job = *JobCore;
    const TExtractionSettings &settings = job.Settings();
    const bool running = job.Running();
    const bool hasFile = job.InputFileName() != NoFileName;
    const bool online = job.Online();

    TRAFileField->SetFileName(FromUtf8(job.InputFileName()));
    TRAFileField->SetStateText(online ? FromUtf8(job.AcquisitionStateText()) : QString());
    TRAFileField->SetHighlighted(online);
    TRFFileField->SetFileName(FromUtf8(job.OutputFileName()));

    BtnStart->setEnabled(hasFile);
    BtnLocation->setEnabled(hasFile);
    if (LocationWindow && hasFile)
        LocationWindow->SetFile(job.InputFileName());
    BtnStart->setText(running ? tr("&Stop") : tr("&Start"));
    CheckEnableDisplay->setEnabled(hasFile && !running);
    if (!hasFile || running) {
        // No file to show, or a run that must not share the file with a display.
        CloseWaveForm();
        if (!hasFile)
            CheckEnableDisplay->setChecked(false);
    }
    // The plot reads the feature file, not the run, so it may be open during a run as well.
    struct stat output {};
    const bool hasOutput = job.OutputFileName() != NoFileName && ::stat(job.OutputFileName().c_str(), &output) == 0;
    ChkShowFeaturePlot->setEnabled(running || hasOutput);
    UpdateFeaturePlot();
    // Another file during a run would point the acquisition notifications at a file the
    // run is not reading, so the file is a setting like the others.
    BtnBrowse->setEnabled(!running);
    for (QWidget *w : std::initializer_list<QWidget *>{EdOffset, EdWindowSamples, CobFFTSamples, BtnInfo, ChkCutOff, BtnClose,
                                                       BtnFeatures})
        w->setEnabled(!running);
    EdCutOffFix->setEnabled(!running && settings.UseCutOffLimits);
    EdCutOffRatio->setEnabled(!running && settings.UseCutOffLimits);

    {
        const QSignalBlocker blockOffset(EdOffset);
        const QSignalBlocker blockWindow(EdWindowSamples);
        if (EdOffset->value() != settings.TriggerOffset)
            EdOffset->setValue(settings.TriggerOffset);
        if (EdWindowSamples->value() != settings.WindowSamples)
            EdWindowSamples->setValue(settings.WindowSamples);
    }
    {
        const QSignalBlocker blockList(CobFFTSamples);
        CobFFTSamples->clear();
        int selected = -1;
        for (const std::int32_t length : TExtractionSettings::FFTLengthChoices(settings.WindowSamples)) {
            if (length == settings.FFTSamples)
                selected = CobFFTSamples->count();
            CobFFTSamples->addItem(QString::number(length), length);
        }
        CobFFTSamples->setCurrentIndex(selected);
    }
    if (WaveForm && settings.FFTSamples > 0) {
        // The FFT length also follows a move of the region on the display: the spectrum is then
        // computed as the run computes it, whichever way the settings were reached.
        for (TTRDiagram *d : {WaveForm->Diagram(), WaveForm->ClientDiagram()})
            if (d && d->MinFFTRange != settings.FFTSamples) {
                d->SetMinFFTRange(settings.FFTSamples);
                d->Changed();
                d->update();
            }
    }
    {
        const QSignalBlocker blockCheck(ChkCutOff);
        ChkCutOff->setChecked(settings.UseCutOffLimits);
    }
    SetCutOffText(EdCutOffFix, job.CutOffLimitmicroVText());
    SetCutOffText(EdCutOffRatio, job.CutOffLimitPercentText());
    UpdateWaveFormLiveState();
    // A setting changed here (cut-off, FFT length) changes what the run would write. A change
    // coming from or going to the display shows it once the display has followed.
    if (!Updating)
        ShowWaveFormFeatures();
}

void TMainFormKLP::CloseWaveformWindow()
{
    CloseWaveForm();
    const QSignalBlocker block(CheckEnableDisplay);
    CheckEnableDisplay->setChecked(false);
}

void TMainFormKLP::RefreshWaveformWindow()
{
    if (!WaveForm)
        return;
    // The acquisition started the file over or goes on writing it: read its header again.
    WaveForm->Container()->LoadFile(JobCore->InputFileName());
    UpdateDisplay();
}

// ---- waveform window

void TMainFormKLP::OpenWaveForm()
{
    if (WaveForm) {
        WaveForm->raise();
        return;
    }
    // A new display knows no region yet: what its diagram first shows is placed from the
    // settings, never taken as a move of the user's.
    ShownRegion = {};
    WaveForm = new TfmWaveForm(this);
    WaveForm->OnClose = [this](TfmWaveForm *Sender) { WaveFormClose(Sender); };
    TTRDiagramContainer &container = *WaveForm->Container();
    TTRDiagram &diagram = *container.TRDiagram();
    diagram.LoadTransientFile(JobCore->InputFileName());
    // Channel, set, index, window offset and window samples.
    diagram.SetHeaderFlags(hiChannel | hiSet | hiIndex | hiOffset | hiSamples);
    diagram.WindowType = 1; // Hamming, the extraction's window
    container.CreateClient();
    if (TTRDiagramContainer *client = WaveForm->Client()) {
        // The region is the run's window: as short as the window-samples edit allows.
        client->TRDiagram()->MinRange = TExtractionSettings::MinWindowSamples;
        client->OnChange = [this](TTRDiagramContainer *Sender) { DisplayWindowChanged(Sender); };
    }
    WaveForm->RestoreSpectrumChoice();
    UpdateWaveFormLiveState();
    UpdateDisplay();
    WaveForm->show();
    // This window, and those that open while the waveform window is open, go below it. The
    // window edits must stay reachable even where the whole window does not fit.
    Placement = new TWaveFormPlacement(WaveForm, WaveForm);
    const int editsBottom = CobFFTSamples->mapTo(this, QPoint(0, CobFFTSamples->height())).y() + (y() - frameGeometry().y());
    Placement->Place(this, editsBottom);
}

void TMainFormKLP::UpdateWaveFormLiveState()
{
    if (WaveForm)
        WaveForm->Container()->SetLiveFile(JobCore->Online());
}

void TMainFormKLP::AcquisitionSetCount(std::int32_t SetCount)
{
    if (!WaveForm || SetCount == WaveForm->Diagram()->SetCount())
        return;
    if (!SetCountTimer) {
        SetCountTimer = new QTimer(this);
        SetCountTimer->setSingleShot(true);
        SetCountTimer->setInterval(250);
        connect(SetCountTimer, &QTimer::timeout, this, [this] {
            if (WaveForm)
                WaveForm->Container()->RefreshSetCount();
        });
    }
    if (!SetCountTimer->isActive())
        SetCountTimer->start();
}

void TMainFormKLP::ChooseStartFile(const QString &path)
{
    ChooseTRAFile(path);
    if (JobCore->InputFileName() != NoFileName && !JobCore->Running())
        StatusText(tr(StartFileStatusText).arg(FromUtf8(JobCore->InputFileName())).toStdString(), false);
}

void TMainFormKLP::CloseWaveForm()
{
    if (!WaveForm)
        return;
    TfmWaveForm *window = WaveForm;
    WaveForm = nullptr;
    ShownRegion = {};
    Placement = nullptr; // goes with the window
    window->OnClose = nullptr;
    window->hide();
    // Deleted from the event loop: the request may come from inside the window's own handlers.
    window->deleteLater();
}

void TMainFormKLP::WaveFormClose(TfmWaveForm *Sender)
{
    if (Sender != WaveForm)
        return;
    CloseWaveformWindow();
}

void TMainFormKLP::UpdateDisplay()
{
    if (!WaveForm)
        return;
    const QVariant length = CobFFTSamples->currentData();
    TTRDiagram &diagram = *WaveForm->Diagram();
    TTRDiagramContainer *client = WaveForm->Client();
    if (length.isValid()) {
        diagram.SetMinFFTRange(length.toInt());
        if (client)
            client->TRDiagram()->SetMinFFTRange(length.toInt());
    }
    if (client)
        PlaceRegion(*client);
}

TMainFormKLP::TShownRegion TMainFormKLP::ShownRegionOf(TTRDiagram &Diagram)
{
    return {Diagram.CurrentFileName(), Diagram.SetNumber,     Diagram.SourceTriggerIndex(),
            Diagram.SourceSampleCount(), Diagram.DisplayOffset, Diagram.DisplayRange};
}

void TMainFormKLP::PlaceRegion(TTRDiagramContainer &Client)
{
    TTRDiagram &diagram = *Client.TRDiagram();
    const TExtractionSettings &settings = JobCore->Settings();
    const std::int64_t start = std::int64_t{diagram.SourceTriggerIndex()} + settings.TriggerOffset;
    const bool was = Updating;
    Updating = true;
    // The diagram keeps the region inside the set; where the settings do not fit it, the header
    // says why the run would stop, and the settings stay as they are.
    diagram.SetRange(static_cast<std::int32_t>(std::clamp<std::int64_t>(start, 0, INT32_MAX)), settings.WindowSamples);
    Client.UpdateView(false);
    Updating = was;
    ShownRegion = ShownRegionOf(diagram);
}

void TMainFormKLP::DisplayWindowChanged(TTRDiagramContainer *Sender)
{
    if (!WaveForm)
        return;
    TTRDiagram &client = *Sender->TRDiagram();
    if (Updating || !client.TRFile || client.SetNumber < 1 || client.DisplayRange <= 0) {
        ShowWaveFormFeatures();
        return;
    }
    const TShownRegion now = ShownRegionOf(client);
    if (!now.SameSet(ShownRegion)) {
        // Another file or set, or the acquisition started the file over: the region kept its
        // place in samples, which is another offset from the new trigger. The settings stay.
        PlaceRegion(*Sender);
        ShowWaveFormFeatures();
        return;
    }
    if (now.Offset == ShownRegion.Offset && now.Range == ShownRegion.Range) {
        ShowWaveFormFeatures();
        return;
    }
    // The user moved or resized the region: its handles, the wheel, a zoom. What changed
    // becomes the setting, clamped to its edit's range; what did not change stays, also where
    // the diagram had to widen the region to its shortest length.
    Updating = true;
    if (now.Offset != ShownRegion.Offset) {
        const auto offset = TExtractionSettings::ClampTriggerOffset(std::int64_t{now.Offset} - now.Trigger);
        if (offset != JobCore->Settings().TriggerOffset)
            JobCore->SetTriggerOffset(offset);
    }
    if (now.Range != ShownRegion.Range) {
        const auto samples = TExtractionSettings::ClampWindowSamples(now.Range);
        if (samples != JobCore->Settings().WindowSamples)
            JobCore->SetWindowSamples(samples);
    }
    Updating = false;
    // Beyond the edits' ranges the region stops where they stop, so that the display, the edits
    // and the header's values show one window.
    const TExtractionSettings &settings = JobCore->Settings();
    if (std::int64_t{now.Trigger} + settings.TriggerOffset != now.Offset || settings.WindowSamples != now.Range)
        PlaceRegion(*Sender);
    else
        ShownRegion = now;
    ShowWaveFormFeatures();
}

void TMainFormKLP::ShowWaveFormFeatures()
{
    if (WaveForm)
        WaveForm->ShowFeatures(JobCore->Settings(), CountFormatOf(QLocale()));
}

void TMainFormKLP::RunFinished()
{
    // A long run ends while the user may be elsewhere: let the desktop draw attention to it.
    QApplication::alert(this);
}

// ---- window events

void TMainFormKLP::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Shown)
        return;
    Shown = true;
    if (const QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Loading the settings may open a message box (a last file that is gone). Opened from
    // inside the show event, its modal loop would run before the window has its size; queued,
    // it comes once the window is shown and laid out.
    QMetaObject::invokeMethod(this, &TMainFormKLP::FormShow, Qt::QueuedConnection);
}

void TMainFormKLP::FormShow()
{
    JobCore->LoadSettings();
    const QString folder = FromUtf8(JobCore->InitialFolder());
    if (!folder.isEmpty())
        OpenDialog->setDirectory(folder);
}

void TMainFormKLP::FormClose()
{
    if (Help)
        Help->close();
    JobCore->SaveSettings();
    CloseWaveformWindow();
    if (FeaturePlotWindow)
        FeaturePlotWindow->close();
}

void TMainFormKLP::closeEvent(QCloseEvent *event)
{
    // The title bar's close button stays usable during a run, but only after the same question
    // as Stop; the run then ends normally when the window goes.
    if (JobCore->Running() && !CloseAccepted) {
        if (!ConfirmStop()) {
            event->ignore();
            return;
        }
        CloseAccepted = true;
        if (JobCore->Running())
            JobCore->Stop();
    }
    QDialog::closeEvent(event);
}

void TMainFormKLP::reject()
{
    // Esc is the Exit button's key, and does nothing while Exit is disabled.
    if (!BtnClose->isEnabled() && !CloseAccepted)
        return;
    QDialog::reject();
}

void TMainFormKLP::done(int result)
{
    FormClose();
    QDialog::done(result);
}

// ---- controls

void TMainFormKLP::BtnBrowseClick()
{
    const std::optional<QString> chosen = DialogsImpl->ChooseFile(*OpenDialog);
    if (!chosen || chosen->isEmpty())
        return;
    ChooseTRAFile(*chosen);
}

void TMainFormKLP::ChooseTRAFile(const QString &path)
{
    const QFileInfo file(path);
    OpenDialog->setDirectory(file.absolutePath());
    OpenDialog->selectFile(file.fileName());
    JobCore->SetInputFile(path.toStdString());
    if (WaveForm && JobCore->InputFileName() != NoFileName)
        WaveForm->Container()->LoadFile(JobCore->InputFileName());
    UpdateDisplay();
}

void TMainFormKLP::BtnStartClick()
{
    if (!JobCore->Running()) {
        JobCore->Start();
        return;
    }
    if (ConfirmStop() && JobCore->Running())
        JobCore->Stop();
}

bool TMainFormKLP::ConfirmStop()
{
    return DialogsImpl->Ask(this, tr(StopQuestion)) == QMessageBox::Yes;
}

void TMainFormKLP::BtnCloseClick() { close(); }

void TMainFormKLP::BtnHelpClick()
{
    if (!Help)
        Help = new THelpWindow(this);
    Help->ShowTopic(QString::fromLatin1(HelpTopicMainWindow));
}

void TMainFormKLP::BtnInfoClick()
{
    auto *about = new TAboutBox(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

void TMainFormKLP::EdOffsetChange(int position)
{
    if (Updating)
        return;
    Updating = true;
    JobCore->SetTriggerOffset(position);
    UpdateDisplay();
    Updating = false;
}

void TMainFormKLP::EdWindowSamplesChange(int position)
{
    if (Updating)
        return;
    Updating = true;
    JobCore->SetWindowSamples(position);
    UpdateDisplay();
    Updating = false;
}

void TMainFormKLP::EdOffsetExit()
{
    // A text that is no number in range never became the setting; show the one in effect.
    EdOffset->ShowPosition();
    JobCore->UpdateControls();
    UpdateDisplay();
}

void TMainFormKLP::EdWindowSamplesExit()
{
    EdWindowSamples->ShowPosition();
    UpdateDisplay();
}

void TMainFormKLP::CobFFTSamplesClick(int index)
{
    const QVariant length = CobFFTSamples->itemData(index);
    if (!length.isValid())
        return;
    JobCore->SetFFTSamples(length.toInt());
    UpdateDisplay();
}

void TMainFormKLP::CheckEnableDisplayClick(bool checked)
{
    if (checked)
        OpenWaveForm();
    else
        CloseWaveForm();
}

void TMainFormKLP::ChkShowFeaturePlotClick(bool checked)
{
    if (!checked) {
        if (FeaturePlotWindow)
            FeaturePlotWindow->close();
        return;
    }
    if (!FeaturePlotWindow) {
        FeaturePlotWindow = new TfmFeaturePlot(JobCore->OutputFileName(), NormalizedTimeBaseOf(JobCore->InputFileName()), this);
        FeaturePlotWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(FeaturePlotWindow, &TfmFeaturePlot::closed, this, [this] {
            const QSignalBlocker block(ChkShowFeaturePlot);
            ChkShowFeaturePlot->setChecked(false);
        });
    }
    FeaturePlotWindow->show();
    FeaturePlotWindow->raise();
}

TfmFeaturePlot *TMainFormKLP::FeaturePlot() const { return FeaturePlotWindow.data(); }

TfmLocation *TMainFormKLP::Location() const { return LocationWindow.data(); }

void TMainFormKLP::ShowLocation()
{
    if (JobCore->InputFileName() == NoFileName)
        return;
    if (!LocationWindow) {
        LocationWindow = new TfmLocation(JobCore->InputFileName(), {}, this);
        LocationWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(LocationWindow, &TfmLocation::openSet, this, &TMainFormKLP::ShowLocatedSet);
    }
    LocationWindow->show();
    LocationWindow->raise();
}

void TMainFormKLP::ShowLocatedSet(int32_t set)
{
    // The display shares the file with nothing but a run: during one it stays closed.
    if (!CheckEnableDisplay->isEnabled()) {
        QApplication::beep();
        return;
    }
    if (!WaveForm) {
        CheckEnableDisplay->setChecked(true);
        OpenWaveForm();
    }
    if (WaveForm) {
        WaveForm->Diagram()->SelectSet(set);
        WaveForm->raise();
    }
}

void TMainFormKLP::UpdateFeaturePlot()
{
    if (!FeaturePlotWindow || JobCore->OutputFileName() == NoFileName)
        return;
    FeaturePlotWindow->SetFile(JobCore->OutputFileName(), NormalizedTimeBaseOf(JobCore->InputFileName()));
}

void TMainFormKLP::ChkCutOffClick(bool checked) { JobCore->SetUseCutOffLimits(checked); }

void TMainFormKLP::EdExit(QLineEdit *edit)
{
    const std::string text = edit->text().toStdString();
    edit->setModified(false);
    const bool ok = edit == EdCutOffFix ? JobCore->SetCutOffLimitmicroVText(text)
                                        : JobCore->SetCutOffLimitPercentText(text);
    if (!ok) {
        // The setting keeps its value and the edit shows it again; say why the text went.
        QApplication::beep();
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())),
                           tr("\"%1\" is not a number; the cut-off keeps %2.").arg(FromUtf8(text), edit->text()), edit);
    }
}
