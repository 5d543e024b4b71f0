/*
 * Takes a diagram container from the export dialog to a picture on the clipboard or in a file, and
 * reports the outcome. Prepare must run before the dialog is used, as it loads FSettings and fills
 * both groups; ExecuteExport does this itself. Copy and Save then share one path: take over the
 * controls, render into a TBitmapRes, encode it with a TSaveContext whose callback moves the
 * progress bar and carries Cancel back, close the progress and show the result. The free functions
 * open the dialog, start the image tool and show help, using a help handler and a test path that
 * are shared by the whole program.
 */
#include "imgexport/fmbmpclp.h"

#include "diagram/diacntn.h"
#include "imgexport/dlgopt.h"
#include "imgexport/fmoptjpg.h"
#include "imgexport/grpexpbmp.h"
#include "imgexport/imgwriter.h"
#include "imgexport/renderbmp.h"
#include "settings/userregistry.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

QString TfmBitmapClipboard::LastFileName;

namespace {

// While this is empty, ImageToolPath looks for the installed tool.
QString &ToolPathForTest()
{
    static QString path;
    return path;
}

// An empty handler makes ShowBitmapExportHelp use its own browser.
std::function<void(const QString &)> &HelpHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

// Restores the mouse pointer however the save ends.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { Restore(); }
    // Qt stacks override cursors, so the one set here must be taken off exactly once. BtnSaveClick
    // calls this early, before its message boxes, and Active turns the destructor's second call
    // into a no-op.
    void Restore()
    {
        if (Active)
            QApplication::restoreOverrideCursor();
        Active = false;
    }
    bool Active = true;
};

QString SaveFailedText(const QString &FileName)
{
    return QStringLiteral("Could not save %1.\nCheck for device full, write protection or\nmissing user privileges.")
        .arg(FileName);
}

QString SaveNoMemoryText(const QString &FileName)
{
    return QStringLiteral("Could not save %1.\nNot enough memory available!").arg(FileName);
}

} // namespace

TExportProgress::TExportProgress(QWidget *Parent, int DelayMs)
{
    FDialog = new QProgressDialog(QStringLiteral("Creating the image..."), QStringLiteral("&Cancel"), 0, Steps, Parent);
    FDialog->setObjectName("ExportProgress");
    FDialog->setWindowTitle(QStringLiteral("Bitmap Export"));
    FDialog->setWindowModality(Qt::WindowModal);
    // Reaching the last step must neither reset nor hide the dialog, because another stage may
    // follow; Close ends it.
    FDialog->setAutoReset(false);
    FDialog->setAutoClose(false);
    // Shown only once the export has taken longer than this.
    FDialog->setMinimumDuration(DelayMs);
    FDialog->setValue(0);
}

TExportProgress::~TExportProgress()
{
    Close();
}

void TExportProgress::SetLabel(const QString &Text)
{
    if (FDialog) {
        FDialog->setLabelText(Text);
        FDialog->setValue(0);
        // Goes back together with the bar; otherwise Callback would take the first step equal to
        // the old value for one already shown.
        FValue = 0;
    }
}

// The returned function holds a pointer to this object and must not outlive it. Both callers
// declare the progress before the TSaveContext that stores the function, so the context is
// destroyed first.
std::function<bool(int64_t, int64_t)> TExportProgress::Callback()
{
    return [this](int64_t Done, int64_t Total) {
        if (!FDialog)
            return true;
        // Scales to 0..1000: row 250 of 2000 gives 125, and row 251 gives 125 again, so the bar is
        // left alone. A total of 0 gives 0 instead of a division by zero.
        const int value = Total > 0 ? static_cast<int>(std::clamp<int64_t>(Done * Steps / Total, 0, Steps)) : 0;
        // Every step, not every row: each setValue of a modal dialog runs the event loop.
        if (value != FValue) {
            FValue = value;
            FDialog->setValue(value);
        }
        // Read after setValue, whose event processing may just have handled a click on Cancel. The
        // flag is only ever set, so a cancel is not lost in a later stage.
        FCancelled = FCancelled || FDialog->wasCanceled();
        return !FCancelled;
    };
}

