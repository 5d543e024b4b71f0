/*
 * Provides two groups of export settings and the key filter for their number fields.
 * TGrpExportBitmap works on the caller's settings through a reference, so its edits are in that
 * record at once. A change of number, unit or format is first stored there; then Refresh clamps
 * the record and rewrites the controls from it, with FFilling holding back the handlers meanwhile.
 * TGrpInclude works differently: it keeps a bit mask of its own, which goes in through SetFlags
 * and has to be fetched with Flags.
 */
#include "imgexport/grpexpbmp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cmath>

// The order of the tests matters: copy and paste must be recognised before keys with modifiers are
// refused, and keys without printable text must pass before the text is judged. With a German
// locale and AllowDecimal a comma passes and a full stop does not; a minus sign is refused in both
// modes.
bool TNumberKeyFilter::Accepts(const QKeyEvent &Event, bool AllowDecimal, const QLocale &Locale)
{
    if (Event.key() == Qt::Key_Backspace)
        return true;
    if (Event.matches(QKeySequence::Copy) || Event.matches(QKeySequence::Paste))
        return true;
    const QString text = Event.text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return true; // types nothing
    if (Event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // Compares with the plain characters 0 to 9, because QChar::isDigit would also let digits of
    // other scripts through.
    if (text.size() == 1 && text.at(0) >= u'0' && text.at(0) <= u'9')
        return true;
    return AllowDecimal && text == Locale.decimalPoint();
}

// Checks key presses only. Pasted text enters the edit unfiltered and is judged when ReadNumber
// converts it.
bool TNumberKeyFilter::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() == QEvent::KeyPress &&
        !Accepts(*static_cast<QKeyEvent *>(Event), FAllowDecimal, QLocale())) {
        QApplication::beep();
        // Returning true ends the event here, so the edit does not see the key.
        return true;
    }
    return QObject::eventFilter(Watched, Event);
}

namespace {
// The filter is a child of the edit and is deleted with it. A caller that asks for it through
// Filter can switch the decimal separator later, but must not use the pointer once the edit is
// gone.
QLineEdit *NumberEdit(const char *Name, bool Decimal, QWidget *Parent, TNumberKeyFilter **Filter = nullptr)
{
    auto *e = new QLineEdit(Parent);
    e->setObjectName(Name);
    auto *f = new TNumberKeyFilter(Decimal, e);
    e->installEventFilter(f);
    if (Filter)
        *Filter = f;
    return e;
}
} // namespace

