#pragma once
// The drawn-control bases of the diagram toolkit.
//
// TBasicControl: a light control that paints itself through a TTargetInfo, either its own screen
// target or, for export, any external target (a QImage of any resolution). An export runs
// BeginTarget -> PaintTo -> EndTarget and never touches the on-screen picture: while it runs, the
// control ignores screen paints, and afterwards its own target and layout are restored.
// TGhostControl / TGhostList: controls that start hidden and are shown on demand (hints).
// TFocusControl: the focusable base of the containers; passes export targets on to its children
// and lays them out by their Align the same way on screen and in an export.
// TFocusPanel: a focusable panel that shows its focus as three nested rectangles.
//
// All of this lives on the GUI thread. Controls are Qt widgets owned by their Qt parent.
#include "diagram/ctrllayout.h"
#include "diagram/drawstyle.h"
#include "diagram/geometry.h"
#include "diagram/targetinfo.h"
#include "trfile/sortlist.h"

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

inline QRect ToQRect(const TRect &R) { return QRect(R.Left, R.Top, R.Width(), R.Height()); }
inline TRect ToTRect(const QRect &R) { return {R.x(), R.y(), R.x() + R.width(), R.y() + R.height()}; }

// How a child is placed inside its parent's client area.
enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

// Mix-in of every toolkit control: its alignment in the parent and its place for the sorted
// control lists that order aligned children by their edges.
class TAlignable : public TPlacedItem {
public:
    explicit TAlignable(QWidget *Self) : AlignSelf(Self) {}
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign A);
    int ItemLeft() const override;
    int ItemTop() const override;
    int ItemWidth() const override;
    int ItemHeight() const override;
    QWidget *AlignWidget() const { return AlignSelf; }

    // Size that this child wants along its alignment on Target (height for top and bottom, width
    // for left and right) when Space is still free. The base answers its current size, scaled
    // from screen pixels to the target's resolution.
    virtual QSize AlignSize(TTargetInfo &Target, const TRect &Space);
    // Runs the parent's alignment again.
    void RequestRealign();

private:
    QWidget *AlignSelf;
    TAlign FAlign = alNone;
};

// Lays out the aligned, visible children of Parent within Client: top ones first (by their top
// edge), then bottom, left, right, and the client-aligned ones take what is left. Sizes come from
// AlignSize on Target. Returns each child's rectangle (children with alNone keep their geometry).
struct TAlignedChild {
    TAlignable *Child;
    TRect Rect;
};
std::vector<TAlignedChild> AlignChildren(QWidget *Parent, const TRect &Client, TTargetInfo &Target,
                                         bool ForExport);

class TBasicControl : public QWidget, public TAlignable {
    Q_OBJECT
public:
    explicit TBasicControl(QWidget *Parent = nullptr);
    ~TBasicControl() override;

    // Fired after the control painted itself, for client drawing on Target().
    std::function<void(TBasicControl *Sender)> OnPaint;
    // Paints the overlay layer (needs Overlay and Buffered).
    std::function<void(TBasicControl *Sender, TTargetInfo &Target)> OnPaintOverlay;

    TBorderStyle BorderStyle() const { return FBorderStyle; }
    virtual void SetBorderStyle(TBorderStyle Style);
    bool Buffered() const { return FBuffered; }
    virtual void SetBuffered(bool B);
    bool Overlay() const { return FOverlay; }
    virtual void SetOverlay(bool B);
    bool BufferValid() const { return FBufferValid; }

    // Marks the picture stale: the next paint redraws instead of copying the buffer.
    void Changed();
    // Changed, and a repaint scheduled. Every change of layout or content goes through here, so
    // a buffered control never shows a stale picture. Called while painting (a margin that the
    // labels widened), the repaint runs from the event loop after this paint.
    void Invalidate();
    bool NeedsRepaint() const { return FNeedsRepaint; }

    int MinWidth = 10;
    int MinHeight = 10;
    bool ShowFocus = false;
    bool PaintBackground = true;
    bool Printable = true;
    bool WhiteScheme;
    QColor BackColor, PlotColor, GridColor, FrameColor, AxisColor, LabelColor;

    bool Painting() const { return FPainting; }
    bool ExternalTarget() const { return FExternalTarget; }
    TTargetInfo &Target() { return *FTarget; }
    TTargetInfo &OwnTarget() { return *FOwnTarget; }

    // Export: redirect to Info, paint into R (coordinates of Info's canvas), come back.
    virtual void BeginTarget(TTargetInfo *Info);
    virtual void PaintTo(const TRect &R);
    virtual void EndTarget();
    // Target = own screen target with rectangle (0, 0, width, height), font forgotten.
    virtual void UseOwnTarget();

    // Text metrics of the current target with the control's font (measured on first use).
    int LineHeight();
    int CharWidth();
    int CharHeight();

    // Preferred size on the current target; the base answers the target rectangle's size.
    virtual QSize TargetSize();

