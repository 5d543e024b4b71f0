/*
 * Turns clicks, scrolling and list choices into calls on the bound diagram, and shows the
 * diagram's state in the controls. A toolbar command changes the diagram first and then ends in
 * Notify, which refreshes the buttons and hands over to OnChange or, without a handler, updates
 * the scroll bar and redraws. FNotifying is down while UpdateScroll writes the scroll bar, and
 * Positioning is up while code moves the scale slider, so that such moves do not come back as user
 * commands. Both panels keep a bare pointer to the diagram, which has to be unbound with
 * SetDiagram(nullptr) if the diagram goes first.
 */
#include "trdisplay/trctrpan.h"

#include "trdisplay/btntmspd.h"
#include "trdisplay/trdiaaccess.h"
#include "trdisplay/trglyphs.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {
// F1 in a control of a panel opens the help of the diagram or container the panel sits in.
bool AskParentHelp(QWidget *panel)
{
    // The nearest TFocusControl above the panel decides, even when it answers false; the controls
    // further up are not asked.
    for (QWidget *p = panel->parentWidget(); p; p = p->parentWidget())
        if (auto *f = qobject_cast<TFocusControl *>(p))
            return f->HelpRequested();
    return false;
}

bool IsPlainF1(QEvent *event)
{
    // The cast below is valid only for key events, so the type is tested first. F1 with a modifier
    // is left to the control.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    return key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier;
}

TTimerSpeedButton *MakeButton(QWidget *parent, const char *name, unsigned state)
{
    auto *b = new TTimerSpeedButton(parent);
    b->setObjectName(name);
    b->SetTimeBtnState(state);
    return b;
}

// With the default rounding mode halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
// Callers check the range first, since the conversion to int is undefined for values that do not
// fit.
int RoundToEven(double value) { return int(std::nearbyint(value)); }
} // namespace

// --- TTRDiaControlPanel ----------------------------------------------------------------------

TTRDiaControlPanel::TTRDiaControlPanel(QWidget *parent)
    : QWidget(parent)
    , TAlignable(this)
{
    SetAlign(alTop);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::TabFocus);
    // paintEvent draws only the two separator lines, so the background has to come from the
    // automatic fill.
    setAutoFillBackground(true);

    BtnPrevSet = MakeButton(this, "BtnPrevSet", tbAllowTimer);
    BtnNextSet = MakeButton(this, "BtnNextSet", tbAllowTimer);
    BtnZoomIn = MakeButton(this, "BtnZoomIn", 0);
    BtnZoomOut = MakeButton(this, "BtnZoomOut", 0);
    BtnPlay = MakeButton(this, "BtnPlay", tbAllowTimer);
    const bool rich = RichColourDisplay();
    BtnPrevSet->setIcon(TRGlyph(rich ? "resbmptrPrev256" : "bmpglPrevSet"));
    BtnNextSet->setIcon(TRGlyph(rich ? "resbmptrNext256" : "bmpglNextSet"));
    BtnZoomIn->setIcon(TRGlyph(rich ? "resbmptrZoomIn256" : "bmpglZoomIn"));
    BtnZoomOut->setIcon(TRGlyph(rich ? "resbmptrZoomOut256" : "bmpglZoomOut"));
    BtnPlay->setIcon(TRGlyph("bmpglPlayWave"));

    CobMode = new QComboBox(this);
    CobMode->setObjectName("CobMode");
    CobMode->addItems({"Sampled Signal", "Lin. Freq. Spect.", "Log. Freq. Spect. [dB]"});
    CobMode->setCurrentIndex(FModeIndex);
    CobMode->installEventFilter(this);

    SbRange = new QScrollBar(Qt::Horizontal, this);
    SbRange->setObjectName("SbRange");
    SbRange->setSingleStep(1);
    SbRange->installEventFilter(this);

    UpdateHints();

    connect(BtnPrevSet, &QAbstractButton::clicked, this, [this] { PrevSetAction(); });
    connect(BtnNextSet, &QAbstractButton::clicked, this, [this] { NextSetAction(); });
    connect(BtnZoomIn, &QAbstractButton::clicked, this, [this] { ZoomIn(); });
    connect(BtnZoomOut, &QAbstractButton::clicked, this, [this] { ZoomOut(); });
    connect(BtnPlay, &QAbstractButton::clicked, this, [this] { PlayClick(); });
    // activated is emitted for the user's choice only, so SetModeIndex can move the list without
    // running ModeClick. It also comes when the entry already shown is chosen again.
    connect(CobMode, &QComboBox::activated, this, [this](int index) { ModeClick(index); });
    // valueChanged also comes from setRange and setValue, which is why ScrollChanged tests
    // FNotifying.
    connect(SbRange, &QScrollBar::valueChanged, this, [this](int position) { ScrollChanged(position); });
    connect(SbRange, &QScrollBar::actionTriggered, this, [this](int action) { ScrollAction(action); });

    LayoutButtons();
    UpdateButtons();
}

