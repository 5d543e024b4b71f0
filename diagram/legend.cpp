/*
 * Keeps the legend entries and lays them out in a single row while painting. Adding, clearing or
 * restyling entries only invalidates the control; Paint expands each text, measures the result and
 * stores the entry's left edge in Info.Position. Positions therefore refer to the target painted
 * last. TargetSize reserves the height that this one row needs.
 */
#include "diagram/legend.h"

#include <QPainter>

TLegendControl::TLegendControl(QWidget *Parent) : TBasicControl(Parent)
{
    SetBorderStyle(bsNone);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void TLegendControl::Clear()
{
    Entries.clear();
    Invalidate();
}

int TLegendControl::Add(const std::string &Text, int Tag, bool FromRight)
{
    TEntry e;
    e.Text = Text;
    e.Info.FromRight = FromRight;
    e.Info.Tag = Tag;
    e.Style = QPen(Qt::black, 1);
    Entries.push_back(e);
    Invalidate();
    return Count();
}

int TLegendControl::AddLeft(const std::string &Text, int Tag) { return Add(Text, Tag, false); }
int TLegendControl::AddRight(const std::string &Text, int Tag) { return Add(Text, Tag, true); }

QPen TLegendControl::Style(int I) const
{
    if (I < 1 || I > Count())
        return QPen();
    return Entries[static_cast<size_t>(I - 1)].Style;
}

void TLegendControl::SetStyle(int I, const QPen &S)
{
    if (I < 1 || I > Count())
        return;
    Entries[static_cast<size_t>(I - 1)].Style = S;
    Invalidate();
}

QSize TLegendControl::TargetSize()
{
    if (!AutoSize || isHidden())
        return QSize(Target().Rect.Width(), Target().Rect.Height());
    if (Entries.empty())
        return QSize(Target().Rect.Width(), 0);
    const int h = LineHeight();
    // A line height of 16 with 0.5 frame lines above and 0.25 below gives 16 * 1.75 = 28.
    return QSize(Target().Rect.Width(), RoundEven(h * (1.0 + FrameTopLines + FrameBotLines)));
}

void TLegendControl::Paint()
{
    TBasicControl::Paint();
    TTargetInfo &t = Target();
    QPainter &p = *t.Canvas;
    const int c = CharWidth(), h = LineHeight();
    const int top = t.Rect.Top + RoundEven(h * double(FrameTopLines));
    const int symbol = 3 * c;
    // Two cursors move towards each other, so the first right-hand entry is the outermost. With c
    // = 6 and a strip from 0 to 300 they start at 6 and 294. A text 40 wide makes w = 18 + 3 + 40
    // = 61, which moves left to 79 or right to 221.
    int left = t.Rect.Left + c, right = t.Rect.Right - c;
    for (TEntry &e : Entries) {
        const std::string text = Evaluator ? Evaluator->Evaluate(e.Info.Tag, e.Text) : e.Text;
        const int w = symbol + c / 2 + t.TextExtent(text).Width;
        const int x = e.Info.FromRight ? right - w : left;
        e.Info.Position = x;
        QPen pen = e.Style;
        // The entry's width is scaled as a pen weight for the target, with 0 raised to 1
        // beforehand. Only the copy is changed, so repeated paints do not scale it again.
        pen.setWidth(std::max(1, t.PenWidth(std::max(1, pen.width()))));
        p.setPen(pen);
        p.drawLine(x, top + h / 2, x + symbol, top + h / 2);
        p.setPen(LabelColor);
        t.TextOut(x + symbol + c / 2, top, text);
        if (e.Info.FromRight)
            right = x - 2 * c;
        else
            left = x + w + 2 * c;
    }
}