    // Number of full paints (not buffer copies) since creation; lets tests see buffer reuse.
    int PaintCount() const { return FPaintCount; }

protected:
    virtual void SetColors();
    // Base: clip off, colours, font, background on screen and bitmap targets, border.
    virtual void Paint();
    // Before OnPaint: a green pen of weight 3 for the client.
    virtual void BeforeClientPaint();
    // The after-paint event hook: with OnPaint assigned, BeforeClientPaint and OnPaint.
    // Subclasses that draw on top of the client (markers) override it and call the base first.
    virtual void DoOnPaint();
    virtual void AfterPaint();
    virtual void BoundsChanged();
    virtual void TargetChanged() {}
    // Applies the control's font to the current target.
    void ApplyTargetFont();
    // Fills the current target's metrics with the control font when nothing measured them yet.
    void EnsureMetrics();
    // The parent is an arranger: no growth to the minimum size.
    virtual bool ParentArranges() const;

    void DoPaint();
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    bool event(QEvent *Event) override;

private:
    void EnsureBuffer();
    void PaintFromBuffer(QPainter &Screen);
    void PaintLayers(); // Paint + OnPaint (+ overlay when unbuffered)

    TBorderStyle FBorderStyle = bsRaised;
    QImage Buffer, OverlayImage;
    bool FBufferValid = false, FBuffered = false, FOverlay = false, FNeedsRepaint = true;
    bool FPainting = false, FExternalTarget = false;
    std::unique_ptr<TTargetInfo> FOwnTarget;
    TTargetInfo *FTarget;
    int FPaintCount = 0;
};

// The control's own visibility flag: not explicitly hidden. A top-level control that was never
// shown counts as visible, so it can be exported (its parent-less state is not a hide request).
bool IsVisibleFlag(const QWidget *W);

// Screen resolution used by the own targets of controls (logical dots per inch of the widget).
int ScreenResolution(const QWidget *W);
// Measures Font on a screen-like device of the widget's resolution into Target's metrics.
void MeasureOnScreen(const QWidget *W, const QFont &Font, TTargetInfo &Target);

class TGhostControl : public TBasicControl {
    Q_OBJECT
public:
    explicit TGhostControl(QWidget *Parent = nullptr);
    bool AutoFree = false;
    // Hides the control; frees it (later, from the event loop) when AutoFree.
    virtual void Hide();
};

// A plain list of ghosts, not owned; entries vanish when their ghost is destroyed.
class TGhostList {
public:
    void Add(TGhostControl *G);
    void HideAll();
    int Count() const;
    TGhostControl *At(int Index) const;

private:
    std::vector<QPointer<TGhostControl>> Items;
};

class TFocusControl : public QWidget, public TAlignable {
    Q_OBJECT
public:
    explicit TFocusControl(QWidget *Parent = nullptr);
    ~TFocusControl() override;

    TBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TBorderStyle Style);
    bool EraseBackground = true;
    bool PaintBackground = true;
    bool AlignEnabled = true;
    int BorderInset = 0;
    QColor Color;

    TTargetInfo &Target() { return *FTarget; }
    bool ExternalTarget() const { return FExternalTarget; }

    // Client rectangle of R: shrunk by the border inset and, with a border drawn on this target,
    // by PenWidth(2).
    TRect ClientRectOf(const TRect &R);

    // Export: children follow (basic ones by BeginTarget, focus ones recursively).
    virtual void BeginTarget(TTargetInfo *Info);
    virtual void PaintTo(const TRect &R);
    virtual void EndTarget();
    // BeginTarget, PaintTo(Info.Rect), EndTarget (which runs even when painting throws).
    void PrintTo(TTargetInfo &Info);

    // Offered F1; the base asks the nearest TFocusControl parent. True when handled.
    virtual bool HelpRequested();
    // Realigns the children on screen now; PostRealign does it once from the event loop.
    void Realign();
    void PostRealign();

    QSize AlignSize(TTargetInfo &Target, const TRect &Space) override;

protected:
    // Own paint into Target().Rect: font, fill, border, then clip to the rectangle.
    virtual void PaintSelf(const TRect &R);
    // Paints every visible child into its place within Client for an export target.
    virtual void PaintChildrenTo(const TRect &Client);
    // Screen layout of the children; the base aligns them.
    virtual void LayoutChildren();

    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void childEvent(QChildEvent *Event) override;
    bool event(QEvent *Event) override;

private:
    TBorderStyle FBorderStyle = bsRaised;
    std::unique_ptr<TTargetInfo> FOwnTarget;
    TTargetInfo *FTarget;
    bool FExternalTarget = false;
    bool FPainting = false;
    bool FRealignPosted = false;
};

class TFocusPanel : public QFrame {
    Q_OBJECT
public:
    explicit TFocusPanel(QWidget *Parent = nullptr);
signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *Event) override;
    void focusInEvent(QFocusEvent *Event) override;
    void focusOutEvent(QFocusEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;
};
