#pragma once
// TComplexControl: a focusable control with the standard popup menu of the toolkit ("&Zoom",
// "&Properties...", "&Delete", "&Copy" with its two items), built on first need; each item is
// added on request, with a separator before it when the menu already has items. With
// DragEnabled, a left-button drag without modifier keys drags the control (to another container,
// which exchanges or moves them in their arranger).
#include "diagram/basctrl.h"

#include <QPointer>
#include <functional>

class QAction;
class QMenu;
class TArranger;

// Mime type of a dragged control; the data is the address of the dragged widget, valid only
// inside this process.
inline constexpr const char *ControlDragMimeType = "application/x-orvane-control";

class TComplexControl : public TFocusControl {
    Q_OBJECT
public:
    explicit TComplexControl(QWidget *Parent = nullptr);
    ~TComplexControl() override;

    std::function<void(TComplexControl *Sender)> OnProperties;
    std::function<void(TComplexControl *Sender)> OnDelete;
    std::function<void(TComplexControl *Sender)> OnCopyText;
    std::function<void(TComplexControl *Sender)> OnCopyBitmap;
    std::function<void(TComplexControl *Sender, QMenu *Menu)> OnBeforePopup;
    // What "as Bitmap to Clipboard/File..." does for controls without an OnCopyBitmap of their
    // own; the image export installs it (it builds on this toolkit, so it cannot be called here).
    static inline std::function<void(TComplexControl *Sender)> DefaultCopyBitmap;

    bool DragEnabled = false;

    // The popup menu, created on first call.
    QMenu *PopupMenu();
    QAction *AddZoomItem();
    QAction *AddPropertiesItem();
    QAction *AddDeleteItem();
    // The "&Copy" submenu with "as Text to Clipboard" and "as Bitmap to Clipboard/File...".
    QMenu *AddCopyItems();
    // Shows or hides "&Delete" together with its separator.
    void SetDeleteVisible(bool Visible);
    QAction *ZoomItem() const { return FZoomItem; }
    QAction *PropertiesItem() const { return FPropertiesItem; }
    QAction *DeleteItem() const { return FDeleteItem; }
    QAction *CopyTextItem() const { return FCopyTextItem; }
    QAction *CopyBitmapItem() const { return FCopyBitmapItem; }

    // The arranger this control is a client of, if any.
    TArranger *ParentArranger() const;
    // Zoom toggle of the "&Zoom" item.
    void ToggleZoom();
    // Refreshes the item states and fires OnBeforePopup; runs before every popup.
    virtual void UpdateMenu();
    // Pops the menu up at a global position.
    void ShowPopup(const QPoint &GlobalPos);

protected:
    void contextMenuEvent(QContextMenuEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    // Starts the drag of this control (DragEnabled).
    virtual void StartDrag();

    QAction *AddItem(const QString &Text, const char *ImageName);

private:
    QPointer<QMenu> FMenu;
    QAction *FZoomItem = nullptr;
    QAction *FPropertiesItem = nullptr;
    QAction *FDeleteItem = nullptr;
    QAction *FDeleteSeparator = nullptr;
    QMenu *FCopyMenu = nullptr;
    QAction *FCopyTextItem = nullptr;
    QAction *FCopyBitmapItem = nullptr;
    QPoint FPressPos;
    bool FDragArmed = false;
};
