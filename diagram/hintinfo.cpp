/*
 * Shows a text bubble with a pointer on the parent widget. ShowAt splits the text into lines,
 * Measure derives the box size from them, and Place turns size and anchor into the widget's
 * geometry and the pointer's direction. The three steps depend on each other in that order, and
 * Paint draws from the fields they leave behind.
 */
#include "diagram/hintinfo.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

THintInfo::THintInfo(QWidget *Parent) : TGhostControl(Parent)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 128));
    setPalette(pal);
    // Mouse events go to the widget below, so the bubble does not get in the way of work on the
    // plot.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void THintInfo::ShowAt(int X, int Y, const std::string &Text)
{
    if (Text.empty()) {
        Hide();
        return;
    }
    FText = Text;
    AnchorX = X;
    AnchorY = Y;
    Changed();
    FLines.clear();
    std::string line;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            // A carriage return and line feed pair counts as one break, whereas two line feeds in
            // a row produce an empty line between them.
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
            FLines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // The remainder is added even when empty, so FLines has at least one line and a text ending in
    // a break gets a blank last line.
    FLines.push_back(line);
    Measure();
    Place();
    update();
    show();
    raise();
}

void THintInfo::Measure()
{
    TTargetInfo screen(tkScreen, ScreenResolution(this), nullptr);
    MeasureOnScreen(this, font(), screen);
    const QFontMetrics fm(font(), this);
    int widest = 0;
    for (const auto &l : FLines)
        widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(l)));
    // The extra character width leaves about half a character free on either side of the widest
    // line, as Paint centres the text. With a character height of 15, two lines give a box height
    // of 34 and a pointer length of 10.
    BoxWidth = screen.CharWidth + widest;
    BoxHeight = static_cast<int>(FLines.size()) * screen.CharHeight + 4;
    PointerLength = screen.CharHeight * 2 / 3;
}

void THintInfo::Place()
{
    const int parentWidth = parentWidget() ? parentWidget()->width() : BoxWidth;
    const THintPlacement p = PlaceHint(AnchorX, AnchorY, BoxWidth, BoxHeight, PointerLength, parentWidth);
    PointerX = p.PointerX;
    PointerDown = p.PointerDown;
    setGeometry(p.Left, p.Top, p.Width, p.Height);
}

void THintInfo::Paint()
{
    TBasicControl::Paint();
    TTargetInfo &t = Target();
    if (!t.IsScreen())
        return;
    QPainter &p = *t.Canvas;
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::white);
    p.setBrush(Qt::blue);
    const int h = height();
    QRect box;
    if (PointerDown) {
        // The base lies one row inside the lower edge of the box. The box is drawn afterwards and
        // covers it, so no gap shows between the two.
        const QPoint tri[] = {{PointerX - 5, BoxHeight - 2}, {PointerX, h - 1}, {PointerX + 5, BoxHeight - 2}};
        p.drawPolygon(tri, 3);
        box = QRect(0, 0, BoxWidth - 1, BoxHeight - 1);
    } else {
        const QPoint tri[] = {{PointerX - 5, h - BoxHeight}, {PointerX, 1}, {PointerX + 5, h - BoxHeight}};
        p.drawPolygon(tri, 3);
        box = QRect(0, h - BoxHeight, BoxWidth - 1, BoxHeight - 1);
    }
    p.drawRoundedRect(box, 5, 5);
    p.setPen(Qt::white);
    const QRect text = box.adjusted(1, 2, 0, 0);
    QStringList lines;
    for (const auto &l : FLines)
        lines << QString::fromStdString(l);
    p.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, lines.join('\n'));
}
