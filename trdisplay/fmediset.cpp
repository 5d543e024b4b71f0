/*
 * Lets the user pick a set by number or by TR index, working on copies of the values until OK. The
 * constructor builds the widgets, and Prepare must then succeed before the dialog is shown, since
 * it loads the limits and the current position. Leaving a field stores its corrected value and
 * RefreshFields writes the stored values back to the screen. OK finishes a check still pending and
 * then selects the set; ExecuteGoToSet runs these steps in order.
 */
#include "trdisplay/fmediset.h"

#include "trdisplay/editkeyfilter.h"
#include "trdisplay/trdiaaccess.h"
#include "trdisplay/trui.h"
#include "trfile/trbasic.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

// Shared by successive dialogs: Prepare reads it and Finish writes it.
bool TfmEditTRSetNo::GoToSetByTRSet = true;

namespace {
int DecimalDigits(int64_t value) { return int(QString::number(value).size()); }

// The integer in a field; false when it holds none. Values beyond 32 bits are pinned to its ends
// so that the range check that follows corrects them like any other.
bool FieldInteger(const QLineEdit *edit, int32_t &value)
{
    bool ok = false;
    // 3000000000 fits into 64 bits and is clamped to 2147483647 below. Twenty nines do not fit, so
    // the conversion fails and the sign decides which end is used.
    const qlonglong v = edit->text().trimmed().toLongLong(&ok);
    if (!ok) {
        const QString digits = edit->text().trimmed();
        if (digits.isEmpty() || digits.contains(QRegularExpression("[^-0-9]")))
            return false;
        value = digits.startsWith('-') ? INT32_MIN : INT32_MAX;
        return true;
    }
    value = int32_t(std::clamp<qlonglong>(v, INT32_MIN, INT32_MAX));
    return true;
}
} // namespace

QString NotAnIntegerText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value.").arg(text);
}

void PlaceDialog(QDialog &dialog, QWidget *owner)
{
    // The layout must settle first, as the centring needs the final size.
    dialog.adjustSize();
    const QSize size = dialog.frameGeometry().size();
    if (owner && owner->parentWidget()) {
        const QPoint origin = owner->mapToGlobal(QPoint(0, 0));
        QPoint at(origin.x() + (owner->width() - size.width()) / 2,
                  origin.y() + (owner->height() - size.height()) / 2);
        const QWidget *main = owner->window();
        if (main) {
            const QRect frame = main->frameGeometry();
            // The bottom limit is applied last and wins when the dialog is too tall. With a frame
            // from 100 to 500 and a height of 450, y is first raised to at least 104 and then set
            // to 46. The horizontal position is not limited.
            at.setY(std::max(at.y(), frame.top() + 4));
            at.setY(std::min(at.y(), frame.bottom() - 4 - size.height()));
        }
        dialog.move(at);
        return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        dialog.move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }
}

