/*
 * Measures and paints one caption, and resizes the widget to fit it. DrawCaption is the shared
 * core: with dcCalcRect it turns the space offered into the space needed, without it the same
 * geometry is painted. PreferredSize wraps the measuring call for AdjustSize, TargetSize and
 * AlignSize, while Paint uses the drawing form. Setters store a value and go through
 * PropertyChanged or AdjustSize, which measures on the widget's own target through a temporary
 * canvas.
 */
#include "diagram/leglabel.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Paints onto a throw-away image of the widget's screen resolution so that a target without a
// canvas can measure text.
class TScreenProbe {
public:
    // Remembers the target's present canvas and swaps in its own painter for the lifetime of the
    // object, so the target must outlive the probe.
    TScreenProbe(const QWidget *W, TTargetInfo &T) : Target(T), Previous(T.Canvas)
    {
        // Dots per inch become dots per metre: 96 / 0.0254 rounds to 3780. The image needs this
        // before begin, because the painter takes its font resolution from the device.
        const int dpm = std::lround(ScreenResolution(W) / 0.0254);
        Image.setDotsPerMeterX(dpm);
        Image.setDotsPerMeterY(dpm);
        Painter.begin(&Image);
        Target.SetCanvas(&Painter);
        // The font has to be applied again after each canvas switch, here and in the destructor,
        // as font state set up for one painter does not hold for another.
        Target.ForgetFont();
    }
    ~TScreenProbe()
    {
        Painter.end();
        Target.SetCanvas(Previous);
        Target.ForgetFont();
    }
    TScreenProbe(const TScreenProbe &) = delete;
    TScreenProbe &operator=(const TScreenProbe &) = delete;

private:
    TTargetInfo &Target;
    QPainter *Previous;
    // Declared before Painter so that it is destroyed after it; a painter must not outlive its
    // paint device.
    QImage Image{4, 4, QImage::Format_ARGB32_Premultiplied};
    QPainter Painter;
};

} // namespace

