#pragma once
// TfmOptionsImage, "Image Format Options": one page per file format (BMP, JPG, PNG) with an
// explanatory text, the colour depth lists, the JPEG quality track bar and the PNG compression,
// interlace and transparency settings. Edits a copy of the options; OK hands them back.
#include "imgexport/imgoptions.h"

#include <QColor>
#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;

class TfmOptionsImage : public QDialog {
    Q_OBJECT
public:
    explicit TfmOptionsImage(QWidget *Parent = nullptr);

    // Fills the controls from Options, shows or hides the page tabs and selects the page of
    // imgDefault (clamped to the pages).
    void SetOptions(const TImageFormatOptions &Options, bool ShowTabs);
    const TImageFormatOptions &Options() const { return FOptions; }

    // Shows the dialog modally; on OK copies the edited record back and returns true, on Cancel
    // leaves Options as it was and returns false.
    static bool ShowOptions(QWidget *Parent, TImageFormatOptions &Options, bool ShowTabs);

    // The colour dialog of the swatch; replaceable so that tests need no modal colour dialog.
    std::function<bool(QColor &Colour)> ChooseColor;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void FillControls();
    void ReadControls();
    void SwatchClicked();

    TImageFormatOptions FOptions;
    bool FFilling = false;
    QTabWidget *PageControl;
    QComboBox *CobBMPColors;
    QSlider *TrackBar;
    QLabel *LbQuality;
    QCheckBox *ChkJpgProgressive, *ChkJpgGrayScale;
    QComboBox *CobPngCompression, *CobPngColors;
    QCheckBox *ChkPngInterlaced, *ChkPngTransparency;
    QLabel *LbPngTransparent;
    QLabel *PnPngColTransparent;
    QPushButton *BtnOK, *BtnCancel;
};
