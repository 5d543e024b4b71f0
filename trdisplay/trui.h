#pragma once
// The modal boxes, file dialogs and help of the waveform display, behind one interface so that a
// test can answer them without a human. The program uses the standard one (message boxes, the
// platform's save dialog) and installs its help window through SetHelpHandler.
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

// The progress of a long piece of work as the user sees it, with a way to cancel it. Shown
// while it lives.
class TTRProgress {
public:
    virtual ~TTRProgress() = default;
    virtual void SetProgress(int64_t done, int64_t total) = 0;
    // Whether the user asked to stop the work.
    virtual bool Cancelled() const = 0;
};

class TTRDisplayUI {
public:
    virtual ~TTRDisplayUI() = default;
    // A modal error box with a single OK button.
    virtual void ShowError(QWidget *parent, const QString &text);
    // A modal information box with a single OK button.
    virtual void ShowInformation(QWidget *parent, const QString &text);
    // A confirmation with Yes, No and Cancel.
    virtual QMessageBox::StandardButton Ask(QWidget *parent, const QString &text);
    // Runs the prepared save dialog; the chosen path, or empty when the user cancelled.
    virtual QString ChooseSaveFile(QFileDialog &dialog);
    // A progress box with a Cancel button over parent; it appears only when the work lasts.
    virtual std::unique_ptr<TTRProgress> ShowProgress(QWidget *parent, const QString &text);
    // Puts text on the clipboard; false when it did not arrive there.
    virtual bool SetClipboardText(const QString &text);
    // Opens the help at a topic; without a handler nothing happens.
    virtual void ShowHelp(const QString &topic);
    // The refusal of a key that an edit does not take.
    virtual void Beep();
};

// The interface in use (the standard one unless a test installed another).
TTRDisplayUI &TRDisplayUI();
// Installs ui (not owned; it must outlive its use); null restores the standard one.
void SetTRDisplayUI(TTRDisplayUI *ui);
// The program's help window: called with a topic name by the standard ShowHelp.
void SetHelpHandler(std::function<void(const QString &topic)> handler);

// Help topics of the waveform display.
inline constexpr const char *HelpTopicTRDiagOverview = "common/TRDiag/Basic/TRDiag_Overview";
inline constexpr const char *HelpTopicTRDiagGotoSet = "common/TRDiag/Basic/TRDiag_GotoSet";
inline constexpr const char *HelpTopicTRDiagSettings = "common/TRDiag/Basic/TRDiag_Settings";

// A count as the user reads it ("%0.0n"): the locale's thousands separator, no decimals.
QString FormatCount(qint64 value);
