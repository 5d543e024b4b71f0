/*
 * Base widgets that paint the same picture on the screen and on an export target. The basic
 * control draws through a TTargetInfo: paintEvent lends it a painter on the widget or on a buffer,
 * while BeginTarget swaps in the caller's target until EndTarget. The focusable container arranges
 * aligned children; AlignChildren computes their rectangles for the screen and again, in target
 * units, for PaintTo. PrintTo runs the whole export over the tree of children. One flag blocks
 * painting within painting, another holds off screen paints and realigning during an export.
 */
#include "diagram/basctrl.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// Clears a flag on every exit of a scope.
class TFlagGuard {
public:
    // The destructor clears to false, not to the former value, so two guards on one flag must not
    // nest.
    explicit TFlagGuard(bool &Flag) : F(Flag) { F = true; }
    ~TFlagGuard() { F = false; }
    TFlagGuard(const TFlagGuard &) = delete;
    TFlagGuard &operator=(const TFlagGuard &) = delete;

private:
    bool &F;
};

bool IsPrintableChild(QWidget *W);

} // namespace

bool IsVisibleFlag(const QWidget *W)
{
    // isHidden ignores hidden ancestors, unlike isVisible. A window that was never shown is hidden
    // by default, without an explicit hide; it counts as visible here, so it can be exported
    // before it first appears.
    return !W->isHidden() || (W->isWindow() && !W->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

int ScreenResolution(const QWidget *W)
{
    const int dpi = W ? W->logicalDpiX() : 96;
    return dpi > 0 ? dpi : 96;
}

void MeasureOnScreen(const QWidget *W, const QFont &Font, TTargetInfo &Target)
{
    const int dpi = ScreenResolution(W);
    QImage probe(4, 4, QImage::Format_ARGB32_Premultiplied);
    // Text metrics depend on the image's resolution, not on its size, so 4 x 4 pixels suffice. 96
    // dpi become 96 / 0.0254 = 3780 dots per metre.
    probe.setDotsPerMeterX(std::lround(dpi / 0.0254));
    probe.setDotsPerMeterY(std::lround(dpi / 0.0254));
    QPainter painter(&probe);
    QPainter *previous = Target.Canvas;
    Target.SetCanvas(&painter);
    Target.ForgetFont();
    Target.ApplyFont(Font);
    painter.end();
    Target.SetCanvas(previous);
    Target.ForgetFont();
}

// ---- alignment ------------------------------------------------------------------------------------

void TAlignable::SetAlign(TAlign A)
{
    if (FAlign == A)
        return;
    FAlign = A;
    RequestRealign();
}

int TAlignable::ItemLeft() const { return AlignSelf->x(); }
int TAlignable::ItemTop() const { return AlignSelf->y(); }
int TAlignable::ItemWidth() const { return AlignSelf->width(); }
int TAlignable::ItemHeight() const { return AlignSelf->height(); }

QSize TAlignable::AlignSize(TTargetInfo &Target, const TRect &)
{
    QSize s = AlignSelf->size();
    if (!Target.IsScreen()) {
        // Keeps the size in inches: 100 pixels at 96 dpi become 625 on a 600 dpi target.
        const double scale = double(Target.Resolution) / ScreenResolution(AlignSelf);
        s = QSize(RoundEven(s.width() * scale), RoundEven(s.height() * scale));
    }
    return s;
}

void TAlignable::RequestRealign()
{
    if (auto *parent = qobject_cast<TFocusControl *>(AlignSelf->parentWidget()))
        parent->PostRealign();
}

// Edges are served in a fixed order: top and bottom take the full width, left and right what
// remains between them, and each client gets the whole remainder. In 200 x 100, a top child of
// height 20 gets 200 x 20, a left one of width 50 gets 50 x 80 and a client 150 x 80.
std::vector<TAlignedChild> AlignChildren(QWidget *Parent, const TRect &Client, TTargetInfo &Target,
                                         bool ForExport)
{
    TSortTopList tops;
    TSortBotList bottoms;
    TSortLeftList lefts;
    TSortRightList rights;
    std::vector<TAlignable *> clients;
    const QObjectList &children = Parent->children();
    // Backwards, so that of children on the same edge the one created first comes first (an
    // equal item is inserted before the ones present).
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto *w = qobject_cast<QWidget *>(*it);
        auto *a = dynamic_cast<TAlignable *>(*it);
        if (!w || !a || w->isHidden() || w->isWindow())
            continue;
        if (ForExport && !IsPrintableChild(w))
            continue;
        switch (a->Align()) {
        case alTop: tops.AddControl(a); break;
        case alBottom: bottoms.AddControl(a); break;
        case alLeft: lefts.AddControl(a); break;
        case alRight: rights.AddControl(a); break;
        // Inserting in front undoes the backward walk, so clients come out in order of creation.
        case alClient: clients.insert(clients.begin(), a); break;
        case alNone: break;
        }
    }
    std::vector<TAlignedChild> out;
    TRect r = Client;
    auto take = [&](TSortedList &, TControlList &list, TAlign side) {
        for (int i = 0; i < list.Count(); ++i) {
            auto *a = static_cast<TAlignable *>(list.Control(i));
            // The child is asked with the space still free. A wish for more is cut: with 30 pixels
            // left, a height of 50 gets 30 and the next child 0. The cast above holds because only
            // TAlignable items were added to the lists.
            const QSize want = a->AlignSize(Target, r);
            TRect c = r;
            switch (side) {
            case alTop:
                c.Bottom = std::min(r.Bottom, r.Top + std::max(0, want.height()));
                r.Top = c.Bottom;
                break;
            case alBottom:
                c.Top = std::max(r.Top, r.Bottom - std::max(0, want.height()));
                r.Bottom = c.Top;
                break;
            case alLeft:
                c.Right = std::min(r.Right, r.Left + std::max(0, want.width()));
                r.Left = c.Right;
                break;
            default:
                c.Left = std::max(r.Left, r.Right - std::max(0, want.width()));
                r.Right = c.Left;
                break;
            }
            out.push_back({a, c});
        }
    };
    take(tops, tops, alTop);
    take(bottoms, bottoms, alBottom);
    take(lefts, lefts, alLeft);
    take(rights, rights, alRight);
    for (TAlignable *a : clients)
        out.push_back({a, r});
    return out;
}

// ---- TBasicControl -------------------------------------------------------------------------------

TBasicControl::TBasicControl(QWidget *Parent)
    : QWidget(Parent), TAlignable(this), WhiteScheme(DefaultWhiteScheme()),
      FOwnTarget(std::make_unique<TTargetInfo>(tkScreen, 96, nullptr)), FTarget(FOwnTarget.get())
{
    FOwnTarget->Resolution = ScreenResolution(this);
    // Qt then does not erase the background before a paint, so Paint has to cover the whole area.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFont(QFont("Arial", 8));
    resize(50, 40);
    const TColorSet colors = ColorsFor(true, WhiteScheme);
    BackColor = colors.BackColor;
    PlotColor = colors.PlotColor;
    GridColor = colors.GridColor;
    FrameColor = colors.FrameColor;
    AxisColor = colors.AxisColor;
    LabelColor = colors.LabelColor;
}

TBasicControl::~TBasicControl() = default;

void TBasicControl::SetBorderStyle(TBorderStyle Style)
{
    if (FBorderStyle == Style)
        return;
    FBorderStyle = Style;
    Invalidate();
}

void TBasicControl::SetBuffered(bool B)
{
    // Dropping the buffer also drops the overlay. Switching on allocates nothing here;
    // EnsureBuffer does so at the next paint.
    if (!B) {
        Buffer = QImage();
        OverlayImage = QImage();
        FBufferValid = false;
        FOverlay = false;
    }
    FBuffered = B;
    Invalidate();
}

void TBasicControl::SetOverlay(bool B)
{
    const bool was = FBuffered;
    SetBuffered(false);
    // Set after SetBuffered(false), which would clear it.
    FOverlay = B;
    if (was)
        SetBuffered(true);
    update();
}

void TBasicControl::Changed()
{
    // Marks the picture as stale without asking for a paint; Invalidate does both. The next
    // paintEvent then redraws the buffer instead of just copying it.
    FNeedsRepaint = true;
}

void TBasicControl::Invalidate()
{
    Changed();
    // An update asked for while painting is queued until the event loop runs again; with this as
    // context it is discarded if the widget is destroyed first.
    if (FPainting)
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    else
        update();
}

void TBasicControl::UseOwnTarget()
{
    FTarget = FOwnTarget.get();
    // Painters are local to one paint, so no pointer to one may outlive it. Callers therefore set
    // the canvas after this call.
    FOwnTarget->SetCanvas(nullptr);
    FOwnTarget->ForgetFont();
    FOwnTarget->Resolution = ScreenResolution(this);
    FOwnTarget->Rect = {0, 0, width(), height()};
}

void TBasicControl::BeginTarget(TTargetInfo *Info)
{
    // A control that refuses keeps its own target and leaves FExternalTarget false, so the later
    // PaintTo and EndTarget pass it by.
    if (!IsVisibleFlag(this) || !Printable || !Info)
        return;
    FExternalTarget = true;
    FTarget = Info;
    Changed();
    TargetChanged();
}

void TBasicControl::PaintTo(const TRect &R)
{
    if (!IsVisibleFlag(this) || !Printable || !FExternalTarget)
        return;
    Target().Rect = R;
    DoPaint();
}

void TBasicControl::EndTarget()
{
    if (!FExternalTarget)
        return;
    UseOwnTarget();
    FExternalTarget = false;
    TargetChanged();
    // The screen buffer is still the screen picture, but layout-dependent state was recomputed for
    // the export; paint afresh.
    Invalidate();
}

void TBasicControl::EnsureMetrics()
{
    TTargetInfo &t = Target();
    // CharHeight 0 means not measured yet. Outside a paint there may be no active painter, so a
    // probe image is measured instead.
    if (t.CharHeight != 0)
        return;
    if (t.Canvas && t.Canvas->isActive())
        ApplyTargetFont();
    else
        MeasureOnScreen(this, font(), t);
}

int TBasicControl::LineHeight()
{
    EnsureMetrics();
    return Target().LineHeight();
}

int TBasicControl::CharWidth()
{
    EnsureMetrics();
    return Target().CharWidth;
}

int TBasicControl::CharHeight()
{
    EnsureMetrics();
    return Target().CharHeight;
}

QSize TBasicControl::TargetSize()
{
    return QSize(Target().Rect.Width(), Target().Rect.Height());
}

void TBasicControl::ApplyTargetFont()
{
    Target().ApplyFont(font());
}

void TBasicControl::SetColors()
{
    // Paint calls this each time, so a control changes between screen and export colours by
    // itself. A background given by the target wins over the scheme, but only off the screen.
    const TColorSet c = ColorsFor(Target().IsScreen(), WhiteScheme);
    BackColor = c.BackColor;
    PlotColor = c.PlotColor;
    GridColor = c.GridColor;
    FrameColor = c.FrameColor;
    AxisColor = c.AxisColor;
    LabelColor = c.LabelColor;
    Target().SchemeIndex = c.SchemeIndex;
    if (!Target().IsScreen() && Target().Background)
        BackColor = *Target().Background;
}

void TBasicControl::Paint()
{
    TTargetInfo &t = Target();
    t.Canvas->setClipping(false);
    SetColors();
    ApplyTargetFont();
    if (PaintBackground && (t.Kind == tkScreen || t.Kind == tkBitmap))
        t.Canvas->fillRect(ToQRect(t.Rect), BackColor);
    t.DrawBorder(FBorderStyle, t.Rect);
}

void TBasicControl::BeforeClientPaint()
{
    Target().SetPen(Target().PenWidth(3), Qt::green);
}

void TBasicControl::DoOnPaint()
{
    if (!OnPaint)
        return;
    BeforeClientPaint();
    OnPaint(this);
}

void TBasicControl::AfterPaint()
{
    if (!FExternalTarget)
        UseOwnTarget();
}

bool TBasicControl::ParentArranges() const
{
    const QWidget *p = parentWidget();
    return p && p->inherits("TArranger");
}

void TBasicControl::BoundsChanged()
{
    if (!isHidden())
        UseOwnTarget();
}

void TBasicControl::PaintLayers()
{
    TTargetInfo &t = Target();
    // Cleared before painting: a change made while painting (a margin grown to fit the labels)
    // must survive, so that the next paint redraws instead of copying this picture.
    FNeedsRepaint = false;
    t.Canvas->save();
    Paint();
    DoOnPaint();
    // With a valid buffer the overlay stays out, or it would become part of the stored picture;
    // PaintFromBuffer adds it to a copy. Exports and unbuffered paints draw it here.
    if (FOverlay && OnPaintOverlay && !(FBuffered && FBufferValid && t.IsScreen()))
        OnPaintOverlay(this, t);
    t.Canvas->restore();
    t.Canvas->setClipping(false);
    ++FPaintCount;
}

void TBasicControl::DoPaint()
{
    if (FPainting || !IsVisibleFlag(this) || !Target().Canvas)
        return;
    TFlagGuard guard(FPainting);
    PaintLayers();
    AfterPaint();
}

void TBasicControl::EnsureBuffer()
{
    const qreal dpr = devicePixelRatioF();
    // In device pixels: 50 x 40 at ratio 1.5 makes 75 x 60. At least 1, because an empty size
    // would give a null image and be taken for a failed allocation.
    const QSize want(std::max(1, qRound(width() * dpr)), std::max(1, qRound(height() * dpr)));
    if (FBufferValid && Buffer.size() == want)
        return;
    Changed();
    Buffer = QImage(want, QImage::Format_ARGB32_Premultiplied);
    FBufferValid = !Buffer.isNull();
    if (!FBufferValid) {
        // No memory for the bitmap: paint directly from now on.
        Buffer = QImage();
        OverlayImage = QImage();
        FBuffered = false;
        return;
    }
    Buffer.setDevicePixelRatio(dpr);
    const int dpm = std::lround(ScreenResolution(this) / 0.0254);
    Buffer.setDotsPerMeterX(dpm);
    Buffer.setDotsPerMeterY(dpm);
    // A new QImage has undefined pixels, and Paint may skip the background.
    Buffer.fill(BackColor);
}

void TBasicControl::PaintFromBuffer(QPainter &Screen)
{
    if (FOverlay && OnPaintOverlay) {
        // The overlay goes on a copy, so it can change with a mere update() while the picture
        // below is reused.
        OverlayImage = Buffer.copy();
        QPainter overlay(&OverlayImage);
        UseOwnTarget();
        FOwnTarget->SetCanvas(&overlay);
        OnPaintOverlay(this, *FOwnTarget);
        overlay.end();
        FOwnTarget->SetCanvas(nullptr);
        Screen.drawImage(0, 0, OverlayImage);
    } else {
        Screen.drawImage(0, 0, Buffer);
    }
}

void TBasicControl::paintEvent(QPaintEvent *)
{
    if (FPainting || FExternalTarget)
        return;
    QPainter screen(this);
    // Comes first, since a failed allocation switches buffering off and sends this paint to the
    // direct branch.
    if (FBuffered)
        EnsureBuffer();
    UseOwnTarget();
    if (FBuffered && FBufferValid) {
        if (FNeedsRepaint) {
            // This painter ends with the block, before the buffer is read. The inner guard also
            // ends before the next one starts, because each guard clears FPainting.
            QPainter painter(&Buffer);
            FOwnTarget->SetCanvas(&painter);
            {
                TFlagGuard guard(FPainting);
                PaintLayers();
            }
            FOwnTarget->SetCanvas(nullptr);
        }
        TFlagGuard guard(FPainting);
        PaintFromBuffer(screen);
    } else {
        FOwnTarget->SetCanvas(&screen);
        TFlagGuard guard(FPainting);
        PaintLayers();
    }
    AfterPaint();
}

void TBasicControl::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    Changed();
    FOwnTarget->Rect = {0, 0, width(), height()};
    // The minimum is enforced only where no layout decides the size. resize leads back into this
    // handler, now at the minimum, where the condition fails: with MinWidth 60, a width of 40
    // becomes 60.
    if (!ParentArranges() && (width() < MinWidth || height() < MinHeight) && Align() == alNone)
        resize(std::max(width(), MinWidth), std::max(height(), MinHeight));
    BoundsChanged();
}

