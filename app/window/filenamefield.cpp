#include "app/window/filenamefield.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int TextMargin = 4;       // pixels between frame and text
constexpr int PreferredChars = 60;  // the field shows about this many average characters
} // namespace

TFileNameField::TFileNameField(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void TFileNameField::SetFileName(const QString &name)
{
    if (name == Name)
        return;
    Name = name;
    // The whole name is always at hand, however much of it the field shows.
    setToolTip(Name);
    update();
}

void TFileNameField::SetStateText(const QString &text)
{
    if (text == State)
        return;
    State = text;
    update();
}

void TFileNameField::SetHighlighted(bool on)
{
    if (on == HighlightOn)
        return;
    HighlightOn = on;
    update();
}

QString TFileNameField::DisplayedText() const
{
    const QFontMetrics metrics = fontMetrics();
    const int available = contentsRect().width() - 2 * TextMargin;
    const QString suffix = State.isEmpty() ? QString() : QStringLiteral(" ") + State;
    // The state is never cut; the name gives way, in the middle, where a path is least telling.
    const int nameWidth = std::max(0, available - metrics.horizontalAdvance(suffix));
    return metrics.elidedText(Name, Qt::ElideMiddle, nameWidth) + suffix;
}

QColor TFileNameField::TextColour() const
{
    return HighlightOn ? HighlightColour() : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
}

QSize TFileNameField::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int frame = 2 * frameWidth();
    return {metrics.averageCharWidth() * PreferredChars + 2 * TextMargin + frame,
            metrics.height() + 2 * TextMargin + frame};
}

QSize TFileNameField::minimumSizeHint() const
{
    const QSize preferred = sizeHint();
    return {preferred.width() / 3, preferred.height()};
}

void TFileNameField::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(TextColour());
    const QRect area = contentsRect().adjusted(TextMargin, 0, -TextMargin, 0);
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, DisplayedText());
}
