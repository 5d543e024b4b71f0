/*
 * Surrounds one diagram with headers, a comment and two legends, child widgets that share a single
 * field evaluator, and renders the whole to a canvas or an image. PartFlags and SetPartFlags read
 * and write the visible parts as a bit set; RenderTo changes that set for one export and applies
 * the saved flags and border afterwards. Undo zoom and Escape are passed on to the 2D diagram if
 * there is one. Dropping one container on another can swap or move them within their outermost
 * arranger.
 */
#include "diagram/diacntn.h"

#include "diagram/arrange.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <cmath>

// FEvaluator is made in the initializer list because the fields and legends store its raw pointer.
// All parts start hidden.
TDiagramContainer::TDiagramContainer(QWidget *Parent)
    : TControlContainer(Parent), FEvaluator(std::make_unique<TFieldEvaluator>())
{
    setAcceptDrops(true);
    // Creation order decides the order on the same edge: HeaderTop above HeaderInfo.
    FHeaderTop = MakeField("HeaderTop", alTop, toRot_0, taCenter);
    FHeaderInfo = MakeField("HeaderInfo", alTop, toRot_0, taCenter);
    FHeaderBot = MakeField("HeaderBot", alBottom, toRot_0, taCenter);
    FHeaderBot->SetFrameBotLines(0.1f);
    FHeaderLeft = MakeField("HeaderLeft", alLeft, toRot_90, taCenter);
    // The side headers keep a quarter character at the outer edge and none towards the diagram.
    FHeaderLeft->SetFrameLeftChars(0.25f);
    FHeaderLeft->SetFrameRightChars(0);
    FHeaderRight = MakeField("HeaderRight", alRight, toRot_270, taCenter);
    FHeaderRight->SetFrameRightChars(0.25f);
    FHeaderRight->SetFrameLeftChars(0);
    FLegendBottom = new TLegendControl(this);
    FLegendBottom->setObjectName("LegendBottom");
    FLegendBottom->SetAlign(alBottom);
    FLegendBottom->Evaluator = FEvaluator.get();
    FLegendBottom->hide();
    FLegendRight = new TLegendControl(this);
    FLegendRight->setObjectName("LegendRight");
    FLegendRight->SetAlign(alRight);
    FLegendRight->Evaluator = FEvaluator.get();
    FLegendRight->hide();
    FComment = MakeField("Comment", alBottom, toRot_0, taLeftJustify);
    FComment->SetAutoSize(true);
}

// FEvaluator is destroyed before QWidget deletes the child widgets, so fields and legends must not
// use their Evaluator pointer in their destructors.
TDiagramContainer::~TDiagramContainer() = default;

// The explicit hide() matters: without it, showing the container would show the field as well.
TLabelLegend *TDiagramContainer::MakeField(const char *Name, TAlign Align, TTextOrientation Orientation,
                                           TAlignment Alignment)
{
    auto *f = new TLabelLegend(this);
    f->setObjectName(Name);
    f->hide();
    f->SetCaption("");
    f->SetAlign(Align);
    f->SetOrientation(Orientation);
    f->SetAlignment(Alignment);
    f->Evaluator = FEvaluator.get();
    return f;
}

// The container becomes the parent of D and so deletes it along with itself. Null only clears the
// reference and leaves the layout alone.
void TDiagramContainer::SetDiagram(TBasicControl *D)
{
    if (FDiagram == D)
        return;
    FDiagram = D;
    if (!D)
        return;
    D->setParent(this);
    D->SetAlign(alClient);
    D->SetBorderStyle(bsNone);
    D->setFont(font());
    // Changing the parent hides a QWidget, so it has to be shown again.
    D->show();
    Realign();
}

void TDiagramContainer::Assign(const TDiagramContainer &Source)
{
    FHeaderTop->Assign(*Source.FHeaderTop);
    FHeaderInfo->Assign(*Source.FHeaderInfo);
    FHeaderBot->Assign(*Source.FHeaderBot);
    FHeaderLeft->Assign(*Source.FHeaderLeft);
    FHeaderRight->Assign(*Source.FHeaderRight);
    FComment->Assign(*Source.FComment);
    for (TLabelLegend *f : {FHeaderTop, FHeaderInfo, FHeaderBot, FHeaderLeft, FHeaderRight, FComment})
        f->Evaluator = FEvaluator.get(); // our own evaluator, not the source's
    // Only the visibility of the legends is taken over here, not their entries. isHidden() gives
    // the legend's own state, whereas isVisible() would also be false while the source's window is
    // closed.
    FLegendBottom->setVisible(!Source.FLegendBottom->isHidden());
    FLegendRight->setVisible(!Source.FLegendRight->isHidden());
    Realign();
}

