#pragma once
// TSaveDialogImage: the save dialog of the bitmap export, with the three image filters, an
// extra "&Options..." button for the format of the current filter, and a file name whose
// extension follows the chosen filter. Asks before overwriting and needs an existing folder.
#include <QFileDialog>
#include <functional>

class QPushButton;

class TSaveDialogImage : public QFileDialog {
    Q_OBJECT
public:
    // Starts in the folder of StartName with StartName selected and the filter of Format.
    TSaveDialogImage(QWidget *Parent, const QString &StartName, int Format);

    // The format of the current filter entry (0 BMP, 1 JPG, 2 PNG).
    int Format() const;
    // What a change of the filter entry does: the default extension and the extension of the
    // name in the dialog follow it.
    void FilterChanged(int Format);
    // The text of the file name field.
    QString FileNameText() const;
    void SetFileNameText(const QString &Name);
    // After OK: the chosen file with the extension of the filter enforced.
    QString ChosenFileName() const;

    // Run by "&Options..." with the format of the current filter entry.
    std::function<void(int Format)> OnOptions;
    QPushButton *BtnOptions = nullptr;

    static const QStringList &Filters();
};
