#pragma once
// TfmBitmapClipboard, "Bitmap to Clipboard/File": exports a diagram container as an image of a
// chosen size, resolution, font scale and format, to the clipboard or to a BMP, JPG or PNG file,
// with the settings kept in "General Settings\Bitmap Export". Main thread only; modal.
#include "imgexport/bitmapres.h"
#include "imgexport/imgoptions.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>

class QProgressDialog;
class QPushButton;
class TDiagramContainer;
class TGrpExportBitmap;
class TGrpInclude;

// The progress of a long export, with Cancel: a window-modal progress dialog that shows itself
// once the export has run for DelayMs and closes with this object.
class TExportProgress {
public:
    TExportProgress(QWidget *Parent, int DelayMs);
    ~TExportProgress();
    TExportProgress(const TExportProgress &) = delete;
    TExportProgress &operator=(const TExportProgress &) = delete;

    // A new stage: its text, the bar back at the start.
    void SetLabel(const QString &Text);
    // For TSaveContext::Progress: moves the bar, false once Cancel was pressed.
    std::function<bool(int64_t Done, int64_t Total)> Callback();
    void Close();
    bool Cancelled() const { return FCancelled; }

private:
    static constexpr int Steps = 1000;
    QPointer<QProgressDialog> FDialog;
    int FValue = 0;
    bool FCancelled = false;
};

inline constexpr const char *HelpTopicBitmapToClipboard = "common/DiagGen/DiagGen_BitmapToClipboard";

class TfmBitmapClipboard : public QDialog {
    Q_OBJECT
public:
    explicit TfmBitmapClipboard(TDiagramContainer *Container, QWidget *Parent = nullptr);

    // Loads the settings, takes the unavailable parts from the container and refreshes; then
    // shows the dialog modally (ExecuteExport) or not (Prepare, for tests).
    void Prepare();
    int ExecuteExport();

    void BtnCopyClick();
    void BtnSaveClick();
    void BtnHelpClick();

    TBitmapExportSettings &Settings() { return FSettings; }
    TGrpExportBitmap *GrpExportBitmap() const { return FGroup; }
    TGrpInclude *GrpInclude() const { return FInclude; }

    // The dialogs this one opens; replaceable so that tests can answer them.
    // The format options (page tabs hidden); true on OK.
    std::function<bool(TImageFormatOptions &Options)> ShowFormatOptions;
    // The save dialog: the chosen file name (empty: cancelled), Format set from its filter.
    std::function<QString(const QString &Start, int &Format)> AskFileName;
    // ShowExportSuccess.
    std::function<bool(const QString &FileName)> ShowSuccess;
    // A modal error box.
    std::function<void(const QString &Text)> ShowError;
    // How long an export runs before its progress (with Cancel) is shown.
    int ProgressDelayMs = 1000;

    // The last file saved in this program run.
    static QString LastFileName;

protected:
    void keyPressEvent(QKeyEvent *Event) override;

private:
    void SaveSettings();
    int ScreenResolution() const;

    QPointer<TDiagramContainer> FContainer;
    TBitmapExportSettings FSettings;
    TGrpExportBitmap *FGroup;
    TGrpInclude *FInclude;
    QPushButton *BtnCopy, *BtnSave, *BtnCancel, *BtnHelp;
};

// The image tool: <prefix>/lib/orvane/pixmull beside the program; empty when not installed.
QString ImageToolPath();
// For tests: a tool path used instead of the installed one (empty: none).
void SetImageToolPathForTest(const QString &Path);

// The success box; FileName empty for the clipboard. With ToolAllowed and the image tool
// installed it offers "Open with &Pixmull" / "Show with &Pixmull", which runs OpenImageTool.
// Returns whether the user chose the tool.
bool ShowExportSuccess(QWidget *Parent, const QString &FileName, bool ToolAllowed);
// Starts the image tool with the file, or with "-paste" for the clipboard, in its folder. A
// failure is shown in a message box; returns whether the tool started.
bool OpenImageTool(QWidget *Parent, const QString &FileName);

// Opens the dialog for Container (what "as Bitmap to Clipboard/File..." does).
void ExecuteBitmapExport(TDiagramContainer *Container);
// Makes every diagram container's "as Bitmap to Clipboard/File..." open the dialog (those
// without a handler of their own). ShowHelp shows a help topic; without one a small help
// browser with the shipped pages is used.
void InstallBitmapExport(std::function<void(const QString &Topic)> ShowHelp = {});
// Shows a help topic through the installed handler.
void ShowBitmapExportHelp(QWidget *Parent, const QString &Topic);