void TExportProgress::Close()
{
    if (!FDialog)
        return;
    // Taken over before the dialog is deleted, so that Cancelled() still answers afterwards.
    FCancelled = FCancelled || FDialog->wasCanceled();
    // The QPointer becomes null with the delete, so the Close in the destructor finds nothing left
    // to do. The same holds if the parent has deleted the dialog first.
    delete FDialog.data();
}

TfmBitmapClipboard::TfmBitmapClipboard(TDiagramContainer *Container, QWidget *Parent)
    : QDialog(Parent), FContainer(Container)
{
    setObjectName("fmBitmapClipboard");
    setWindowTitle("Bitmap to Clipboard/File");
    FGroup = new TGrpExportBitmap(FSettings, this);
    FInclude = new TGrpInclude(this);
    BtnCopy = new QPushButton("Cop&y", this);
    BtnCopy->setObjectName("BtnCopy");
    BtnCopy->setDefault(true);
    BtnSave = new QPushButton("&Save...", this);
    BtnSave->setObjectName("BtnSave");
    BtnCancel = new QPushButton("&Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    BtnHelp = new QPushButton("&Help", this);
    BtnHelp->setObjectName("BtnHelp");
    // An auto-default button becomes the default while it has the focus; without this, Enter would
    // not stay with Copy.
    for (QPushButton *b : {BtnSave, BtnCancel, BtnHelp})
        b->setAutoDefault(false);

    auto *right = new QVBoxLayout;
    right->addWidget(FInclude, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton *b : {BtnCopy, BtnSave, BtnCancel, BtnHelp})
        buttons->addWidget(b);
    auto *groups = new QHBoxLayout;
    groups->addWidget(FGroup, 1);
    groups->addLayout(right);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(buttons);

    connect(BtnCopy, &QPushButton::clicked, this, &TfmBitmapClipboard::BtnCopyClick);
    connect(BtnSave, &QPushButton::clicked, this, &TfmBitmapClipboard::BtnSaveClick);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnHelp, &QPushButton::clicked, this, &TfmBitmapClipboard::BtnHelpClick);
    connect(FGroup, &TGrpExportBitmap::OptionsClicked, this, [this] {
        // The options are edited in a copy, so cancelling leaves FSettings as it was.
        // ShowFormatOptions is looked up at the click, which lets a replacement set after
        // construction take effect.
        TImageFormatOptions o = FSettings.Options;
        if (ShowFormatOptions(o)) {
            FSettings.Options = o;
            FGroup->Refresh();
        }
    });

    ShowFormatOptions = [this](TImageFormatOptions &Options) {
        return TfmOptionsImage::ShowOptions(this, Options, false);
    };
    AskFileName = [this](const QString &Start, int &Format) {
        TSaveDialogImage dialog(this, Start, Format);
        dialog.OnOptions = [this, &dialog](int F) {
            TImageFormatOptions o = FSettings.Options;
            // The options open for the format of the filter in the save dialog, which may differ
            // from the one in the settings.
            o.imgDefault = static_cast<uint8_t>(F);
            if (ShowFormatOptions(o)) {
                FSettings.Options = o;
                FGroup->Refresh();
            }
            dialog.raise();
        };
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        // The filter at the moment of OK decides, whatever format the options button was last used
        // for.
        Format = dialog.Format();
        const QString chosen = dialog.ChosenFileName();
        // The dialog asked about the name as typed; a name the enforced extension changed onto
        // an existing file is asked about here.
        const QStringList typed = dialog.selectedFiles();
        // Any answer but Yes returns an empty name, which BtnSaveClick treats like a cancelled
        // dialog: nothing is saved and the export dialog stays open.
        if (!typed.isEmpty() && typed.first() != chosen && QFileInfo::exists(chosen) &&
            QMessageBox::question(this, dialog.windowTitle(),
                                  QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(chosen)) !=
                QMessageBox::Yes)
            return QString();
        return chosen;
    };
    ShowSuccess = [this](const QString &FileName) { return ShowExportSuccess(this, FileName, true); };
    ShowError = [this](const QString &Text) { QMessageBox::critical(this, windowTitle(), Text); };
}