TfmEditTRSetNo::TfmEditTRSetNo(TTRDiagramAccess &diagram, QWidget *owner)
    : QDialog(owner)
    , Diagram(diagram)
{
    setObjectName("fmEditTRSetNo");
    setWindowTitle("Go to Set or Index");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    RadTRSet = new QRadioButton("Go to TR-Set:", this);
    RadTRSet->setObjectName("RadTRSet");
    RadTRSet->setChecked(true);
    EdSetNo = new QLineEdit(this);
    EdSetNo->setObjectName("EdSetNo");
    LbMinMaxSet = new QLabel(this);
    LbMinMaxSet->setObjectName("LbMinMaxSet");
    RadTRIdx = new QRadioButton("Go to TR-&Index:", this);
    RadTRIdx->setObjectName("RadTRIdx");
    EdIndex = new QLineEdit(this);
    EdIndex->setObjectName("EdIndex");
    LbMinMaxIndex = new QLabel(this);
    LbMinMaxIndex->setObjectName("LbMinMaxIndex");
    BtnOK = new QPushButton("&OK", this);
    BtnOK->setObjectName("BtnOK");
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton("&Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    BtnHelp = new QPushButton("&Help", this);
    BtnHelp->setObjectName("BtnHelp");

    auto *grid = new QGridLayout;
    grid->addWidget(RadTRSet, 0, 0);
    grid->addWidget(EdSetNo, 0, 1);
    grid->addWidget(LbMinMaxSet, 1, 1);
    grid->addWidget(RadTRIdx, 2, 0);
    grid->addWidget(EdIndex, 2, 1);
    grid->addWidget(LbMinMaxIndex, 3, 1);
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnHelp);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    // The design's client area of 322 x 151 at 120 dpi, in the screen's pixels at 96 dpi.
    setMinimumSize(258, 121);

    setTabOrder(RadTRSet, EdSetNo);
    setTabOrder(EdSetNo, RadTRIdx);
    setTabOrder(RadTRIdx, EdIndex);
    setTabOrder(EdIndex, BtnOK);
    setTabOrder(BtnOK, BtnCancel);
    setTabOrder(BtnCancel, BtnHelp);

    TEditKeyFilter::Install(EdSetNo, TEditKeyFilter::Digits);
    TEditKeyFilter::Install(EdIndex, TEditKeyFilter::Digits);
    EdSetNo->installEventFilter(this);
    EdIndex->installEventFilter(this);
    // clicked reports the user's choice but not setChecked, which is why Prepare calls
    // RefreshFields itself.
    connect(RadTRSet, &QRadioButton::clicked, this, [this] { RefreshFields(); });
    connect(RadTRIdx, &QRadioButton::clicked, this, [this] { RefreshFields(); });
    connect(BtnOK, &QPushButton::clicked, this, [this] { BtnOKClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnHelp, &QPushButton::clicked, this, [] { TRDisplayUI().ShowHelp(HelpTopicTRDiagGotoSet); });
}

// ReadSetHeader changes which header is current, and TRIndex reads from that one, so each index is
// fetched right after its header. An unreadable header gives 0, or the set count for the upper
// limit.
bool TfmEditTRSetNo::Prepare()
{
    TTRBasicFile *file = Diagram.TRFile();
    if (!file)
        return false;
    FSetNo = Diagram.SetNumber();
    FTRIndex = file->ReadSetHeader(FSetNo) ? file->TRIndex() : 0;
    FMinIndex = file->ReadSetHeader(1) ? file->TRIndex() : 0;
    FSetCount = file->SetCount();
    FMaxIndex = file->ReadSetHeader(FSetCount) ? file->TRIndex() : FSetCount;
    // The length follows the largest value: with 1250 sets the field takes four characters. 9999
    // can still be typed and becomes 1250 when the field is left.
    EdIndex->setMaxLength(std::max(1, DecimalDigits(FMaxIndex)));
    EdSetNo->setMaxLength(std::max(1, DecimalDigits(FSetCount)));
    // The displayed set's header becomes current again.
    file->ReadSetHeader(FSetNo);
    // Both calls are needed: an exclusive group ignores the unchecking of its checked button, so
    // it is checking the other one that moves the choice.
    RadTRSet->setChecked(GoToSetByTRSet);
    RadTRIdx->setChecked(!GoToSetByTRSet);
    RefreshFields();
    return true;
}

void TfmEditTRSetNo::Finish() { GoToSetByTRSet = RadTRSet->isChecked(); }

// Overwrites both fields, so typed text is lost unless its exit handler has stored it before.
void TfmEditTRSetNo::RefreshFields()
{
    LbMinMaxSet->setText(QStringLiteral("Valid input range: 1 to %1").arg(FormatCount(FSetCount)));
    LbMinMaxIndex->setText(
        QStringLiteral("Valid input range: %1 to %2").arg(FormatCount(FMinIndex), FormatCount(FMaxIndex)));
    EdSetNo->setText(QString::number(FSetNo));
    EdSetNo->setEnabled(RadTRSet->isChecked());
    EdIndex->setText(QString::number(FTRIndex));
    EdIndex->setEnabled(RadTRIdx->isChecked());
}

void TfmEditTRSetNo::EdSetNoExit()
{
    int32_t value = 0;
    if (FieldInteger(EdSetNo, value)) {
        FSetNo = std::min(std::max(value, 1), FSetCount);
    } else {
        // The message comes before the refresh because it quotes the typed text, which the refresh
        // replaces with the last valid number.
        TRDisplayUI().ShowError(this, NotAnIntegerText(EdSetNo->text()));
    }
    RefreshFields();
}

void TfmEditTRSetNo::EdIndexExit()
{
    int32_t value = 0;
    if (FieldInteger(EdIndex, value)) {
        // Limits the index to the range between the first and last set's index; whether a set
        // carries it is found out on OK.
        FTRIndex = std::min(std::max(value, FMinIndex), FMaxIndex);
    } else {
        TRDisplayUI().ShowError(this, NotAnIntegerText(EdIndex->text()));
    }
    RefreshFields();
}

void TfmEditTRSetNo::RunPendingExit()
{
    QLineEdit *edit = PendingExit;
    // Cleared before the handler runs: an error box moves the focus, and a second FocusOut must
    // not start the same check again.
    PendingExit = nullptr;
    if (edit == EdSetNo)
        EdSetNoExit();
    else if (edit == EdIndex)
        EdIndexExit();
}

// Gaining the focus arms the check and losing it runs it, so it happens once per visit. The event
// itself is passed on in either case.
bool TfmEditTRSetNo::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == EdSetNo || watched == EdIndex) {
        if (event->type() == QEvent::FocusIn)
            PendingExit = static_cast<QLineEdit *>(watched);
        else if (event->type() == QEvent::FocusOut && PendingExit == watched)
            RunPendingExit();
    }
    return QDialog::eventFilter(watched, event);
}

