/*
 * Edits the sample range of a master diagram and an optional client, together with FFT settings
 * common to both. The constructor copies the current values into members, and RefreshFields shows
 * them. Leaving a field parses its text and corrects the members, with offset and range adjusted
 * as a pair to fit the recording. The diagrams are written to in BtnOKClick alone, so Cancel
 * leaves them as they were.
 */
#include "trdisplay/fmtrstng.h"

#include "dsp/fftwindow.h"
#include "trdisplay/editkeyfilter.h"
#include "trdisplay/fmediset.h"
#include "trdisplay/trdiaaccess.h"
#include "trdisplay/trui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// Clipboard is added for each field, so pasted text can hold anything up to maxLength; the exit
// handlers have to cope with it.
QLineEdit *MakeEdit(QWidget *parent, const char *name, int maxLength, unsigned allow)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    TEditKeyFilter::Install(edit, allow | TEditKeyFilter::Clipboard);
    return edit;
}

// The buddy is what gives the & shortcut in the caption a field to move the focus to.
QLabel *MakeLabel(QWidget *parent, const char *name, const char *caption, QWidget *buddy)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setBuddy(buddy);
    return label;
}

// The field as an integer; false for any other text (which is then ignored).
bool FieldInteger(const QLineEdit *edit, int32_t &value)
{
    bool ok = false;
    const qlonglong v = edit->text().trimmed().toLongLong(&ok);
    // Numbers beyond 32 bits are refused here and not pinned to the limits, so the field returns
    // to its former value.
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int32_t(v);
    return true;
}
} // namespace