void TBasicControl::changeEvent(QEvent *Event)
{
    if (Event->type() == QEvent::FontChange) {
        FOwnTarget->CharHeight = 0; // measure again with the new font
        FOwnTarget->ForgetFont();
        Invalidate();
    }
    QWidget::changeEvent(Event);
}

bool TBasicControl::event(QEvent *Event)
{
    // AlignChildren passes over hidden children, so the others have to close up or make room.
    if (Event->type() == QEvent::ShowToParent || Event->type() == QEvent::HideToParent)
        RequestRealign();
    return QWidget::event(Event);
}

// ---- ghosts ----------------------------------------------------------------------------------------

TGhostControl::TGhostControl(QWidget *Parent) : TBasicControl(Parent)
{
    setVisible(false);
    SetBorderStyle(bsNone);
    PaintBackground = false;
    // With no background filled, Qt has to paint what lies beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TGhostControl::Hide()
{
    hide();
    // deleteLater keeps the object alive until control returns to the event loop, so a ghost can
    // hide itself from its own handler and HideAll can go on.
    if (AutoFree)
        deleteLater();
}

void TGhostList::Add(TGhostControl *G)
{
    Items.emplace_back(G);
}

void TGhostList::HideAll()
{
    for (auto &g : Items)
        if (g && g->isVisible())
            g->Hide();
    // Ghosts just hidden with AutoFree are still alive here; their entries fall out at a later
    // call.
    std::erase_if(Items, [](const QPointer<TGhostControl> &g) { return g.isNull(); });
}

int TGhostList::Count() const
{
    return static_cast<int>(std::count_if(Items.begin(), Items.end(), [](const auto &g) { return !g.isNull(); }));
}

TGhostControl *TGhostList::At(int Index) const
{
    int i = 0;
    // Index counts living ghosts only, as Count does, so dead entries in between do not shift it.
    // Out of range gives null.
    for (const auto &g : Items)
        if (g && i++ == Index)
            return g.data();
    return nullptr;
}

// ---- TFocusControl --------------------------------------------------------------------------------

namespace {
bool IsPrintableChild(QWidget *W)
{
    // Containers always take part, and their own children are judged in turn. Widgets of other
    // classes are left out of exports.
    if (auto *b = qobject_cast<TBasicControl *>(W))
        return b->Printable;
    return qobject_cast<TFocusControl *>(W) != nullptr;
}
} // namespace

TFocusControl::TFocusControl(QWidget *Parent)
    : QWidget(Parent), TAlignable(this), Color(ButtonFaceColor()),
      FOwnTarget(std::make_unique<TTargetInfo>(tkScreen, 96, nullptr)), FTarget(FOwnTarget.get())
{
    FOwnTarget->Resolution = ScreenResolution(this);
    setFont(QFont("Arial", 8));
    setFocusPolicy(Qt::ClickFocus);
    resize(50, 40);
}

TFocusControl::~TFocusControl() = default;

void TFocusControl::SetBorderStyle(TBorderStyle Style)
{
    if (FBorderStyle == Style)
        return;
    FBorderStyle = Style;
    PostRealign();
    update();
}

TRect TFocusControl::ClientRectOf(const TRect &R)
{
    int inset = BorderInset;
    // bsPrintOnly takes up room only off the screen. With BorderInset 3 and a pen of 2, 200 x 100
    // leaves 190 x 90.
    const bool border = FBorderStyle != bsNone && (FBorderStyle != bsPrintOnly || !Target().IsScreen());
    if (border)
        inset += Target().PenWidth(2);
    return {R.Left + inset, R.Top + inset, R.Right - inset, R.Bottom - inset};
}

void TFocusControl::PaintSelf(const TRect &R)
{
    TTargetInfo &t = Target();
    t.ApplyFont(font());
    if (PaintBackground && (t.Kind == tkScreen || t.Kind == tkBitmap))
        t.Canvas->fillRect(ToQRect(R), t.IsScreen() ? Color : t.Background.value_or(QColor(Qt::white)));
    t.DrawBorder(FBorderStyle, R);
    t.Canvas->setClipRect(ToQRect(R));
}

void TFocusControl::paintEvent(QPaintEvent *)
{
    if (FExternalTarget || FPainting)
        return;
    TFlagGuard guard(FPainting);
    QPainter painter(this);
    FOwnTarget->Resolution = ScreenResolution(this);
    FOwnTarget->SetCanvas(&painter);
    FOwnTarget->ForgetFont();
    FOwnTarget->Rect = {0, 0, width(), height()};
    PaintSelf(FOwnTarget->Rect);
    FOwnTarget->SetCanvas(nullptr);
}

void TFocusControl::BeginTarget(TTargetInfo *Info)
{
    if (!Info)
        return;
    FTarget = Info;
    FExternalTarget = true;
    for (QObject *o : children()) {
        if (auto *b = qobject_cast<TBasicControl *>(o))
            b->BeginTarget(Info);
        else if (auto *f = qobject_cast<TFocusControl *>(o))
            f->BeginTarget(Info);
    }
}

void TFocusControl::PaintTo(const TRect &R)
{
    if (!FExternalTarget)
        return;
    TTargetInfo &t = Target();
    t.Rect = R;
    t.Canvas->save();
    PaintSelf(R);
    // R may be Info.Rect itself, as in PrintTo, and the children overwrite that rectangle with
    // their own, so it is read here for the last time.
    PaintChildrenTo(ClientRectOf(R));
    t.Canvas->restore();
}

void TFocusControl::PaintChildrenTo(const TRect &Client)
{
    TTargetInfo &t = Target();
    // Positions come from a new layout in target units, not from the widgets' geometry; hidden and
    // unprintable children drop out.
    for (const TAlignedChild &c : AlignChildren(this, Client, t, true)) {
        QWidget *w = c.Child->AlignWidget();
        t.Canvas->save();
        t.Canvas->setClipRect(ToQRect(c.Rect));
        if (auto *b = qobject_cast<TBasicControl *>(w))
            b->PaintTo(c.Rect);
        else if (auto *f = qobject_cast<TFocusControl *>(w))
            f->PaintTo(c.Rect);
        t.Canvas->restore();
    }
}

void TFocusControl::EndTarget()
{
    for (QObject *o : children()) {
        if (auto *b = qobject_cast<TBasicControl *>(o))
            b->EndTarget();
        else if (auto *f = qobject_cast<TFocusControl *>(o))
            f->EndTarget();
    }
    FTarget = FOwnTarget.get();
    // Has to be false before Realign, which does nothing during an export; resizes made meanwhile
    // are caught up here.
    FExternalTarget = false;
    Realign();
    update();
}

void TFocusControl::PrintTo(TTargetInfo &Info)
{
    BeginTarget(&Info);
    // EndTarget runs from the destructor, so the tree gets its own targets back even when painting
    // throws.
    struct TEnd {
        TFocusControl *Self;
        ~TEnd() { Self->EndTarget(); }
    } end{this};
    PaintTo(Info.Rect);
}

bool TFocusControl::HelpRequested()
{
    for (QWidget *p = parentWidget(); p; p = p->parentWidget())
        if (auto *f = qobject_cast<TFocusControl *>(p))
            return f->HelpRequested();
    return false;
}

void TFocusControl::Realign()
{
    // Cleared first, so that a timer still pending finds nothing to do.
    FRealignPosted = false;
    if (!AlignEnabled || FExternalTarget)
        return;
    LayoutChildren();
}

void TFocusControl::PostRealign()
{
    if (FRealignPosted)
        return;
    FRealignPosted = true;
    // Many requests before the timer fires end in one layout. The delay also lets a new child
    // finish its constructor: when childEvent reports it, it may not yet be a TAlignable with its
    // Align set.
    QTimer::singleShot(0, this, [this] {
        if (FRealignPosted)
            Realign();
    });
}

void TFocusControl::LayoutChildren()
{
    FOwnTarget->Rect = {0, 0, width(), height()};
    const TRect client = ClientRectOf(FOwnTarget->Rect);
    for (const TAlignedChild &c : AlignChildren(this, client, *FOwnTarget, false)) {
        QWidget *w = c.Child->AlignWidget();
        const QRect g = ToQRect(c.Rect);
        if (w->geometry() != g)
            w->setGeometry(g);
    }
}

QSize TFocusControl::AlignSize(TTargetInfo &T, const TRect &Space)
{
    return TAlignable::AlignSize(T, Space);
}

void TFocusControl::resizeEvent(QResizeEvent *Event)
{
    QWidget::resizeEvent(Event);
    FOwnTarget->Rect = {0, 0, width(), height()};
    Realign();
}

void TFocusControl::mousePressEvent(QMouseEvent *Event)
{
    if (Event->button() == Qt::LeftButton && focusPolicy() != Qt::NoFocus && isEnabled())
        setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(Event);
}

void TFocusControl::keyPressEvent(QKeyEvent *Event)
{
    // Plain F1 only; if nobody takes the request, the key goes to QWidget, which leaves it for the
    // parent.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier && HelpRequested()) {
        Event->accept();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TFocusControl::childEvent(QChildEvent *Event)
{
    QWidget::childEvent(Event);
    if (Event->added() || Event->removed())
        PostRealign();
}

bool TFocusControl::event(QEvent *Event)
{
    if (Event->type() == QEvent::ShowToParent || Event->type() == QEvent::HideToParent)
        RequestRealign();
    return QWidget::event(Event);
}

// ---- TFocusPanel ---------------------------------------------------------------------------------

TFocusPanel::TFocusPanel(QWidget *Parent) : QFrame(Parent)
{
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
}

void TFocusPanel::paintEvent(QPaintEvent *Event)
{
    QFrame::paintEvent(Event);
    if (!hasFocus())
        return;
    QPainter p(this);
    const QColor colors[] = {Qt::black, Qt::white, Qt::black};
    for (int i = 0; i < 3; ++i) {
        const int d = 3 + i;
        p.setPen(colors[i]);
        p.setBrush(Qt::NoBrush);
        // The extra 1 is there because a one-pixel outline covers one column more than the
        // rectangle's width: with a width of 50 the outer ring runs from column 3 to 46 and leaves
        // three free on each side. White between black shows on light and dark grounds.
        p.drawRect(QRect(d, d, width() - 2 * d - 1, height() - 2 * d - 1));
    }
}

void TFocusPanel::focusInEvent(QFocusEvent *Event)
{
    QFrame::focusInEvent(Event);
    // The ring depends on hasFocus, so gaining and losing focus both need a repaint.
    update();
}

void TFocusPanel::focusOutEvent(QFocusEvent *Event)
{
    QFrame::focusOutEvent(Event);
    update();
}

void TFocusPanel::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Space && Event->modifiers() == Qt::NoModifier) {
        emit clicked();
        Event->accept();
        return;
    }
    QFrame::keyPressEvent(Event);
}

void TFocusPanel::mouseReleaseEvent(QMouseEvent *Event)
{
    // Releasing the button outside the panel cancels the click.
    if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit clicked();
    QFrame::mouseReleaseEvent(Event);
}