int TfmBitmapClipboard::ScreenResolution() const
{
    // The result is 0 when there is no screen at all.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    return screen ? RoundHalfEven(screen->logicalDotsPerInch()) : 0;
}

void TfmBitmapClipboard::Prepare()
{
    const int screenDpi = ScreenResolution();
    // A value of the wrong type takes its default and is named; the others are kept.
    QStringList problems;
    // Without a screen the settings are loaded for 96 dpi, while the group below still receives
    // the 0.
    FSettings = LoadBitmapExportSettings(screenDpi > 0 ? screenDpi : 96, &problems);
    if (!problems.isEmpty())
        ShowError(problems.join(u'\n'));
    FGroup->ScreenResolution = screenDpi;
    FGroup->Locale = QLocale();
    // Without a container, 0xFE marks every flag except the lowest bit as unavailable.
    const uint8_t unavailable = FContainer ? FContainer->UnavailableFlags() : 0xFE;
    FInclude->SetFlags(FSettings.IncludeFlags, unavailable);
    FGroup->Refresh();
}

int TfmBitmapClipboard::ExecuteExport()
{
    Prepare();
    return exec();
}

void TfmBitmapClipboard::SaveSettings()
{
    FSettings.IncludeFlags = FInclude->Flags();
    // A failed write is shown but not passed on, so the export that called this continues.
    try {
        SaveBitmapExportSettings(FSettings);
    } catch (const ERegistryException &e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

void TfmBitmapClipboard::BtnCopyClick()
{
    FGroup->ReadEdits();
    // Kept for the end of the copy, where the user's own format is put back.
    const TImageFormatOptions before = FSettings.Options;
    if (before.imgDefault != ifBmp) {
        // The clipboard takes bitmaps only: this copy is a BMP, with its options.
        TImageFormatOptions bmp = before;
        bmp.imgDefault = ifBmp;
        // Cancelling the options abandons the copy: the dialog stays open and FSettings.Options
        // has not been touched by the BMP choice.
        if (!ShowFormatOptions(bmp))
            return;
        FSettings.Options = bmp;
        FGroup->Refresh();
    }
    FSettings.IncludeFlags = FInclude->Flags();
    {
        TExportProgress progress(this, ProgressDelayMs);
        TBitmapRes bitmap;
        QString error;
        if (!FContainer || !RenderBitmap(*FContainer, FSettings.Size, FSettings.IncludeFlags, bitmap)) {
            error = ImageCreationErrorText();
        } else {
            // The device-independent bitmap itself, with its resolution in the header. A poster
            // may not fit twice into memory: that is reported like any failed image.
            progress.SetLabel(QStringLiteral("Copying the bitmap to the clipboard..."));
            TSaveContext context;
            context.Progress = progress.Callback();
            const QByteArray bmp = BmpBytes(bitmap, &context);
            // Tested before the empty result, so that a cancelled encoding is not reported as a
            // failed image.
            if (context.Failure == TSaveFailure::Cancelled) {
                // Nothing copied, nothing to report.
            } else if (bmp.isEmpty()) {
                error = ImageCreationErrorText();
            } else {
                try {
                    // Owned here until the clipboard takes it over with release(); if copying the
                    // data runs out of memory, the object is freed on the way out.
                    auto mime = std::make_unique<QMimeData>();
                    // The image shares the bitmap's pixels, which carry the resolution already.
                    mime->setImageData(bitmap.Image);
                    mime->setData("image/bmp", bmp);
                    QGuiApplication::clipboard()->setMimeData(mime.release());
                } catch (const std::bad_alloc &) {
                    error = ImageCreationErrorText();
                }
            }
        }
        // Closed before a message box appears, so that the two modal windows do not overlap.
        progress.Close();
        if (!error.isEmpty())
            ShowError(error);
        else if (!progress.Cancelled())
            ShowSuccess(QString());
    }
    // Only the format number goes back: someone working with PNG finds PNG selected again, while
    // the BMP options just confirmed are kept and stored by SaveSettings.
    FSettings.Options.imgDefault = before.imgDefault;
    FGroup->Refresh();
    SaveSettings();
    accept();
}

void TfmBitmapClipboard::BtnSaveClick()
{
    FGroup->ReadEdits();
    FSettings.IncludeFlags = FInclude->Flags();
    // Goes in as the filter to start with and comes back as the filter chosen.
    int format = FSettings.Options.imgDefault;
    const QString name = AskFileName(LastFileName, format);
    if (name.isEmpty())
        return;
    // AskFileName can be replaced, so its format is forced into 0..2 before it is narrowed to a
    // byte.
    FSettings.Options.imgDefault = static_cast<uint8_t>(std::clamp(format, 0, 2));
    FGroup->Refresh();
    // Stored before rendering starts, so the choices are kept even when the export fails or is
    // cancelled.
    SaveSettings();
    // Remembered for this program run as the starting point of the next save dialog, whatever
    // becomes of this save.
    LastFileName = name;
    TWaitCursor wait;
    TExportProgress progress(this, ProgressDelayMs);
    TBitmapRes bitmap;
    const TImageFormatOptions &o = FSettings.Options;
    // The transparent colour has to be in the bitmap before RenderBitmap and SaveImage receive it.
    // Other formats leave the bitmap's defaults alone.
    if (o.imgDefault == ifPng && o.pngTransparency) {
        bitmap.Transparent = true;
        bitmap.TransparentColor = StoredColorToRgb(o.pngTransparentColor);
    }
    if (!FContainer || !RenderBitmap(*FContainer, FSettings.Size, FSettings.IncludeFlags, bitmap)) {
        progress.Close();
        wait.Restore();
        ShowError(ImageCreationErrorText());
    } else {
        progress.SetLabel(QStringLiteral("Saving %1...").arg(QFileInfo(name).fileName()));
        TSaveContext context;
        context.Progress = progress.Callback();
        const bool saved = SaveImage(bitmap, name, o.imgDefault, o, &context);
        // Releases the bitmap now; otherwise its memory could stay in use for as long as the
        // result box is open.
        bitmap = TBitmapRes();
        progress.Close();
        wait.Restore();
        // Four outcomes: success, lack of memory, any other failure, and a cancel, which shows no
        // box. The dialog is accepted after each of them.
        if (saved)
            ShowSuccess(name);
        else if (context.Failure == TSaveFailure::Memory)
            ShowError(SaveNoMemoryText(name));
        else if (context.Failure != TSaveFailure::Cancelled)
            ShowError(SaveFailedText(name));
    }
    accept();
}

void TfmBitmapClipboard::BtnHelpClick()
{
    ShowBitmapExportHelp(this, HelpTopicBitmapToClipboard);
}

void TfmBitmapClipboard::keyPressEvent(QKeyEvent *Event)
{
    // Only plain F1 opens the help. Other keys, and F1 with a modifier such as Shift, go to
    // QDialog, which also handles Escape.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        BtnHelpClick();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void SetImageToolPathForTest(const QString &Path)
{
    ToolPathForTest() = Path;
}

QString ImageToolPath()
{
    // A test path replaces the installed one completely: if it is not executable, the tool counts
    // as missing and the installed one is not tried.
    if (!ToolPathForTest().isEmpty())
        return QFileInfo(ToolPathForTest()).isExecutable() ? ToolPathForTest() : QString();
    // With the program in /opt/app/bin this is /opt/app/bin/../lib/orvane/pixmull;
    // canonicalFilePath below resolves the ".." and any symbolic links.
    const QString path = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../lib/orvane/pixmull");
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable() ? fi.canonicalFilePath() : QString();
}

bool ShowExportSuccess(QWidget *Parent, const QString &FileName, bool ToolAllowed)
{
    QMessageBox box(Parent);
    box.setObjectName("ExportSuccess");
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle("Bitmap Export Information");
    box.setText(FileName.isEmpty()
                    ? QStringLiteral("Bitmap successfully copied to clipboard.\n\nSwitch to any other application and use\n"
                                     "\"Paste\" out of \"Edit\" menu to retrieve bitmap.")
                    : QStringLiteral("Bitmap successfully saved as %1\n\nSwitch to any other application and import\n"
                                     "the image for further use.")
                          .arg(FileName));
    QPushButton *ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    // Escape or closing the window counts as OK, so the tool starts only when its button is
    // clicked.
    box.setEscapeButton(ok);
    QPushButton *tool = nullptr;
    // The button is offered only for a tool found now; OpenImageTool looks again, as the tool may
    // be gone by the time of the click.
    if (ToolAllowed && !ImageToolPath().isEmpty()) {
        tool = box.addButton(FileName.isEmpty() ? "Show with &Pixmull" : "Open with &Pixmull", QMessageBox::ActionRole);
        tool->setObjectName("BtnImageTool");
    }
    box.exec();
    if (tool && box.clickedButton() == tool) {
        OpenImageTool(Parent, FileName);
        // Tells which button was clicked, not whether the tool started; OpenImageTool has reported
        // a failure itself.
        return true;
    }
    return false;
}

bool OpenImageTool(QWidget *Parent, const QString &FileName)
{
    const QString tool = ImageToolPath();
    QString error;
    if (tool.isEmpty()) {
        error = QStringLiteral("The image tool is not installed.");
    } else {
        QProcess process;
        process.setProgram(tool);
        // One argument: the name needs no quotes, whatever characters it holds.
        process.setArguments({FileName.isEmpty() ? QStringLiteral("-paste") : FileName});
        process.setWorkingDirectory(QFileInfo(tool).absolutePath());
        // A detached process lives on after the local QProcess is destroyed and after this program
        // ends.
        if (process.startDetached())
            return true;
        error = process.errorString();
    }
    QMessageBox::critical(Parent, "Bitmap Export Information", QStringLiteral("ShellExecute Error: ") + error);
    return false;
}

void ShowBitmapExportHelp(QWidget *Parent, const QString &Topic)
{
    // The installed handler takes over completely; Parent and the folders below are then not used.
    if (HelpHandler()) {
        HelpHandler()(Topic);
        return;
    }
    // No program-wide help window: a small browser on the shipped page.
    QStringList folders{QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/orvane/help")};
#ifdef KF_HELP_SOURCE_DIR
    // Searched after the installed folder, so an installed page wins over one from the source
    // tree.
    folders << QStringLiteral(KF_HELP_SOURCE_DIR);
#endif
    QDialog dialog(Parent);
    dialog.setWindowTitle("Help");
    dialog.resize(640, 480);
    auto *view = new QTextBrowser(&dialog);
    view->setObjectName("HelpBrowser");
    (new QVBoxLayout(&dialog))->addWidget(view);
    bool found = false;
    for (const QString &folder : folders) {
        // A topic may contain subfolders: "common/DiagGen/DiagGen_BitmapToClipboard" becomes that
        // path below the folder, with ".html" added.
        const QString page = folder + "/" + Topic + ".html";
        // A topic containing ".." is not looked up and ends in the text for a missing page.
        if (!Topic.contains("..") && QFileInfo::exists(page)) {
            view->setSource(QUrl::fromLocalFile(page));
            found = true;
            break;
        }
    }
    if (!found)
        view->setPlainText(QStringLiteral("No help page for %1 was found in:\n%2").arg(Topic, folders.join("\n")));
    dialog.exec();
}

void ExecuteBitmapExport(TDiagramContainer *Container)
{
    if (!Container)
        return;
    // The container's window is the parent, so the dialog is modal to the window that holds the
    // diagram.
    TfmBitmapClipboard dialog(Container, Container->window());
    dialog.ExecuteExport();
}

void InstallBitmapExport(std::function<void(const QString &Topic)> ShowHelp)
{
    // Replaces the handler of an earlier call; an empty ShowHelp brings the built-in browser back.
    HelpHandler() = std::move(ShowHelp);
    // The hook is static and serves every TComplexControl. For a sender that is not a
    // TDiagramContainer the cast gives null, and ExecuteBitmapExport returns without opening
    // anything.
    TComplexControl::DefaultCopyBitmap = [](TComplexControl *Sender) {
        ExecuteBitmapExport(qobject_cast<TDiagramContainer *>(Sender));
    };
}