// Later calls return the item made by the first one, so the menu does not collect duplicates.
QAction *TDiagramContainer::AddUndoZoomItem()
{
    if (FUndoZoomItem)
        return FUndoZoomItem;
    QAction *zoom = AddZoomItem();
    QMenu *menu = PopupMenu();
    FUndoZoomItem = new QAction("&Undo Mouse Zoom", menu);
    // Right after "&Zoom".
    const QList<QAction *> actions = menu->actions();
    const qsizetype at = actions.indexOf(zoom);
    // insertAction places the item before the given one, so the entry after Zoom is the anchor:
    // with Zoom at index 1 of 3, it goes before index 2. If Zoom is last or not found, the item is
    // appended.
    if (at >= 0 && at + 1 < actions.size())
        menu->insertAction(actions[at + 1], FUndoZoomItem);
    else
        menu->addAction(FUndoZoomItem);
    connect(FUndoZoomItem, &QAction::triggered, this, [this] {
        // Looked up on each trigger, because SetDiagram can change the diagram after the menu is
        // built.
        if (TDiagram2D *d = Diagram2D())
            d->ZoomBack();
    });
    return FUndoZoomItem;
}

void TDiagramContainer::UpdateMenu()
{
    if (FUndoZoomItem) {
        TDiagram2D *d = Diagram2D();
        FUndoZoomItem->setVisible(d && d->ZoomEnabled);
        FUndoZoomItem->setEnabled(d && d->HasZoomHistory());
    }
    TControlContainer::UpdateMenu();
}

// Relies on isHidden(), so the result does not depend on whether the window is open. One bit
// stands for both legends and is set when either shows.
uint8_t TDiagramContainer::PartFlags() const
{
    uint8_t f = 0;
    if (BorderStyle() != bsNone)
        f |= cpFrame;
    const std::pair<const QWidget *, uint8_t> parts[] = {
        {FHeaderTop, cpHeaderTop}, {FHeaderInfo, cpHeaderInfo}, {FHeaderLeft, cpHeaderLeft},
        {FHeaderBot, cpHeaderBot}, {FHeaderRight, cpHeaderRight}, {FComment, cpComment}};
    for (const auto &[w, bit] : parts)
        if (!w->isHidden())
            f |= bit;
    if (!FLegendBottom->isHidden() || !FLegendRight->isHidden())
        f |= cpLegend;
    return f;
}

// The mask trims the int complement to eight bits and keeps bit 0 out of the result: PartFlags
// 0x06 gives 0xF8. A legend that is showing still counts as unavailable when neither legend has
// entries.
uint8_t TDiagramContainer::UnavailableFlags() const
{
    uint8_t f = static_cast<uint8_t>(~PartFlags() & 0xFE);
    if (FLegendBottom->Count() == 0 && FLegendRight->Count() == 0)
        f |= cpLegend;
    return f;
}

// The border behind cpFrame is not handled here, so callers set it themselves. A legend without
// entries stays hidden even when cpLegend is set.
void TDiagramContainer::SetPartFlags(uint8_t Flags)
{
    const std::pair<QWidget *, uint8_t> parts[] = {
        {FHeaderTop, cpHeaderTop}, {FHeaderInfo, cpHeaderInfo}, {FHeaderLeft, cpHeaderLeft},
        {FHeaderBot, cpHeaderBot}, {FHeaderRight, cpHeaderRight}, {FComment, cpComment}};
    for (const auto &[w, bit] : parts)
        w->setVisible((Flags & bit) != 0);
    FLegendBottom->setVisible((Flags & cpLegend) && FLegendBottom->Count() > 0);
    FLegendRight->setVisible((Flags & cpLegend) && FLegendRight->Count() > 0);
}

