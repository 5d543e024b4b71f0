/*
 * Lets an edit receive only key presses that type ASCII digits or the decimal separator, or that
 * type nothing, and beeps for each one it swallows. The filter reads the default locale on every
 * press, so a changed separator counts at once.
 */
#include "app/window/floatkeyfilter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>

bool AcceptFloatKey(const QKeyEvent &event, const QString &decimalPoint)
{
    // Must come before the Ctrl rule below, which would refuse C and V as letters.
    if (event.matches(QKeySequence::Copy) || event.matches(QKeySequence::Paste))
        return true;
    switch (event.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return true;
    default:
        break;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // Ctrl with a letter types a control character (cut, undo, select all ...): not allowed.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier)) {
        const int key = event.key();
        return !(key >= Qt::Key_A && key <= Qt::Key_Z) && !(key >= Qt::Key_BracketLeft && key <= Qt::Key_Underscore);
    }
    const QString text = event.text();
    if (text.isEmpty() || !text.at(0).isPrint())
        return true; // types nothing: navigation, Delete, function keys
    if (text == decimalPoint)
        return true;
    // Compared by value, because QChar::isDigit would also accept the digits of other scripts.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

bool TFloatKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!AcceptFloatKey(*key, QLocale().decimalPoint())) {
            QApplication::beep();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
