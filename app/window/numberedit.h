#pragma once
// An edit with its up-down control: a spin box whose text can be set back to its position, as
// the window does when the user leaves it with a text that never became a number in range.
#include <QLineEdit>
#include <QSpinBox>

class TNumberEdit : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    // text := the position in decimal
    void ShowPosition() { lineEdit()->setText(prefix() + textFromValue(value()) + suffix()); }
};