TLabelLegend::TLabelLegend(QWidget *Parent) : TBasicControl(Parent)
{
    SetBorderStyle(bsNone);
    // Clicks and the context menu belong to the container.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

// Resize is true for changes that alter the measured size, such as a new caption or margin;
// alignment only shifts text inside the box.
void TLabelLegend::PropertyChanged(bool Resize)
{
    update();
    if (Resize)
        AdjustSize();
    Changed();
}

// Switching on measures at once. Switching off keeps the present size, since AdjustSize then
// returns immediately.
void TLabelLegend::SetAutoSize(bool V)
{
    if (FAutoSize == V)
        return;
    FAutoSize = V;
    AdjustSize();
    Changed();
}

void TLabelLegend::SetAlignment(TAlignment V)
{
    if (FAlignment == V)
        return;
    FAlignment = V;
    PropertyChanged(false);
}

void TLabelLegend::SetOrientation(TTextOrientation V)
{
    if (FOrientation == V)
        return;
    FOrientation = V;
    PropertyChanged(false);
}

void TLabelLegend::SetCaption(const std::string &V)
{
    if (FCaption == V)
        return;
    FCaption = V;
    PropertyChanged(true);
}

// Field refers to one of the members of FFrame, so the four margin setters share the comparison,
// the store and the new measurement.
void TLabelLegend::SetFrame(float &Field, float V)
{
    if (Field == V)
        return;
    Field = V;
    PropertyChanged(true);
}

void TLabelLegend::SetFrameLeftChars(float V) { SetFrame(FFrame.LeftChars, V); }
void TLabelLegend::SetFrameRightChars(float V) { SetFrame(FFrame.RightChars, V); }
void TLabelLegend::SetFrameTopLines(float V) { SetFrame(FFrame.TopLines, V); }
void TLabelLegend::SetFrameBotLines(float V) { SetFrame(FFrame.BotLines, V); }

// Writes the fields directly, so the copy causes one repaint and one measurement instead of one
// per property. The evaluator pointer is shared, not cloned.
void TLabelLegend::Assign(const TLabelLegend &Source)
{
    FCaption = Source.FCaption;
    FAlignment = Source.FAlignment;
    FAutoSize = Source.FAutoSize;
    FFrame = Source.FFrame;
    FOrientation = Source.FOrientation;
    Evaluator = Source.Evaluator;
    // isHidden tells the field's own state, whereas isVisible would also be false when merely a
    // parent is hidden. It is set before AdjustSize, which skips an invisible field.
    setVisible(!Source.isHidden());
    Invalidate();
    AdjustSize();
}

std::string TLabelLegend::ShownCaption() const
{
    return Evaluator ? Evaluator->Evaluate(0, FCaption) : FCaption;
}

int TLabelLegend::AlignmentFlags() const
{
    switch (FAlignment) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

// Works in three steps: inset R by the margins, measure or draw in the inner rectangle, then add
// the margins back into R. Without a canvas it returns false and leaves R as it was.
bool TLabelLegend::DrawCaption(TRect &R, int Flags)
{
    ApplyTargetFont();
    TTargetInfo &t = Target();
    const int C = t.CharWidth, H = t.LineHeight();
    const bool measure = (Flags & dcCalcRect) != 0;
    TRect r = R;
    // Margins scale with the font: 1.5 characters at a width of 8 give 12 pixels. With 12 on both
    // sides, a rectangle 20 pixels wide has no inner width left and counts as empty.
    r.Left += RoundEven(double(C) * FFrame.LeftChars);
    r.Right -= RoundEven(double(C) * FFrame.RightChars);
    r.Top += RoundEven(double(H) * FFrame.TopLines);
    r.Bottom -= RoundEven(double(H) * FFrame.BotLines);
    const bool insetEmpty = r.Right <= r.Left || r.Bottom <= r.Top;
    r = InsetCaptionRect(R, FFrame, C, H);
    const QString text = QString::fromStdString(ShownCaption());
    QPainter *p = t.Canvas;
    if (!p)
        return false;
    p->setBackgroundMode(Qt::TransparentMode);
    const int textWidth = t.TextExtent(text.toStdString()).Width;
    switch (FOrientation) {
    case toRot_0: {
        // The caller's vertical alignment bits are removed because the text is placed at the top
        // in both modes.
        const int qtFlags = Flags & ~dcCalcRect & ~Qt::AlignVertical_Mask;
        if (measure) {
            // Measured left-aligned: the result keeps Left and Top and ends at the widest line.
            const int wrapWidth = (qtFlags & Qt::TextWordWrap) ? r.Width() : 1 << 20;
            const QRect br = p->boundingRect(QRect(r.Left, r.Top, wrapWidth, 1 << 20),
                                             (qtFlags & ~Qt::AlignHorizontal_Mask) | Qt::AlignLeft | Qt::AlignTop,
                                             text);
            r.Right = r.Left + br.width();
            r.Bottom = r.Top + br.height();
        } else {
            p->save();
            p->setPen(TBasicControl::LabelColor);
            // Intersecting keeps a clip already set on the canvas; replacing it could let text
            // spill outside that area.
            p->setClipRect(ToQRect(r), Qt::IntersectClip);
            p->drawText(ToQRect(r), qtFlags | Qt::AlignTop, text);
            p->restore();
        }
        break;
    }
    case toRot_90:
    case toRot_270: {
        if (measure) {
            // Turned text is a single line, so its line height becomes the width and its text
            // length the height.
            r.Right = r.Left + H;
            r.Bottom = r.Top + textWidth;
            break;
        }
        const int h = Flags & Qt::AlignHorizontal_Mask;
        int x, q;
        if (FOrientation == toRot_90) {
            x = r.Left;
            // This turn runs upwards, so q is the lower end of the text. With Top 0, Bottom 100
            // and a text length of 40, centring gives 70 and the text ends at 30.
            q = (h & Qt::AlignHCenter) ? (r.Top + r.Bottom + textWidth) / 2
                : (h & Qt::AlignRight) ? r.Top + textWidth
                                       : r.Bottom - C;
        } else {
            // Turned the other way, the letters' top edge faces right, so the rotation point lies
            // one character height in from the left and the text runs down from q.
            x = r.Left + t.CharHeight;
            q = (h & Qt::AlignHCenter) ? (r.Top + r.Bottom - textWidth) / 2
                : (h & Qt::AlignRight) ? r.Bottom - textWidth
                                       : r.Top;
        }
        p->save();
        p->setPen(TBasicControl::LabelColor);
        p->translate(x, q);
        p->rotate(FOrientation == toRot_90 ? -90 : 90);
        // Single line, its cell's top edge on the rotation point, as a turned font draws.
        p->drawText(QPoint(0, t.Metrics.Ascent), text);
        p->restore();
        break;
    }
    case toRot_180:
        break;
    }
    R = OutsetCaptionRect(r, FFrame, C, H);
    return !(FOrientation == toRot_0 && insetEmpty);
}

// Returns the offered space unchanged when the field is hidden or not auto-sized. An empty caption
// still gets a square one line high, so the field does not collapse to nothing.
QSize TLabelLegend::PreferredSize(const TRect &Space)
{
    if (!IsVisibleFlag(this) || !FAutoSize)
        return QSize(Space.Width(), Space.Height());
    ApplyTargetFont();
    const int H = Target().LineHeight();
    if (FCaption.empty())
        return QSize(H, H);
    TRect r = Space;
    if (Align() == alTop || Align() == alBottom)
        r.Bottom = r.Top; // the width decides the wrapping
    DrawCaption(r, AlignmentFlags() | Qt::TextWordWrap | Qt::TextExpandTabs | dcCalcRect);
    return QSize(r.Width(), r.Height());
}

QSize TLabelLegend::TargetSize()
{
    // Measuring needs a canvas; one that is already set is used as it is, so the result fits that
    // device.
    if (!Target().Canvas) {
        TScreenProbe probe(this, Target());
        return PreferredSize(Target().Rect);
    }
    return PreferredSize(Target().Rect);
}

// FAdjusting blocks re-entry: a resize can come back through BoundsChanged, which calls this
// method again.
void TLabelLegend::AdjustSize()
{
    if (FAdjusting || !FAutoSize || !IsVisibleFlag(this) || ExternalTarget())
        return;
    FAdjusting = true;
    UseOwnTarget();
    QSize want;
    {
        TScreenProbe probe(this, OwnTarget());
        want = PreferredSize(OwnTarget().Rect);
    }
    QSize now = size();
    switch (Align()) {
    case alTop:
    case alBottom: {
        int h = want.height();
        // A docked field takes at most half of its parent's height: 200 wanted in a parent of 300
        // gives 150.
        if (parentWidget())
            h = std::min(h, parentWidget()->height() / 2);
        now.setHeight(h);
        break;
    }
    case alLeft:
    case alRight: now.setWidth(want.width()); break;
    case alNone: now = want; break;
    // A field that fills its parent has no dimension of its own to adjust.
    case alClient: break;
    }
    if (now != size()) {
        resize(now);
        RequestRealign();
    }
    FAdjusting = false;
}

// Measures only when T is the current target and not the screen; otherwise the base class decides.
// Top and bottom fields are held to half of Space, as in AdjustSize.
QSize TLabelLegend::AlignSize(TTargetInfo &T, const TRect &Space)
{
    if (T.IsScreen() || &T != &Target())
        return TBasicControl::AlignSize(T, Space);
    QSize want = PreferredSize(Space);
    if ((Align() == alTop || Align() == alBottom) && want.height() > Space.Height() / 2 && FAutoSize)
        want.setHeight(std::max(0, Space.Height() / 2));
    return want;
}

void TLabelLegend::Paint()
{
    TBasicControl::Paint();
    // A copy, because DrawCaption writes its result back into the rectangle.
    TRect r = Target().Rect;
    DrawCaption(r, AlignmentFlags() | Qt::TextWordWrap | Qt::TextExpandTabs);
}

// A new width changes where the caption wraps, so the height has to be measured again.
void TLabelLegend::BoundsChanged()
{
    TBasicControl::BoundsChanged();
    AdjustSize();
}

void TLabelLegend::changeEvent(QEvent *Event)
{
    TBasicControl::changeEvent(Event);
    if (Event->type() == QEvent::FontChange) {
        AdjustSize();
        Invalidate();
    }
}