void TTRDiaControlPanel::UpdateHints()
{
    BtnPrevSet->setToolTip("Prev Set");
    BtnNextSet->setToolTip("Next Set");
    BtnZoomIn->setToolTip("Zoom In");
    BtnZoomOut->setToolTip("Zoom Out");
    BtnPlay->setToolTip("Play wave over sound card");
    CobMode->setToolTip("Display mode");
}

void TTRDiaControlPanel::SetDiagram(TTRDiagramAccess *diagram)
{
    FDiagram = diagram;
    UpdateButtons();
    UpdateScroll();
}

void TTRDiaControlPanel::SetNavigation(bool on)
{
    if (on == FNavigation)
        return;
    FNavigation = on;
    LayoutButtons();
    UpdateButtons();
}

void TTRDiaControlPanel::SetPlayVisible(bool on)
{
    if (on == FPlayVisible)
        return;
    FPlayVisible = on;
    LayoutButtons();
    UpdateButtons();
}

void TTRDiaControlPanel::SetModeIndex(int index)
{
    // The list has three entries: 5 becomes 2 and -1 becomes 0. The diagram's display type is not
    // touched here.
    FModeIndex = std::clamp(index, 0, 2);
    CobMode->setCurrentIndex(FModeIndex);
}

// Places the controls from left to right, everything derived from the list's height. With h = 24
// the panel is 28 high and the icons are 16 wide; with navigation and the list but no play button,
// zoom starts at 54, the list at 106 and the scroll bar at 268, which takes the rest of the width
// less 3.
void TTRDiaControlPanel::LayoutButtons()
{
    const int h = CobMode->sizeHint().height();
    setFixedHeight(h + 4);
    const QSize iconSize(std::max(8, h - 8), std::max(8, h - 8));
    for (TTimerSpeedButton *b : {BtnPrevSet, BtnNextSet, BtnZoomIn, BtnZoomOut, BtnPlay})
        b->setIconSize(iconSize);
    int x = 2;
    BtnPrevSet->setVisible(FNavigation);
    BtnNextSet->setVisible(FNavigation);
    if (FNavigation) {
        BtnPrevSet->setGeometry(x, 2, h, h);
        BtnNextSet->setGeometry(x + h, 2, h, h);
        x += 2 * h + 4;
    }
    BtnZoomIn->setGeometry(x, 2, h, h);
    BtnZoomOut->setGeometry(x + h, 2, h, h);
    x += 2 * h;
    BtnPlay->setVisible(FPlayVisible);
    if (FPlayVisible) {
        BtnPlay->setGeometry(x, 2, h, h);
        x += h;
    }
    x += 4;
    CobMode->setVisible(FModeVisible);
    if (FModeVisible) {
        CobMode->setGeometry(x, 2, ModeListWidth, h);
        x += ModeListWidth + 4;
    }
    SbRange->setGeometry(x, (h + 4 - ScrollBarHeight) / 2, std::max(0, width() - x - 3), ScrollBarHeight);
}

void TTRDiaControlPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The left edge of the scroll bar depends only on which controls are shown, so a new width
    // stretches the bar and moves nothing else.
    QRect g = SbRange->geometry();
    g.setWidth(std::max(0, width() - g.x() - 3));
    SbRange->setGeometry(g);
}

void TTRDiaControlPanel::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The panel takes the Tab focus only to pass it to the list. It keeps the focus itself when
    // the list is hidden or disabled.
    if (CobMode->isVisible() && CobMode->isEnabled())
        CobMode->setFocus(event->reason());
}

void TTRDiaControlPanel::paintEvent(QPaintEvent *)
{
    // The lowered line that separates the toolbar from the diagram below it.
    QPainter p(this);
    const QPalette &pal = palette();
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(0, height() - 2, width() - 1, height() - 2);
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
}

bool TTRDiaControlPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The key is swallowed only when help was really opened; otherwise the control gets it as
    // usual.
    if ((watched == CobMode || watched == SbRange) && IsPlainF1(event) && AskParentHelp(this))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool TTRDiaControlPanel::Ready() const
{
    // A true result implies a bound diagram, so callers use FDiagram after this test without a
    // null check of their own.
    return FDiagram && FDiagram->HasSamples() && !FDiagram->Suppressed();
}

// Navigation switched off blocks the set actions as well as hiding their buttons, because
// PrevSetAction and NextSetAction test these two.
bool TTRDiaControlPanel::CanGoNext() { return FNavigation && FDiagram && FDiagram->CanGoNext(); }

bool TTRDiaControlPanel::CanGoPrevious() { return FNavigation && FDiagram && FDiagram->CanGoPrevious(); }

void TTRDiaControlPanel::UpdateButtons()
{
    const bool ready = Ready();
    CobMode->setEnabled(ready);
    BtnNextSet->setEnabled(ready && CanGoNext());
    BtnPrevSet->setEnabled(ready && CanGoPrevious());
    BtnPlay->setEnabled(ready && FPlayVisible);
    // The scroll bar makes sense only while part of the set is displayed: 500 of 2000 samples show
    // it, 2000 of 2000 hide it.
    const bool scrollVisible = ready && FDiagram->DisplayRange() < FDiagram->SourceSampleCount();
    // Qt moves the focus of a hidden widget on to another one, so it is given to the parent before
    // the bar disappears.
    if (!scrollVisible && SbRange->hasFocus()) {
        QWidget *parent = parentWidget();
        if (parent && parent->isEnabled() && parent->focusPolicy() != Qt::NoFocus)
            parent->setFocus();
    }
    SbRange->setVisible(scrollVisible);
    BtnZoomIn->setEnabled(ready && FDiagram->MinRange() < FDiagram->DisplayRange());
    BtnZoomOut->setEnabled(ready && FDiagram->DisplayRange() < FDiagram->MaxRange());
}

void TTRDiaControlPanel::UpdateScroll()
{
    // setRange and setValue below emit valueChanged; without this flag they would call SetOffset
    // and notify again.
    FNotifying = false;
    const int32_t samples = FDiagram && FDiagram->HasSamples() ? FDiagram->SourceSampleCount() : 0;
    if (samples <= 0) {
        SbRange->hide();
        SbRange->setPageStep(0);
    } else {
        // Qt's scroll bar takes the page out of its range: positions run 0 ... samples - range.
        const int32_t range = std::clamp(FDiagram->DisplayRange(), 1, samples);
        // With 500 of 2000 samples displayed the positions run 0 ... 1500 and the thumb covers a
        // quarter of the bar. The range is set before the value, because setValue clamps to the
        // range in force at that moment.
        SbRange->setPageStep(range);
        SbRange->setRange(0, samples - range);
        SbRange->setValue(FDiagram->DisplayOffset());
    }
    FNotifying = true;
}