// Settings is kept by reference and must outlive the group. The constructor leaves the number
// edits empty; they show the settings only after the first Refresh.
TGrpExportBitmap::TGrpExportBitmap(TBitmapExportSettings &Settings, QWidget *Parent)
    : QGroupBox("Bitmap settings:", Parent), FSettings(Settings)
{
    setObjectName("GrpExportBitmap");
    auto *grid = new QGridLayout(this);
    CobUnits = new QComboBox(this);
    CobUnits->setObjectName("CobUnits");
    CobUnits->addItems({"Dimensions in pixels", "Dimensions in mm"});
    grid->addWidget(CobUnits, 0, 0, 1, 4);

    EdWidth = NumberEdit("EdWidth", false, this, &FWidthFilter);
    EdHeight = NumberEdit("EdHeight", false, this, &FHeightFilter);
    auto *lbWidth = new QLabel("&Width:", this);
    lbWidth->setBuddy(EdWidth);
    auto *lbHeight = new QLabel("x    He&ight:", this);
    lbHeight->setBuddy(EdHeight);
    grid->addWidget(lbWidth, 1, 0);
    grid->addWidget(EdWidth, 1, 1);
    grid->addWidget(lbHeight, 1, 2);
    grid->addWidget(EdHeight, 1, 3);
    LbEquivalents = new QLabel(this);
    LbEquivalents->setObjectName("LbEquivalents");
    grid->addWidget(LbEquivalents, 2, 0, 1, 4);
    LbBitmapSize = new QLabel(this);
    LbBitmapSize->setObjectName("LbBitmapSize");
    grid->addWidget(LbBitmapSize, 3, 0, 1, 4);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 4, 0, 1, 4);
    LbScreenRes = new QLabel("Screen resolution unknown.", this);
    LbScreenRes->setObjectName("LbScreenRes");
    grid->addWidget(LbScreenRes, 5, 0, 1, 4);
    EdResolution = NumberEdit("EdResolution", false, this);
    auto *lbResolution = new QLabel("Image resolution (&dpi):", this);
    lbResolution->setBuddy(EdResolution);
    grid->addWidget(lbResolution, 6, 0, 1, 3);
    grid->addWidget(EdResolution, 6, 3);
    EdFontScale = NumberEdit("EdFontScale", true, this);
    auto *lbFontScale = new QLabel("Fo&nt scale factor:", this);
    lbFontScale->setBuddy(EdFontScale);
    grid->addWidget(lbFontScale, 7, 0, 1, 3);
    grid->addWidget(EdFontScale, 7, 3);
    CobFormat = new QComboBox(this);
    CobFormat->setObjectName("CobFormat");
    // The position in this list is stored as imgDefault, so Bmp, Jpg and Png must stay 0, 1 and 2.
    CobFormat->addItems({"Bmp", "Jpg", "Png"});
    auto *lbFormat = new QLabel("Ima&ge format:", this);
    lbFormat->setBuddy(CobFormat);
    grid->addWidget(lbFormat, 8, 0, 1, 2);
    grid->addWidget(CobFormat, 8, 2, 1, 2);
    BtnOptions = new QPushButton("&Options...", this);
    BtnOptions->setObjectName("BtnOptions");
    grid->addWidget(BtnOptions, 9, 2, 1, 2);

    // editingFinished comes on Enter or when the focus leaves, not on each key. Otherwise the 1 of
    // a resolution of 150 would be clamped to 10 while the user is still typing.
    for (QLineEdit *e : {EdWidth, EdHeight, EdResolution, EdFontScale})
        connect(e, &QLineEdit::editingFinished, this, [this] {
            if (!FFilling)
                ReadEdits();
        });
    connect(CobUnits, &QComboBox::currentIndexChanged, this, [this](int I) {
        if (FFilling || I < 0)
            return;
        ReadEdits();
        // The size stays the same picture: the pixel size in the other unit.
        const TExportGeometry g = Geometry();
        TBitmapExportSize &s = FSettings.Size;
        if (I == 1 && s.DimUnits == 0) {
            // 600 pixels at 96 dpi become 600 * 25.4 / 96 = 158.75 mm.
            s.Width = static_cast<float>(s.Width * 25.4 / s.Resolution);
            s.Height = static_cast<float>(s.Height * 25.4 / s.Resolution);
        } else if (I == 0 && s.DimUnits == 1 && g.Valid) {
            // Uses the rounded pixel counts that Geometry computed while the unit was still
            // millimetres. If the geometry is invalid, the numbers stay and only the unit changes.
            s.Width = static_cast<float>(g.Width);
            s.Height = static_cast<float>(g.Height);
        }
        // Set after the conversion, because the branches above test the old unit.
        s.DimUnits = static_cast<uint8_t>(I);
        Refresh();
    });
    connect(CobFormat, &QComboBox::currentIndexChanged, this, [this](int I) {
        if (FFilling || I < 0)
            return;
        FSettings.Options.imgDefault = static_cast<uint8_t>(I);
        Refresh();
    });
    // The button only passes its click on as a signal. Whoever changes the options in response has
    // to call Refresh to make the group show them.
    connect(BtnOptions, &QPushButton::clicked, this, &TGrpExportBitmap::OptionsClicked);
}

TExportGeometry TGrpExportBitmap::Geometry() const
{
    return ComputeExportGeometry(FSettings.Size);
}

bool TGrpExportBitmap::ReadNumber(QLineEdit *Edit, double &Value) const
{
    bool ok = false;
    const double v = Locale.toDouble(Edit->text().trimmed(), &ok);
    // Text such as "inf" can convert successfully without being finite. Value then keeps what the
    // caller put in, although the result is true.
    if (ok && std::isfinite(v))
        Value = v;
    return ok;
}

void TGrpExportBitmap::ReadEdits()
{
    TBitmapExportSize &s = FSettings.Size;
    // v starts with the current value, so a field is stored unchanged if ReadNumber reports
    // success without writing v.
    double v = s.Width;
    if (ReadNumber(EdWidth, v))
        s.Width = static_cast<float>(v);
    v = s.Height;
    if (ReadNumber(EdHeight, v))
        s.Height = static_cast<float>(v);
    v = s.Resolution;
    // Limits the number before the cast, since converting a double outside the range of int32_t is
    // undefined. Refresh then narrows it to the permitted resolutions.
    if (ReadNumber(EdResolution, v))
        s.Resolution = static_cast<int32_t>(std::clamp(v, -1e6, 1e6));
    v = s.FontScale;
    if (ReadNumber(EdFontScale, v))
        s.FontScale = static_cast<float>(std::clamp(v, -1e6, 1e6));
    // Runs even if no text could be converted, so unusable text is replaced by the stored value.
    Refresh();
}