TfmEditTRSettings::TfmEditTRSettings(TTRDiagramAccess &master, TTRDiagramAccess *client, bool showFFT,
                                     QWidget *owner)
    : QDialog(owner)
    , Master(master)
    , Client(client)
    , HasClient(client != nullptr)
{
    setObjectName("fmEditTRSettings");
    setWindowTitle("TR-Display Settings");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    GrpMaster = new QGroupBox("Master display settings (samples):", this);
    GrpMaster->setObjectName("GrpMaster");
    EdMasterOffset = MakeEdit(GrpMaster, "EdMasterOffset", 7, TEditKeyFilter::Minus);
    EdMasterRange = MakeEdit(GrpMaster, "EdMasterRange", 7, TEditKeyFilter::Digits);
    auto *masterForm = new QFormLayout(GrpMaster);
    masterForm->addRow(MakeLabel(GrpMaster, "LbOffsetMaster", "O&ffset:", EdMasterOffset), EdMasterOffset);
    masterForm->addRow(MakeLabel(GrpMaster, "LbRangeMaster", "&Range:", EdMasterRange), EdMasterRange);

    GrpClient = new QGroupBox("Client display settings (samples):", this);
    GrpClient->setObjectName("GrpClient");
    EdClientOffset = MakeEdit(GrpClient, "EdClientOffset", 7, TEditKeyFilter::Minus);
    EdClientRange = MakeEdit(GrpClient, "EdClientRange", 7, TEditKeyFilter::Digits);
    auto *clientForm = new QFormLayout(GrpClient);
    clientForm->addRow(MakeLabel(GrpClient, "LbOffsetClnt", "Off&set:", EdClientOffset), EdClientOffset);
    clientForm->addRow(MakeLabel(GrpClient, "LbRangeClnt", "Ra&nge:", EdClientRange), EdClientRange);

    GrpFFT = new QGroupBox("FFT-settings:", this);
    GrpFFT->setObjectName("GrpFFT");
    EdMaxFreq = MakeEdit(GrpFFT, "EdMaxFreq", 8, TEditKeyFilter::DecimalSeparator);
    CobFFTRange = new QComboBox(GrpFFT);
    CobFFTRange->setObjectName("CobFFTRange");
    CobWindow = new QComboBox(GrpFFT);
    CobWindow->setObjectName("CobWindow");
    CbWindow = new QCheckBox("Enable window function display", GrpFFT);
    CbWindow->setObjectName("CbWindow");
    CbWindow->hide();
    auto *fftForm = new QFormLayout(GrpFFT);
    fftForm->addRow(MakeLabel(GrpFFT, "LbMaxFreq", "Ma&x. frequency [kHz]:", EdMaxFreq), EdMaxFreq);
    fftForm->addRow(MakeLabel(GrpFFT, "LbMinRange", "&Minimum FFT range:", CobFFTRange), CobFFTRange);
    fftForm->addRow(MakeLabel(GrpFFT, "LbWinFunc", "&Window function:", CobWindow), CobWindow);

    BtnOK = new QPushButton("&OK", this);
    BtnOK->setObjectName("BtnOK");
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton("&Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    BtnHelp = new QPushButton("&Help", this);
    BtnHelp->setObjectName("BtnHelp");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnHelp);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(GrpMaster);
    layout->addWidget(GrpClient);
    layout->addWidget(GrpFFT);
    layout->addLayout(buttons);
    // The dialog keeps to the layout's preferred size, so it shrinks when a group is hidden and
    // the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    for (QLineEdit *edit : {EdMasterOffset, EdMasterRange, EdClientOffset, EdClientRange, EdMaxFreq})
        edit->installEventFilter(this);
    // activated reports choices made by the user. The setCurrentIndex calls in RefreshFields do
    // not emit it and so cannot write back into the members.
    connect(CobFFTRange, &QComboBox::activated, this,
            [this](int index) { FFFTRange = CobFFTRange->itemData(index).toInt(); });
    connect(CobWindow, &QComboBox::activated, this, [this](int index) { FWindowChoice = uint8_t(index); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnHelp, &QPushButton::clicked, this, [] { TRDisplayUI().ShowHelp(HelpTopicTRDiagSettings); });

    // The values the dialog starts from.
    PreTrigger = Master.SourceTriggerIndex();
    FMasterRange = Master.DisplayRange();
    FMasterOffset = Master.DisplayOffset();
    // A stored 0 is shown and later applied as 32.
    FFFTRange = Master.MinFFTRange() == 0 ? 32 : Master.MinFFTRange();
    FMaxFreqHz = Master.MaxFrequency();
    FWindowChoice = Master.WindowType();
    // Finds the first power of two that is not below MinRange, then lists the powers up to
    // MaxRange: limits of 100 and 1000 give 128, 256 and 512. The counter has 64 bits, so doubling
    // past the 32-bit range does not overflow.
    int64_t power = 1;
    while (power < Master.MinRange())
        power *= 2;
    for (; power <= Master.MaxRange(); power *= 2)
        CobFFTRange->addItem(QString::number(power), int(power));
    // The position in the list doubles as the window code, so the entries must stay in the table's
    // order.
    for (int code = 0; code < int(WindowFunctionNames.size()); ++code)
        CobWindow->addItem(QString::fromUtf8(WindowFunctionNames[size_t(code)].data(), qsizetype(WindowFunctionNames[size_t(code)].size())));
    if (HasClient) {
        FClientRange = Client->DisplayRange();
        FClientOffset = Client->DisplayOffset();
    } else {
        GrpClient->hide();
        GrpMaster->setTitle("Display settings:");
    }
    // Hiding the group does not exclude its values: OK still applies them as read from the master.
    if (!showFFT)
        GrpFFT->hide();
    RefreshFields();
}

void TfmEditTRSettings::RefreshFields()
{
    // Offsets are stored from the start of the recording but shown relative to the trigger: with
    // the trigger at 2000, a stored 1500 appears as -500.
    EdMasterOffset->setText(QString::number(int64_t(FMasterOffset) - PreTrigger));
    EdMasterRange->setText(QString::number(FMasterRange));
    EdClientOffset->setText(QString::number(int64_t(FClientOffset) - PreTrigger));
    EdClientRange->setText(QString::number(FClientRange));
    // Eight significant digits, the user's decimal separator and no grouping.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    EdMaxFreq->setText(locale.toString(double(FMaxFreqHz) / 1000.0, 'g', 8));
    // findData gives -1 for a value that is not in the list. The box is then blank, while
    // FFFTRange keeps its value until the user picks another.
    CobFFTRange->setCurrentIndex(CobFFTRange->findData(int(FFFTRange)));
    CobWindow->setCurrentIndex(FWindowChoice);
}

// The typed offset has priority and the range gives way. With 10000 samples, trigger at 2000,
// range 4000 and MinRange 32, typing 7000 gives offset 9000 and cuts the range to 1000. Typing
// 7990 gives 9990 with 10 samples left; the range is raised to 32 and the offset moves back to
// 9968. Offsets before the recording become 0.
void TfmEditTRSettings::OffsetExit(QLineEdit *edit, int32_t &offset, int32_t &range)
{
    int32_t value = 0;
    if (FieldInteger(edit, value)) {
        const int64_t samples = Master.SourceSampleCount();
        int64_t o = std::max<int64_t>(int64_t(value) + PreTrigger, 0);
        int64_t r = range;
        if (o + r > samples)
            r = samples - o;
        r = std::max<int64_t>(r, Master.MinRange());
        if (o + r > samples)
            o = samples - r;
        offset = int32_t(std::clamp<int64_t>(o, INT32_MIN, INT32_MAX));
        range = int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
    }
    RefreshFields();
}

// Here the range has priority and the offset gives way. With 10000 samples, offset 9000 and a
// permitted range of 4000, the offset moves back to 6000. If the recording has just 3000 samples,
// the offset stops at 0 and the range is cut to 3000, which is why the length is tested a second
// time.
void TfmEditTRSettings::RangeExit(QLineEdit *edit, int32_t &offset, int32_t &range)
{
    int32_t value = 0;
    if (FieldInteger(edit, value)) {
        const int64_t samples = Master.SourceSampleCount();
        int64_t r = std::max<int64_t>(std::min<int64_t>(value, Master.MaxRange()), Master.MinRange());
        int64_t o = offset;
        if (o + r > samples)
            o = samples - r;
        o = std::max<int64_t>(o, 0);
        if (o + r > samples)
            r = samples - o;
        offset = int32_t(o);
        range = int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
    }
    RefreshFields();
}

void TfmEditTRSettings::EdMaxFreqExit()
{
    bool ok = false;
    const double kHz = QLocale().toDouble(EdMaxFreq->text().trimmed(), &ok);
    // Below 2e6 kHz the value in Hz stays under 2000000000 and fits into 32 bits, so the
    // conversion cannot overflow. Other text is ignored and the old frequency comes back.
    if (ok && std::isfinite(kHz) && std::fabs(kHz) < 2e6) {
        const int32_t rate = Master.SourceSampleRate();
        int32_t hz = int32_t(std::nearbyint(kHz * 1000.0));
        // The frequency is kept between 1/32 and half of the sample rate. At 100000 samples per
        // second that is 3125 to 50000 Hz, so 60 kHz becomes 50 and 1 kHz becomes 3.125.
        if (hz > rate / 2)
            hz = rate / 2;
        if (hz < rate / 32)
            hz = rate / 32;
        FMaxFreqHz = hz;
    }
    RefreshFields();
}

// Offset and range are handed over together by reference, because checking one can change the
// other.
void TfmEditTRSettings::RunExit(QLineEdit *edit)
{
    if (edit == EdMasterOffset)
        OffsetExit(edit, FMasterOffset, FMasterRange);
    else if (edit == EdMasterRange)
        RangeExit(edit, FMasterOffset, FMasterRange);
    else if (edit == EdClientOffset)
        OffsetExit(edit, FClientOffset, FClientRange);
    else if (edit == EdClientRange)
        RangeExit(edit, FClientOffset, FClientRange);
    else if (edit == EdMaxFreq)
        EdMaxFreqExit();
}

bool TfmEditTRSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *edit = qobject_cast<QLineEdit *>(watched)) {
        if (event->type() == QEvent::FocusIn) {
            PendingExit = edit;
        } else if (event->type() == QEvent::FocusOut && PendingExit == edit) {
            // Cleared first, so that the field's check cannot be run again by BtnOKClick.
            PendingExit = nullptr;
            RunExit(edit);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmEditTRSettings::BtnOKClick()
{
    // The field being left is checked before its value is used.
    BtnOK->setFocus();
    // Runs the check if the focus change above delivered no FocusOut; otherwise nothing is pending
    // any more.
    if (QLineEdit *edit = PendingExit) {
        PendingExit = nullptr;
        RunExit(edit);
    }
    // ChangedAndInvalidate comes last, when the new range and FFT values are in place. The client
    // gets the same window, FFT range and frequency as the master, whatever it had before.
    auto apply = [this](TTRDiagramAccess &diagram, int32_t offset, int32_t range) {
        diagram.SetRange(offset, range);
        diagram.SetWindowType(FWindowChoice);
        diagram.SetMinFFTRange(FFFTRange);
        diagram.SetMaxFrequency(FMaxFreqHz);
        diagram.ChangedAndInvalidate();
    };
    apply(Master, FMasterOffset, FMasterRange);
    if (HasClient)
        apply(*Client, FClientOffset, FClientRange);
    accept();
}

void TfmEditTRSettings::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Placed on showing, when the constructor has already hidden the unused groups and the size is
    // settled.
    PlaceDialog(*this, parentWidget());
}

void TfmEditTRSettings::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        TRDisplayUI().ShowHelp(HelpTopicTRDiagSettings);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Both diagrams are held by reference and must outlive the call. True means that OK was chosen and
// the values have been applied, even if none was changed.
bool ExecuteSettings(TTRDiagramAccess &master, TTRDiagramAccess *client, bool showFFT, QWidget *owner)
{
    TfmEditTRSettings dialog(master, client, showFFT, owner);
    return dialog.exec() == QDialog::Accepted;
}
