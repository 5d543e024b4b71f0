/*
 * Extends Qt's own file dialog for saving an image and keeps the extension of the name in step
 * with the chosen filter. The position in the filter list, 0 to 2, serves as format number: it
 * selects the suffix and goes to the options callback. A filter change rewrites the name field at
 * once, and ChosenFileName applies the extension again, which covers a name typed after the last
 * change.
 */
#include "imgexport/dlgopt.h"

#include "imgexport/imgwriter.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

const QStringList &TSaveDialogImage::Filters()
{
    static const QStringList filters{"Windows Bitmap (*.bmp)", "JPG File (*.jpg)", "PNG File (*.png)"};
    return filters;
}

namespace {
// Same order as Filters(), since one format number indexes both; the clamps to 0..2 depend on this
// length.
const char *const Suffixes[] = {"bmp", "jpg", "png"};
}

TSaveDialogImage::TSaveDialogImage(QWidget *Parent, const QString &StartName, int Format) : QFileDialog(Parent)
{
    setObjectName("SaveDialogImage");
    // Our own dialog widget, so that the Options button and the extension handling exist.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters(Filters());
    Format = std::clamp(Format, 0, 2);
    selectNameFilter(Filters()[Format]);
    setDefaultSuffix(Suffixes[Format]);
    if (!StartName.isEmpty()) {
        const QFileInfo fi(StartName);
        setDirectory(fi.absolutePath());
        selectFile(fi.fileName());
    }
    BtnOptions = new QPushButton("&Options...", this);
    BtnOptions->setObjectName("BtnOptions");
    if (auto *grid = qobject_cast<QGridLayout *>(layout()))
        grid->addWidget(BtnOptions, grid->rowCount(), grid->columnCount() - 1);
    connect(BtnOptions, &QPushButton::clicked, this, [this] {
        // The constructor's parameter hides the method Format, hence this->, which reads the
        // current filter at the click.
        if (OnOptions)
            OnOptions(this->Format());
    });
    if (auto *combo = findChild<QComboBox *>("fileTypeCombo"))
        connect(combo, &QComboBox::currentIndexChanged, this, [this](int I) {
            if (I >= 0)
                FilterChanged(I);
        });
}

int TSaveDialogImage::Format() const
{
    // indexOf gives -1 for an unknown filter; that becomes 0, BMP.
    return std::max(0, static_cast<int>(Filters().indexOf(selectedNameFilter())));
}

QString TSaveDialogImage::FileNameText() const
{
    const auto *edit = findChild<QLineEdit *>("fileNameEdit");
    return edit ? edit->text() : QString();
}

void TSaveDialogImage::SetFileNameText(const QString &Name)
{
    if (auto *edit = findChild<QLineEdit *>("fileNameEdit"))
        edit->setText(Name);
}

void TSaveDialogImage::FilterChanged(int NewFormat)
{
    NewFormat = std::clamp(NewFormat, 0, 2);
    setDefaultSuffix(Suffixes[NewFormat]);
    // A blank field stays blank instead of becoming a bare extension.
    const QString name = FileNameText();
    if (!name.trimmed().isEmpty())
        SetFileNameText(ImageFileNameWithExtension(name, NewFormat));
}

QString TSaveDialogImage::ChosenFileName() const
{
    const QStringList files = selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return {};
    return ImageFileNameWithExtension(files.first(), Format());
}