void TTRDiaControlPanel::Notify()
{
    // The buttons follow the diagram even while notifications are off.
    UpdateButtons();
    if (!FNotifying)
        return;
    // With a handler neither the scroll bar nor the redraw is dealt with here; the handler has to
    // see to both.
    if (OnChange) {
        OnChange();
    } else if (FDiagram) {
        UpdateScroll();
        FDiagram->ChangedAndInvalidate();
    }
}

void TTRDiaControlPanel::PrevSetAction()
{
    // Tested again here because the action is public and can be called without the button, whose
    // enabled state then protects nothing.
    if (!Ready() || !CanGoPrevious())
        return;
    if (FDiagram->GoPrevious()) {
        Notify();
        if (OnSetChanged)
            OnSetChanged();
    }
}

void TTRDiaControlPanel::NextSetAction()
{
    if (!Ready() || !CanGoNext())
        return;
    // CanGoNext may be true and GoNext still fail, as at the last set of a growing file to which
    // nothing was added. Then nobody is notified.
    if (FDiagram->GoNext()) {
        Notify();
        if (OnSetChanged)
            OnSetChanged();
    }
}

void TTRDiaControlPanel::ZoomIn()
{
    if (!Ready())
        return;
    const int32_t r = FDiagram->DisplayRange();
    // Offset 1000 with range 400 becomes offset 1000 + 200 - 100 = 1100 with range 200, so the
    // centre stays at 1200. At MinRange the region no longer changes.
    const int32_t n = std::max(r / 2, FDiagram->MinRange());
    // The centre of the region stays where it was.
    FDiagram->SetRange(FDiagram->DisplayOffset() + r / 2 - n / 2, n);
    FDiagram->ClearZoomHistory();
    Notify();
}

void TTRDiaControlPanel::ZoomOut()
{
    if (!Ready())
        return;
    const int32_t r = FDiagram->DisplayRange();
    // Doubled in 64 bits, since twice a large range would overflow int32_t before the limit
    // applies.
    const int32_t n = int32_t(std::min<int64_t>(int64_t(r) * 2, FDiagram->MaxRange()));
    // The centre is kept where possible. Offset 100 with range 400 gives -100 for range 800, which
    // SetRange clamps. At the other end, offset 1500 of 2000 samples gives 1300, and as 1300 + 800
    // passes the end it is moved back to 1200.
    int32_t offset = FDiagram->DisplayOffset() + r / 2 - n / 2;
    const int32_t samples = FDiagram->SourceSampleCount();
    if (int64_t(offset) + n > samples)
        offset = samples - n;
    FDiagram->SetRange(offset, n);
    FDiagram->ClearZoomHistory();
    Notify();
}

void TTRDiaControlPanel::PlayClick()
{
    if (Ready() && FPlayVisible)
        FDiagram->PlaySound();
}

void TTRDiaControlPanel::ModeClick(int index)
{
    if (!FDiagram || index < 0)
        return;
    // The list index is used directly as the diagram's display type code, so the order of the
    // entries must match those codes.
    FModeIndex = index;
    FDiagram->SetDisplayType(uint8_t(index));
    // Choosing a mode, even the current one, returns to auto scale; a fixed scale is then no
    // longer in use.
    FDiagram->SetAutoScale(true);
    FDiagram->ClearZoomHistory();
    Notify();
}

void TTRDiaControlPanel::ScrollChanged(int position)
{
    if (!FNotifying || !FDiagram)
        return;
    // The position is the 0-based first sample displayed.
    FDiagram->SetOffset(position);
    Notify();
}

// The page step has to equal the displayed range because it sets the thumb's length, so the jump
// is corrected here. Qt emits actionTriggered before it takes over the new position, so value() is
// still the old one: from 100 a click leads to 110, whatever the range.
void TTRDiaControlPanel::ScrollAction(int action)
{
    // A click beside the thumb moves by the large change, not by the thumb's length.
    if (action == QAbstractSlider::SliderPageStepAdd)
        SbRange->setSliderPosition(std::min(SbRange->maximum(), SbRange->value() + ScrollLargeChange));
    else if (action == QAbstractSlider::SliderPageStepSub)
        SbRange->setSliderPosition(std::max(SbRange->minimum(), SbRange->value() - ScrollLargeChange));
}

