/*
 * Builds the modal dialog in which the BMP, JPG and PNG export options are edited, and keeps the
 * edits in a private copy, FOptions. The constructor creates the controls and wires their change
 * signals to one handler, which reads the controls into FOptions and then fills them again from
 * it. FFilling blocks that handler while the code itself sets the controls. The transparent colour
 * takes another path: a click on its swatch changes FOptions directly. ShowOptions runs the whole
 * sequence of SetOptions, exec and, on acceptance, copying the record back.
 */
#include "imgexport/fmoptjpg.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The explanatory texts, shown by a label that renders simple mark-up (bold, line breaks).
const char *const BmpText =
    "<b>Windows Bitmap</b> stores every pixel uncompressed.<br>"
    "Files are large but open everywhere without loss. Fewer colours make smaller files; "
    "<b>True Color</b> keeps the picture exactly.";
const char *const JpgText =
    "<b>JPG</b> compresses with loss and suits photographs.<br>"
    "Thin lines and text of diagrams show artefacts at low quality: use <b>80 or better</b>. "
    "Progressive files build up in passes while they load.";
const char *const PngText =
    "<b>PNG</b> compresses without loss and suits diagrams best.<br>"
    "Higher compression makes smaller files and takes longer; the picture stays the same. "
    "A transparent colour lets the background of the target show through.";

// The labels made here share the object name LbExplanation, so a search by that name has to start
// from one page to tell them apart.
QLabel *MarkupLabel(const char *Text, QWidget *Parent)
{
    auto *l = new QLabel(QString::fromUtf8(Text), Parent);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setObjectName("LbExplanation");
    return l;
}

// Adds the names in table order, so the index of an entry is the very pixel format value that
// FillControls shows and ReadControls stores. Sorting or filtering the list would change the
// meaning of stored values.
QComboBox *ColorList(const char *Name, QWidget *Parent)
{
    auto *c = new QComboBox(Parent);
    c->setObjectName(Name);
    for (const TColorDepth &d : ColorDepthTable)
        c->addItem(QString::fromLatin1(d.Name));
    return c;
}

} // namespace

