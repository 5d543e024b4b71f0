#include "app/window/dialogs.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>

std::optional<QString> TStandardDialogs::ChooseFile(QFileDialog &dialog)
{
    const int result = dialog.exec();
    // The name edit's completer shows its list in a window of its own. Enter on a typed name
    // accepts the dialog past the list, and hiding the dialog leaves that window standing.
    for (QCompleter *completer : dialog.findChildren<QCompleter *>())
        if (QAbstractItemView *list = completer->popup(); list && list->isVisible())
            list->hide();
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return std::nullopt;
    return files.front();
}

QMessageBox::StandardButton TStandardDialogs::Ask(QWidget *parent, const QString &text)
{
    return QMessageBox::question(parent, QCoreApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
}

void TStandardDialogs::ShowError(QWidget *parent, const QString &text)
{
    QMessageBox::critical(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

void TWindowNotifier::ShowMessage(const std::string &text)
{
    // The core writes line breaks as "\r" (and "\r\n"); a message box wants "\n".
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    shown.replace('\r', '\n');
    Dialogs.ShowError(Parent, shown);
}
