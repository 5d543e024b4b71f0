#pragma once
// Key filter of the number fields of the dialogs: lets through the characters a field can hold
// and refuses every other typed character with a beep. Keys that type nothing (arrows, Delete,
// Tab, Return, Escape, function keys) always pass, so the dialogs stay usable from the keyboard.
#include <QObject>

class QLineEdit;

class TEditKeyFilter : public QObject {
    Q_OBJECT
public:
    enum TAllow : unsigned {
        Digits = 0,
        Minus = 1u << 0,            // "-" (offsets relative to the trigger)
        DecimalSeparator = 1u << 1, // the user's decimal separator
        Clipboard = 1u << 2,        // Ctrl+C and Ctrl+V
    };
    // Installs itself on edit (and is owned by it).
    static TEditKeyFilter *Install(QLineEdit *edit, unsigned allow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TEditKeyFilter(QObject *parent, unsigned allow) : QObject(parent), Allow(allow) {}
    unsigned Allow;
};