// Exports the live widgets, not copies, so visibility and border really change while PrintTo runs.
void TDiagramContainer::RenderTo(QPainter &Canvas, const TRect &Rect, int Resolution, bool Monochrome,
                                 uint8_t Include, std::optional<QColor> Background)
{
    const uint8_t saved = PartFlags();
    const TBorderStyle savedBorder = BorderStyle();
    // Only parts that exist on screen can be included.
    const uint8_t shown = static_cast<uint8_t>(Include & ~UnavailableFlags());
    // With HeaderTop hidden and Comment showing, an Include that names both renders only the
    // comment.
    SetPartFlags(shown);
    // The frame follows Include alone: it can be drawn even when the screen shows none, and is
    // then bsSingle.
    SetBorderStyle((Include & cpFrame) ? (savedBorder == bsNone ? bsSingle : savedBorder) : bsNone);
    TTargetInfo target(tkBitmap, Resolution, &Canvas);
    target.Monochrome = Monochrome;
    target.Rect = Rect;
    target.Background = Background;
    // Restoring in a destructor also covers an exception from PrintTo. Realign comes after flags
    // and border, so the layout takes both into account.
    struct TRestore {
        TDiagramContainer *Self;
        uint8_t Flags;
        TBorderStyle Border;
        ~TRestore()
        {
            Self->SetPartFlags(Flags);
            Self->SetBorderStyle(Border);
            Self->Realign();
            Self->update();
        }
    } restore{this, saved, savedBorder};
    PrintTo(target);
}

QImage TDiagramContainer::RenderImage(QSize Size, int Resolution, uint8_t Include)
{
    QImage image(Size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so it needs a fill before anything is drawn.
    image.fill(Qt::white);
    // Converts dots per inch to dots per metre: 96 / 0.0254 is about 3779.5 and becomes 3780.
    const int dpm = static_cast<int>(std::lround(Resolution / 0.0254));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    QPainter painter(&image);
    RenderTo(painter, {0, 0, Size.width(), Size.height()}, Resolution, false, Include);
    // Painting has to end before the image leaves this function, because the painter refers to it.
    painter.end();
    return image;
}

// A mouse press in the diagram gives the focus to its parent, so Escape arrives here while the
// drag runs in the child.
void TDiagramContainer::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape) {
        if (TDiagram2D *d = Diagram2D(); d && d->Dragging()) {
            d->CancelMode();
            Event->accept();
            return;
        }
    }
    TControlContainer::keyPressEvent(Event);
}

TDiagramContainer *TDiagramContainer::DraggedContainer(const QMimeData *Data) const
{
    if (!Data || !Data->hasFormat(ControlDragMimeType))
        return nullptr;
    bool ok = false;
    // The payload is the address as decimal text; empty or non-numeric data clears ok.
    const quintptr address = Data->data(ControlDragMimeType).toULongLong(&ok);
    if (!ok)
        return nullptr;
    // Accept only a container that really is one of ours in this window tree, never a stale or
    // foreign address.
    TArranger *root = TArranger::OutermostArranger(const_cast<TDiagramContainer *>(this));
    if (!root)
        return nullptr;
    // The address is only compared with containers that exist now, never dereferenced. The search
    // is recursive, so nested arrangers are covered, and a drop onto the dragged container itself
    // yields null.
    for (TDiagramContainer *c : root->findChildren<TDiagramContainer *>())
        if (reinterpret_cast<quintptr>(c) == address && c != this)
            return c;
    return nullptr;
}

// Qt sends the drop only after an accepted enter, so unsuitable drags are turned away here.
void TDiagramContainer::dragEnterEvent(QDragEnterEvent *Event)
{
    if (DragEnabled && DraggedContainer(Event->mimeData()))
        Event->acceptProposedAction();
    else
        Event->ignore();
}

// The DropMode of the dragged container decides, not that of the target: 1 swaps the two, 2 moves
// the dragged one. Other values leave the arrangement alone, but OnDrop still runs. It is called
// last, so a handler runs after the exchange or move.
void TDiagramContainer::dropEvent(QDropEvent *Event)
{
    // Looked up again, because the dragged container may have gone since the drag entered.
    TDiagramContainer *dragged = DragEnabled ? DraggedContainer(Event->mimeData()) : nullptr;
    if (!dragged) {
        Event->ignore();
        return;
    }
    Event->acceptProposedAction();
    if (TArranger *root = TArranger::OutermostArranger(this)) {
        if (dragged->DropMode == 1)
            root->ExchangeClients(dragged, this);
        else if (dragged->DropMode == 2)
            root->MoveClient(dragged, this);
    }
    if (OnDrop)
        OnDrop(this, dragged);
}
