/*
 * Builds one popup menu piece by piece and routes its items to callbacks or, for zooming, to the
 * parent arranger. The Add methods create the menu on first need and remember their items, so that
 * UpdateMenu and SetDeleteVisible can adjust them later. A context menu event goes through
 * ShowPopup, which refreshes the item states before the menu opens. Separately, a left press arms
 * a drag that a long enough move starts.
 */
#include "diagram/compctrl.h"

#include "diagram/arrange.h"
#include "diagram/menuimages.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

TComplexControl::TComplexControl(QWidget *Parent) : TFocusControl(Parent) {}

TComplexControl::~TComplexControl()
{
    // The menu is also a Qt child; deleting it here detaches it from this parent, so it isn't
    // deleted twice.
    delete FMenu.data();
}

QMenu *TComplexControl::PopupMenu()
{
    if (!FMenu) {
        FMenu = new QMenu(this);
        FMenu->setObjectName("PopupMenu");
    }
    return FMenu;
}

QAction *TComplexControl::AddItem(const QString &Text, const char *ImageName)
{
    QMenu *menu = PopupMenu();
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    QAction *a = menu->addAction(Text);
    a->setObjectName(ImageName);
    a->setIcon(ToolkitMenuImage(ImageName));
    return a;
}

QAction *TComplexControl::AddZoomItem()
{
    // A repeated call returns the same action, which avoids a duplicate item and a second
    // connection that would toggle twice.
    if (FZoomItem)
        return FZoomItem;
    FZoomItem = AddItem("&Zoom", "resbmpstdZoom");
    FZoomItem->setCheckable(true);
    connect(FZoomItem, &QAction::triggered, this, [this] { ToggleZoom(); });
    return FZoomItem;
}

QAction *TComplexControl::AddPropertiesItem()
{
    if (FPropertiesItem)
        return FPropertiesItem;
    FPropertiesItem = AddItem("&Properties...", "resbmpstdProperties");
    connect(FPropertiesItem, &QAction::triggered, this, [this] {
        // The callback is read when the item is triggered, so it may be assigned or replaced after
        // the item was added.
        if (OnProperties)
            OnProperties(this);
    });
    return FPropertiesItem;
}

QAction *TComplexControl::AddDeleteItem()
{
    if (FDeleteItem)
        return FDeleteItem;
    QMenu *menu = PopupMenu();
    // AddItem is not used here because SetDeleteVisible needs the separator. It stays null when
    // this is the first item of the menu.
    if (!menu->actions().isEmpty())
        FDeleteSeparator = menu->addSeparator();
    FDeleteItem = menu->addAction("&Delete");
    FDeleteItem->setObjectName("resbmpstdDelete");
    FDeleteItem->setIcon(ToolkitMenuImage("resbmpstdDelete"));
    connect(FDeleteItem, &QAction::triggered, this, [this] {
        if (OnDelete)
            OnDelete(this);
    });
    return FDeleteItem;
}

void TComplexControl::SetDeleteVisible(bool Visible)
{
    if (FDeleteItem)
        FDeleteItem->setVisible(Visible);
    if (FDeleteSeparator)
        FDeleteSeparator->setVisible(Visible);
}

QMenu *TComplexControl::AddCopyItems()
{
    if (FCopyMenu)
        return FCopyMenu;
    QMenu *menu = PopupMenu();
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    FCopyMenu = menu->addMenu("&Copy");
    FCopyMenu->menuAction()->setObjectName("resbmpstdClipCopy");
    FCopyMenu->setIcon(ToolkitMenuImage("resbmpstdClipCopy"));
    FCopyTextItem = FCopyMenu->addAction("as Text to Clipboard");
    FCopyBitmapItem = FCopyMenu->addAction("as Bitmap to Clipboard/File...");
    connect(FCopyTextItem, &QAction::triggered, this, [this] {
        if (OnCopyText)
            OnCopyText(this);
    });
    connect(FCopyBitmapItem, &QAction::triggered, this, [this] {
        if (OnCopyBitmap)
            OnCopyBitmap(this);
    });
    return FCopyMenu;
}

TArranger *TComplexControl::ParentArranger() const
{
    return qobject_cast<TArranger *>(parentWidget());
}

void TComplexControl::ToggleZoom()
{
    TArranger *arranger = ParentArranger();
    if (!arranger)
        return;
    // The arranger decides the direction, not the item's check mark, which Qt has already flipped
    // by the time the click arrives.
    if (arranger->IsZoomed(this))
        arranger->UnzoomClient();
    else
        arranger->ZoomClient(this);
}

void TComplexControl::UpdateMenu()
{
    if (FZoomItem) {
        TArranger *arranger = ParentArranger();
        const bool zoomed = arranger && arranger->IsZoomed(this);
        // setChecked does not emit triggered, so refreshing the mark cannot toggle the zoom.
        FZoomItem->setChecked(zoomed);
        // A zoomed control keeps the item enabled whatever CanZoom says, so that it can be
        // unzoomed; without an arranger the item is disabled.
        FZoomItem->setEnabled(arranger && (zoomed || arranger->CanZoom(this)));
    }
    if (OnBeforePopup)
        OnBeforePopup(this, PopupMenu());
}

void TComplexControl::ShowPopup(const QPoint &GlobalPos)
{
    // An empty menu ends here, before OnBeforePopup, so that callback cannot supply the first
    // item.
    if (!FMenu || FMenu->actions().isEmpty())
        return;
    UpdateMenu();
    FMenu->popup(GlobalPos);
}

void TComplexControl::contextMenuEvent(QContextMenuEvent *Event)
{
    if (!FMenu || FMenu->actions().isEmpty()) {
        TFocusControl::contextMenuEvent(Event);
        return;
    }
    ShowPopup(Event->globalPos());
    Event->accept();
}

void TComplexControl::mousePressEvent(QMouseEvent *Event)
{
    FDragArmed = DragEnabled && Event->button() == Qt::LeftButton && Event->modifiers() == Qt::NoModifier;
    FPressPos = Event->position().toPoint();
    TFocusControl::mousePressEvent(Event);
}

void TComplexControl::mouseMoveEvent(QMouseEvent *Event)
{
    if (FDragArmed) {
        // Only the left button alone keeps the drag armed; a release or an additional button
        // cancels it.
        if (Event->buttons() != Qt::LeftButton) {
            FDragArmed = false;
        } else if ((Event->position().toPoint() - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Disarmed first, because the drag runs its own event loop and a move handled there
            // must not start a second one.
            FDragArmed = false;
            StartDrag();
            return;
        }
    }
    TFocusControl::mouseMoveEvent(Event);
}

void TComplexControl::StartDrag()
{
    auto *drag = new QDrag(this);
    auto *mime = new QMimeData;
    mime->setData(ControlDragMimeType, QByteArray::number(reinterpret_cast<quintptr>(this)));
    // The drag takes ownership of the mime data; exec then returns only after the drop or
    // cancellation.
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
}
