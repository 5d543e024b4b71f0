#pragma once
// The two groups of the export dialog: TGrpExportBitmap ("Bitmap settings:") with the size,
// resolution, font scale and format, and TGrpInclude ("Include checked items:") with one check
// box per container part. Both edit a TBitmapExportSettings that the dialog owns.
#include "imgexport/imgoptions.h"

#include <QGroupBox>
#include <QLocale>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Only digits can be typed (with AllowDecimal also the locale's decimal separator); Backspace,
// Ctrl+C and Ctrl+V always pass, and keys that type nothing (arrows, Delete, Tab, Enter, F1)
// pass so that editing and the dialog's keys keep working. Anything else is swallowed with a
// beep.
class TNumberKeyFilter : public QObject {
    Q_OBJECT
public:
    TNumberKeyFilter(bool AllowDecimal, QObject *Parent) : QObject(Parent), FAllowDecimal(AllowDecimal) {}
    // Whether the key may reach the edit, with Locale's decimal separator.
    static bool Accepts(const QKeyEvent &Event, bool AllowDecimal, const QLocale &Locale);
    bool AllowDecimal() const { return FAllowDecimal; }
    void SetAllowDecimal(bool A) { FAllowDecimal = A; }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    bool FAllowDecimal;
};

class TGrpExportBitmap : public QGroupBox {
    Q_OBJECT
public:
    TGrpExportBitmap(TBitmapExportSettings &Settings, QWidget *Parent = nullptr);

    // Clamps, recomputes the colour depth from the format and fills every control and line.
    void Refresh();
    // Converts the text of every edit (text that cannot be converted leaves the value), then
    // refreshes; what leaving an edit does.
    void ReadEdits();
    TExportGeometry Geometry() const;
    // The screen's pixels per inch for the screen line; 0: unknown.
    int ScreenResolution = 0;
    QLocale Locale;

    QComboBox *CobUnits;
    QLineEdit *EdWidth, *EdHeight, *EdResolution, *EdFontScale;
    QLabel *LbEquivalents, *LbBitmapSize, *LbScreenRes;
    QComboBox *CobFormat;
    QPushButton *BtnOptions;

signals:
    void OptionsClicked();

private:
    bool ReadNumber(QLineEdit *Edit, double &Value) const;
    TBitmapExportSettings &FSettings;
    TNumberKeyFilter *FWidthFilter = nullptr, *FHeightFilter = nullptr;
    bool FFilling = false;
};

class TGrpInclude : public QGroupBox {
    Q_OBJECT
public:
    explicit TGrpInclude(QWidget *Parent = nullptr);

    // Checks the boxes from Include; disables and hides the boxes of Unavailable parts and stacks
    // the visible ones from the top at a pitch of 22 pixels.
    void SetFlags(uint8_t Include, uint8_t Unavailable);
    // Include with the bits of the visible boxes taken from the boxes.
    uint8_t Flags() const;
    QCheckBox *Box(int Bit) const { return FBoxes[static_cast<size_t>(Bit)]; }

private:
    std::array<QCheckBox *, IncludeFlagCount> FBoxes{};
    uint8_t FInclude = 0;
};