void TGrpExportBitmap::Refresh()
{
    FFilling = true;
    TBitmapExportSize &s = FSettings.Size;
    // Clamping and the new colour depth come first, because the geometry and the texts below are
    // computed from them.
    ClampExportSize(s);
    s.PixelFormat = ImagePixelFormatIndex(FSettings.Options, FSettings.Options.imgDefault);
    // These texts are read back and edited under the key filter, so they are written without
    // thousands separators.
    QLocale plain = Locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    CobUnits->setCurrentIndex(s.DimUnits);
    const bool mm = s.DimUnits == 1;
    // Millimetre sizes take the decimal separator, pixel sizes only digits.
    FWidthFilter->SetAllowDecimal(mm);
    FHeightFilter->SetAllowDecimal(mm);
    EdWidth->setText(plain.toString(double(s.Width), 'f', mm ? 1 : 0));
    EdHeight->setText(plain.toString(double(s.Height), 'f', mm ? 1 : 0));
    const TExportGeometry g = Geometry();
    LbEquivalents->setText(EquivalentsText(s, g, Locale));
    LbBitmapSize->setText(QStringLiteral("Bitmap size: %1").arg(g.Valid ? ByteSizeText(g.Bytes, Locale) : QString()));
    EdResolution->setText(QString::number(s.Resolution));
    EdFontScale->setText(plain.toString(double(s.FontScale), 'f', 1));
    CobFormat->setCurrentIndex(FSettings.Options.imgDefault);
    LbScreenRes->setText(ScreenResolution > 0 ? QStringLiteral("Current screen resolution is %1 dpi.").arg(ScreenResolution)
                                              : QStringLiteral("Screen resolution unknown."));
    FFilling = false;
}

TGrpInclude::TGrpInclude(QWidget *Parent) : QGroupBox("Include checked items:", Parent)
{
    setObjectName("GrpInclude");
    struct TBox {
        int Bit;
        const char *Name, *Caption;
    };
    // In the order shown: the right header comes before the bottom one.
    const TBox boxes[] = {{0, "CbFrame", "&Frame lines"},     {1, "CbHeaderTop", "&Top header"},
                          {2, "CbHeaderInfo", "Information header"}, {3, "CbHeaderLeft", "&Left header"},
                          {5, "CbHeaderRight", "&Right header"}, {4, "CbHeaderBot", "&Bottom header"},
                          {6, "CbComment", "Co&mment"},       {7, "CbLegend", "L&egend"}};
    for (const TBox &b : boxes) {
        auto *c = new QCheckBox(QString::fromLatin1(b.Caption), this);
        c->setObjectName(b.Name);
        c->setProperty("bit", b.Bit);
        // The array is indexed by bit, not by position on screen. Each bit needs a box, because
        // SetFlags and Flags use the pointers without testing them.
        FBoxes[static_cast<size_t>(b.Bit)] = c;
    }
    setMinimumSize(170, 24 + 22 * IncludeFlagCount);
    SetFlags(0xFF, 0);
}

void TGrpInclude::SetFlags(uint8_t Include, uint8_t Unavailable)
{
    FInclude = Include;
    static constexpr int order[] = {0, 1, 2, 3, 5, 4, 6, 7};
    int top = 22;
    for (int bit : order) {
        QCheckBox *c = FBoxes[static_cast<size_t>(bit)];
        // Bit 0, the frame lines, stays available whatever Unavailable says.
        const bool available = bit == 0 || !((Unavailable >> bit) & 1);
        c->setChecked((Include >> bit) & 1);
        c->setEnabled(available);
        c->setVisible(available);
        if (available) {
            // The boxes have no layout and are placed by hand. If the right header (bit 5) is
            // unavailable, the bottom header moves up into its place at 22 + 4 * 22 = 110.
            c->setGeometry(10, top, 160, 20);
            top += 22;
        }
    }
}

uint8_t TGrpInclude::Flags() const
{
    uint8_t f = FInclude;
    for (int bit = 0; bit < IncludeFlagCount; ++bit) {
        const QCheckBox *c = FBoxes[static_cast<size_t>(bit)];
        // isHidden tells whether SetFlags hid the box. isVisible would also be false while the
        // dialog itself is not shown, and every box would be skipped.
        if (c->isHidden())
            continue; // the stored choice of a part this container lacks stays as it was
        if (c->isChecked())
            f |= static_cast<uint8_t>(1u << bit);
        else
            f &= static_cast<uint8_t>(~(1u << bit));
    }
    return f;
}
