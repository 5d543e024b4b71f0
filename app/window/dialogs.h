#pragma once
// The modal questions the main window asks. Behind one interface so that a test can answer them
// without a human; the program uses TStandardDialogs.
#include <QMessageBox>
#include <QString>

#include <optional>

#include "trfile/notifier.h"

class QFileDialog;
class QWidget;

class TMainFormDialogs {
public:
    virtual ~TMainFormDialogs() = default;
    // Runs the prepared open dialog; the chosen file, or none when the user cancelled.
    virtual std::optional<QString> ChooseFile(QFileDialog &dialog) = 0;
    // The stop confirmation: Yes, No or Cancel.
    virtual QMessageBox::StandardButton Ask(QWidget *parent, const QString &text) = 0;
    // A modal error box with a single OK button.
    virtual void ShowError(QWidget *parent, const QString &text) = 0;
};

class TStandardDialogs : public TMainFormDialogs {
public:
    std::optional<QString> ChooseFile(QFileDialog &dialog) override;
    QMessageBox::StandardButton Ask(QWidget *parent, const QString &text) override;
    void ShowError(QWidget *parent, const QString &text) override;
};

// Message boxes of core code (the opener, the extraction run) through the window's dialogs.
// Must be called on the main thread; the core dispatches there before it notifies.
class TWindowNotifier : public TNotifier {
public:
    TWindowNotifier(TMainFormDialogs &dialogs, QWidget *parent)
        : Dialogs(dialogs)
        , Parent(parent)
    {
    }
    void ShowMessage(const std::string &text) override;

private:
    TMainFormDialogs &Dialogs;
    QWidget *Parent;
};