// Return in a field clicks this default button without leaving the field. Moving the focus away
// first triggers the field's check.
void TfmEditTRSetNo::BtnOKClick()
{
    // The field being left is checked before its value is used.
    BtnOK->setFocus();
    // Covers the case where no FocusOut arrived, for instance in an inactive window. After a
    // normal focus change nothing is pending and this does nothing.
    RunPendingExit();
    if (RadTRSet->isChecked()) {
        Diagram.SelectSet(FSetNo);
        accept();
        return;
    }
    TTRBasicFile *file = Diagram.TRFile();
    int32_t found = 0;
    if (file && file->FindSetByTRIndex(FTRIndex, found)) {
        Diagram.SelectSet(found);
        accept();
        return;
    }
    // An index within the limits may still belong to no set. The dialog then stays open with the
    // diagram unchanged.
    TRDisplayUI().ShowInformation(this, QStringLiteral("TR-Index %1 not found.").arg(FormatCount(FTRIndex)));
    EdIndex->setFocus();
    // Armed by hand, so the next OK checks the field even if no FocusIn is delivered.
    PendingExit = EdIndex;
}

void TfmEditTRSetNo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    PlaceDialog(*this, parentWidget());
    // A disabled field cannot take the focus, so the one that belongs to the checked radio button
    // gets it.
    if (EdSetNo->isEnabled())
        EdSetNo->setFocus();
    else
        EdIndex->setFocus();
}

void TfmEditTRSetNo::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        TRDisplayUI().ShowHelp(HelpTopicTRDiagGotoSet);
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ExecuteGoToSet(TTRDiagramAccess &diagram)
{
    TfmEditTRSetNo dialog(diagram);
    if (!dialog.Prepare())
        return false;
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Runs after Cancel as well, so the radio choice is remembered either way.
    dialog.Finish();
    return ok;
}
