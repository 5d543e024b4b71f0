/*
 * Answers the display's requests for boxes, save paths, progress, clipboard and help with standard
 * Qt dialogs. Callers go through TRDisplayUI(), which looks up the installed replacement at each
 * call and falls back to a static standard object. That replacement and the help handler are
 * process-wide state in two function-local statics without a lock, so they belong to the GUI
 * thread.
 */
#include "trdisplay/trui.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QFileDialog>
#include <QLocale>
#include <QProgressDialog>

namespace {
std::function<void(const QString &)> &HelpHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

TTRDisplayUI *&InstalledUI()
{
    static TTRDisplayUI *ui = nullptr;
    return ui;
}
class TProgressBox final : public TTRProgress {
public:
    TProgressBox(QWidget *parent, const QString &text)
        : Box(text, QStringLiteral("Cancel"), 0, Steps, parent)
    {
        Box.setWindowTitle(QApplication::applicationName());
        Box.setWindowModality(Qt::WindowModal);
        // Reaching Steps would otherwise reset and hide the box while the work may still be
        // finishing; with both off it stays until its owner destroys it or the user cancels.
        Box.setAutoClose(false);
        Box.setAutoReset(false);
        // Work that ends at once shows no box at all.
        Box.setMinimumDuration(400);
        Box.setValue(0);
    }
    void SetProgress(int64_t done, int64_t total) override
    {
        // Scales to 0 ... Steps in 64 bits: 3 of 8 gives 3000 / 8 = 375. A total of zero or less
        // leaves the bar alone. The box is window-modal, so setValue processes pending events:
        // Cancel is noticed here, and other slots may run during the call.
        if (total > 0)
            Box.setValue(int(std::clamp<int64_t>(done, 0, total) * Steps / total));
    }
    bool Cancelled() const override { return Box.wasCanceled(); }

private:
    static constexpr int Steps = 1000;
    QProgressDialog Box;
};
} // namespace

void TTRDisplayUI::ShowError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

void TTRDisplayUI::ShowInformation(QWidget *parent, const QString &text)
{
    QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

QMessageBox::StandardButton TTRDisplayUI::Ask(QWidget *parent, const QString &text)
{
    return QMessageBox::question(parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                 QMessageBox::Yes);
}

QString TTRDisplayUI::ChooseSaveFile(QFileDialog &dialog)
{
    // An accepted dialog without a selection counts as cancelled, so callers need to test only for
    // an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::unique_ptr<TTRProgress> TTRDisplayUI::ShowProgress(QWidget *parent, const QString &text)
{
    return std::make_unique<TProgressBox>(parent, text);
}

bool TTRDisplayUI::SetClipboardText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    // The platform gives no result; a clipboard that refused the text reads back something else.
    return clipboard->text() == text;
}

void TTRDisplayUI::ShowHelp(const QString &topic)
{
    if (HelpHandler())
        HelpHandler()(topic);
}

void TTRDisplayUI::Beep() { QApplication::beep(); }

TTRDisplayUI &TRDisplayUI()
{
    static TTRDisplayUI standard;
    return InstalledUI() ? *InstalledUI() : standard;
}

void SetTRDisplayUI(TTRDisplayUI *ui) { InstalledUI() = ui; }

void SetHelpHandler(std::function<void(const QString &topic)> handler)
{
    HelpHandler() = std::move(handler);
}

QString FormatCount(qint64 value)
{
    const QLocale locale;
    return locale.toString(value);
}