TfmOptionsImage::TfmOptionsImage(QWidget *Parent) : QDialog(Parent)
{
    setObjectName("fmOptionsImage");
    setWindowTitle("Image Format Options");
    ChooseColor = [this](QColor &Colour) {
        const QColor c = QColorDialog::getColor(Colour, this);
        // Cancelling the colour dialog yields an invalid colour; Colour then keeps its value and
        // the caller sees false.
        if (!c.isValid())
            return false;
        Colour = c;
        return true;
    };
    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");

    // BMP
    auto *bmpPage = new QWidget;
    auto *bmpGroup = new QGroupBox("BMP Image Options:", bmpPage);
    auto *bmpLayout = new QGridLayout(bmpGroup);
    bmpLayout->addWidget(MarkupLabel(BmpText, bmpGroup), 0, 0, 1, 2);
    CobBMPColors = ColorList("CobBMPColors", bmpGroup);
    auto *lbBmpColors = new QLabel("Color &depth:", bmpGroup);
    // The buddy makes Alt+D move the focus to the list. The PNG page uses the same letter, which
    // works because only one page is visible at a time.
    lbBmpColors->setBuddy(CobBMPColors);
    bmpLayout->addWidget(lbBmpColors, 1, 0);
    bmpLayout->addWidget(CobBMPColors, 1, 1);
    // The empty last row takes the spare height, so the controls stay together at the top of the
    // page.
    bmpLayout->setRowStretch(2, 1);
    (new QVBoxLayout(bmpPage))->addWidget(bmpGroup);
    PageControl->addTab(bmpPage, "BMP");

    // JPG
    auto *jpgPage = new QWidget;
    auto *jpgGroup = new QGroupBox("JPG Image Options:", jpgPage);
    auto *jpgLayout = new QGridLayout(jpgGroup);
    jpgLayout->addWidget(MarkupLabel(JpgText, jpgGroup), 0, 0, 1, 3);
    TrackBar = new QSlider(Qt::Horizontal, jpgGroup);
    TrackBar->setObjectName("TrackBar");
    // The slider forces each value it is given into this range, which is what keeps the quality
    // valid when ReadControls takes it over.
    TrackBar->setRange(1, 100);
    TrackBar->setTickInterval(5);
    TrackBar->setTickPosition(QSlider::TicksBelow);
    TrackBar->setPageStep(5);
    auto *lbLower = new QLabel("Lower quality,\nsmaller file", jpgGroup);
    auto *lbBetter = new QLabel("Better quality,\nlarger file", jpgGroup);
    lbBetter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    jpgLayout->addWidget(lbLower, 1, 0);
    jpgLayout->addWidget(TrackBar, 1, 1);
    jpgLayout->addWidget(lbBetter, 1, 2);
    LbQuality = new QLabel(jpgGroup);
    LbQuality->setObjectName("LbQuality");
    jpgLayout->addWidget(LbQuality, 2, 0, 1, 3);
    ChkJpgProgressive = new QCheckBox("Use progressive encoding", jpgGroup);
    ChkJpgProgressive->setObjectName("ChkJpgProgressive");
    ChkJpgGrayScale = new QCheckBox("Save as grayscale", jpgGroup);
    ChkJpgGrayScale->setObjectName("ChkJpgGrayScale");
    jpgLayout->addWidget(ChkJpgProgressive, 3, 0, 1, 3);
    jpgLayout->addWidget(ChkJpgGrayScale, 4, 0, 1, 3);
    jpgLayout->setRowStretch(5, 1);
    (new QVBoxLayout(jpgPage))->addWidget(jpgGroup);
    PageControl->addTab(jpgPage, "JPG");

    // PNG
    auto *pngPage = new QWidget;
    auto *pngGroup = new QGroupBox("PNG Image Options:", pngPage);
    auto *pngLayout = new QGridLayout(pngGroup);
    pngLayout->addWidget(MarkupLabel(PngText, pngGroup), 0, 0, 1, 2);
    CobPngCompression = new QComboBox(pngGroup);
    CobPngCompression->setObjectName("CobPngCompression");
    // The position of an entry is the compression level itself, 0 to 9, so the list must stay
    // complete and in this order.
    CobPngCompression->addItem("0 (no compression)");
    for (int i = 1; i <= 6; ++i)
        CobPngCompression->addItem(QString::number(i));
    CobPngCompression->addItem("7 (default compression)");
    CobPngCompression->addItem("8");
    CobPngCompression->addItem("9 (maximum compression)");
    auto *lbCompression = new QLabel("Compression:", pngGroup);
    lbCompression->setBuddy(CobPngCompression);
    pngLayout->addWidget(lbCompression, 1, 0);
    pngLayout->addWidget(CobPngCompression, 1, 1);
    CobPngColors = ColorList("CobPngColors", pngGroup);
    auto *lbPngColors = new QLabel("Color &depth:", pngGroup);
    lbPngColors->setBuddy(CobPngColors);
    pngLayout->addWidget(lbPngColors, 2, 0);
    pngLayout->addWidget(CobPngColors, 2, 1);
    ChkPngInterlaced = new QCheckBox("Interlaced (default: off)", pngGroup);
    ChkPngInterlaced->setObjectName("ChkPngInterlaced");
    ChkPngTransparency = new QCheckBox("Use background transparency", pngGroup);
    ChkPngTransparency->setObjectName("ChkPngTransparency");
    pngLayout->addWidget(ChkPngInterlaced, 3, 0, 1, 2);
    pngLayout->addWidget(ChkPngTransparency, 4, 0, 1, 2);
    LbPngTransparent = new QLabel("Transparent color:", pngGroup);
    LbPngTransparent->setObjectName("LbPngTransparent");
    PnPngColTransparent = new QLabel(pngGroup);
    PnPngColTransparent->setObjectName("PnPngColTransparent");
    PnPngColTransparent->setFixedSize(48, 20);
    PnPngColTransparent->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Without this the label would not paint its Window palette colour, and that is the colour
    // FillControls sets to show the transparent colour.
    PnPngColTransparent->setAutoFillBackground(true);
    PnPngColTransparent->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the dialog watches the swatch's events in eventFilter.
    PnPngColTransparent->installEventFilter(this);
    pngLayout->addWidget(LbPngTransparent, 5, 0);
    pngLayout->addWidget(PnPngColTransparent, 5, 1, Qt::AlignLeft);
    pngLayout->setRowStretch(6, 1);
    (new QVBoxLayout(pngPage))->addWidget(pngGroup);
    PageControl->addTab(pngPage, "PNG");

    BtnOK = new QPushButton("&OK", this);
    BtnOK->setObjectName("BtnOK");
    BtnOK->setDefault(true);
    BtnCancel = new QPushButton("&Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    connect(BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK);
    buttons->addWidget(BtnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);

    // Any change reads every control back and fills them again.
    const auto changed = [this] {
        // FillControls sets the controls one by one and each real change emits a signal. Without
        // this test the first signal would read controls that are not yet filled and overwrite the
        // new values in FOptions with old ones.
        if (!FFilling) {
            ReadControls();
            // Filling again updates what depends on other controls: the quality text and the
            // visibility of the swatch and its label.
            FillControls();
        }
    };
    // The signals are connected only after the lists have their entries, because adding the first
    // entry already changes the current index.
    for (QComboBox *c : {CobBMPColors, CobPngCompression, CobPngColors})
        connect(c, &QComboBox::currentIndexChanged, this, changed);
    connect(TrackBar, &QSlider::valueChanged, this, changed);
    for (QCheckBox *c : {ChkJpgProgressive, ChkJpgGrayScale, ChkPngInterlaced, ChkPngTransparency})
        connect(c, &QCheckBox::toggled, this, changed);
}

void TfmOptionsImage::SetOptions(const TImageFormatOptions &Options, bool ShowTabs)
{
    FOptions = Options;
    PageControl->tabBar()->setVisible(ShowTabs);
    // The order of the pages has to match the values of imgDefault. With three pages a value of 7
    // ends up as index 2, the PNG page. Switching pages later does not change imgDefault.
    PageControl->setCurrentIndex(std::clamp<int>(Options.imgDefault, 0, PageControl->count() - 1));
    FillControls();
}

// Shows FOptions without correcting it: a value out of range appears clamped in its control, while
// the record keeps the original until a control changes and ReadControls takes over what is shown.
// A bmpPixelFormat of -1, for example, shows entry 0 and stays -1 if the dialog is confirmed
// untouched.
void TfmOptionsImage::FillControls()
{
    FFilling = true;
    const int last = static_cast<int>(ColorDepthTable.size()) - 1;
    CobBMPColors->setCurrentIndex(std::clamp<int>(FOptions.bmpPixelFormat, 0, last));
    TrackBar->setValue(FOptions.jpgCompression);
    // Takes the number from the track bar and not from FOptions, so the text agrees with the
    // slider: a stored 150 reads as 100.
    LbQuality->setText(QStringLiteral("Compression Quality (1..100): %1 (use 80 or better!)").arg(TrackBar->value()));
    ChkJpgProgressive->setChecked(FOptions.jpgProgressive);
    ChkJpgGrayScale->setChecked(FOptions.jpgGrayScale);
    CobPngColors->setCurrentIndex(std::clamp<int>(FOptions.pngPixelFormat, 0, last));
    CobPngCompression->setCurrentIndex(std::clamp<int>(FOptions.pngCompression, 0, CobPngCompression->count() - 1));
    ChkPngInterlaced->setChecked(FOptions.pngInterlaced);
    ChkPngTransparency->setChecked(FOptions.pngTransparency);
    QPalette p = PnPngColTransparent->palette();
    p.setColor(QPalette::Window, QColor(StoredColorToRgb(FOptions.pngTransparentColor)));
    PnPngColTransparent->setPalette(p);
    PnPngColTransparent->setVisible(FOptions.pngTransparency);
    LbPngTransparent->setVisible(FOptions.pngTransparency);
    // A return added above this line would leave the flag set, and the controls would no longer
    // reach FOptions.
    FFilling = false;
}

// Leaves alone the fields that have no control to read: imgDefault, the grey-scale flags of BMP
// and PNG, and the transparent colour. They keep what SetOptions or SwatchClicked put there.
void TfmOptionsImage::ReadControls()
{
    FOptions.bmpPixelFormat = CobBMPColors->currentIndex();
    // The track bar keeps the quality within 1 … 100 once it has shown it.
    FOptions.jpgCompression = TrackBar->value();
    FOptions.jpgProgressive = ChkJpgProgressive->isChecked();
    FOptions.jpgGrayScale = ChkJpgGrayScale->isChecked();
    FOptions.pngPixelFormat = CobPngColors->currentIndex();
    FOptions.pngCompression = CobPngCompression->currentIndex();
    FOptions.pngInterlaced = ChkPngInterlaced->isChecked();
    FOptions.pngTransparency = ChkPngTransparency->isChecked();
}

void TfmOptionsImage::SwatchClicked()
{
    // ChooseColor can be replaced from outside and may be empty; calling an empty std::function
    // would throw.
    if (!FOptions.pngTransparency || !ChooseColor)
        return;
    QColor c(StoredColorToRgb(FOptions.pngTransparentColor));
    if (ChooseColor(c)) {
        FOptions.pngTransparentColor = RgbToStoredColor(c.rgb());
        // No control emits a signal for the new colour, so the swatch has to be repainted from
        // here.
        FillControls();
    }
}

bool TfmOptionsImage::eventFilter(QObject *Watched, QEvent *Event)
{
    // The type is tested before the cast, since only a mouse event may be treated as QMouseEvent.
    // Acting on the release of the left button makes the label behave like a button.
    if (Watched == PnPngColTransparent && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(Event)->button() == Qt::LeftButton) {
        SwatchClicked();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

bool TfmOptionsImage::ShowOptions(QWidget *Parent, TImageFormatOptions &Options, bool ShowTabs)
{
    // The dialog is a local object and is destroyed on return even though it has a parent, so the
    // edited record must be copied out by value below.
    TfmOptionsImage dialog(Parent);
    dialog.SetOptions(Options, ShowTabs);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    Options = dialog.Options();
    return true;
}