// --- TTRDiaFixScalePanel ---------------------------------------------------------------------

TTRDiaFixScalePanel::TTRDiaFixScalePanel(QWidget *parent)
    : QFrame(parent)
    , TAlignable(this)
{
    SetAlign(alRight);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    SbScale = new QScrollBar(Qt::Vertical, this);
    SbScale->setObjectName("SbScale");
    SbScale->setSingleStep(1);
    SbScale->setPageStep(10);
    SbScale->installEventFilter(this);
    const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, SbScale);
    setFixedWidth(barWidth + 4);
    SbScale->setGeometry(2, 2, barWidth, std::max(0, height() - 4));
    connect(SbScale, &QScrollBar::valueChanged, this, [this](int position) { SliderChanged(position); });
    // Gives slider positions 14 ... 1049, from the roots of 200 and 1100000. The slider must exist
    // by now.
    SetScaleLimits(110.0f, 0.02f);
}

void TTRDiaFixScalePanel::SetDiagram(TTRDiagramAccess *diagram)
{
    // The slider does not move here; UpdatePosition has to be called for that.
    FDiagram = diagram;
}

void TTRDiaFixScalePanel::SetScaleLimits(float max, float min)
{
    FScaleMax = max;
    FScaleMin = min;
    const double top = std::sqrt(double(max) * 10000.0);
    const double bottom = std::sqrt(double(min) * 10000.0);
    // A negative limit gives a NaN root and is refused here too. The bound of 2e9 keeps the
    // rounded values within int.
    if (!std::isfinite(top) || !std::isfinite(bottom) || top > 2e9 || bottom > top)
        return;
    // A new range can push the slider's value and emit valueChanged, which must not change the
    // diagram's scale.
    Positioning = true;
    SbScale->setRange(RoundToEven(bottom), RoundToEven(top));
    Positioning = false;
}

void TTRDiaFixScalePanel::UpdatePosition()
{
    if (!FDiagram)
        return;
    const double root = std::sqrt(std::fabs(double(FDiagram->FixedScale())) * 10000.0);
    // Without this flag the move would return through SliderChanged and replace the scale by its
    // rounded value: 10 mV gives position root 316, which reads back as 9.9856 mV.
    Positioning = true;
    // The position is mirrored, because a vertical scroll bar has its minimum at the top and the
    // largest scale belongs there. With limits 14 ... 1049 a scale of 25 mV has root 500 and
    // position 1063 - 500 = 563. A scale outside the limits leaves the slider at its end, and one
    // too large to convert counts as the maximum.
    SbScale->setValue(SbScale->maximum() + SbScale->minimum()
                      - (std::isfinite(root) && root < 2e9 ? RoundToEven(root) : SbScale->maximum()));
    Positioning = false;
}

void TTRDiaFixScalePanel::SliderChanged(int position)
{
    // Only the user's moves set the scale; UpdatePosition and new limits just follow it.
    if (Positioning || !FDiagram || FDiagram->AutoScale())
        return;
    // The inverse of UpdatePosition: position 563 gives 1063 - 563 = 500, and 500 * 500 / 10000 is
    // 25 mV again.
    const double v = double(SbScale->maximum()) + SbScale->minimum() - position;
    FDiagram->SetFixedScale(float(v * v / 10000.0));
    if (OnChange)
        OnChange();
    else
        FDiagram->ChangedAndInvalidate();
}

void TTRDiaFixScalePanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    SbScale->setGeometry(2, 2, SbScale->width(), std::max(0, height() - 4));
}

bool TTRDiaFixScalePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SbScale && IsPlainF1(event) && AskParentHelp(this))
        return true;
    return QFrame::eventFilter(watched, event);
}
