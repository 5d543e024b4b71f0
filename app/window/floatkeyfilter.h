#pragma once
// Key filter of the cut-off edits: only digits, the locale's decimal separator, Backspace,
// Ctrl+C and Ctrl+V can be typed; any other typed character is swallowed with a beep. Keys that
// type nothing (arrows, Delete, Home, Tab, Enter, Esc, F1) pass, so editing, focus moves and the
// window's own keys keep working.
#include <QObject>
#include <QString>

class QKeyEvent;

// Whether a key press may reach the edit. decimalPoint is the locale's separator, e.g. "," or ".".
bool AcceptFloatKey(const QKeyEvent &event, const QString &decimalPoint);

class TFloatKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
