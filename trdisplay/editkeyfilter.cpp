/*
 * Sorts the key presses of a line edit: returning false hands the event on, returning true drops
 * it after a beep.
 */
#include "trdisplay/editkeyfilter.h"

#include "trdisplay/trui.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

TEditKeyFilter *TEditKeyFilter::Install(QLineEdit *edit, unsigned allow)
{
    auto *filter = new TEditKeyFilter(edit, allow);
    edit->installEventFilter(filter);
    return filter;
}

bool TEditKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Tested before the text, since Ctrl+C can carry a control character that the digit test would
    // refuse.
    if ((Allow & Clipboard) && (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste)))
        return false;
    const QString text = key->text();
    if (text.isEmpty())
        return false;
    // These keys can carry text too, such as "\r" for Return.
    switch (key->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default: break;
    }
    const QChar c = text.at(0);
    // Position is not checked, so "1-2" can be typed, and pasted text is not looked at; whoever
    // reads the field must parse it.
    const bool ok = (text.size() == 1 && c >= u'0' && c <= u'9')
        || ((Allow & Minus) && text == QStringLiteral("-"))
        || ((Allow & DecimalSeparator) && text == QLocale().decimalPoint());
    if (ok)
        return false;
    TRDisplayUI().Beep();
    return true;
}
