#pragma once
// TArranger: lays its clients (child TFocusControls, in the order they were added, which is their
// tab order) out in cells: auto lines or columns, fixed lines or columns, or one big cell first
// or last. One client can be zoomed to fill the arranger alone. Clients can be exchanged or moved
// anywhere in a tree of nested arrangers. Empty cells show as white, black-framed rectangles.
//
// Clients join by being created with the arranger as parent (noticed from the event loop) or at
// once by AddClient; they leave by being destroyed or re-parented. GUI thread only.
#include "diagram/compctrl.h"

#include <cstdint>
#include <functional>
#include <vector>

class TArranger : public TComplexControl {
    Q_OBJECT
public:
    explicit TArranger(QWidget *Parent = nullptr);
    ~TArranger() override;

    std::function<void(TArranger *Sender)> OnZoomChanged;
    std::function<void(TArranger *Sender)> OnOrderChanged;
    std::function<void(TArranger *Sender)> OnLayoutChanged;

    int NoOfClients() const { return static_cast<int>(Cells.size()); }
    // A value below 1 becomes 1; the cells are rebuilt when the count differs.
    void SetNoOfClients(int N);
    TArrangeOrder Order() const { return FOrder; }
    void SetOrder(TArrangeOrder O);

    // One rectangle per cell (arranger coordinates), valid after a layout pass.
    std::vector<TRect> Cells;

    // Registers Client (re-parenting it to this arranger) as the last client.
    void AddClient(TFocusControl *Client);
    int ClientCount() const;
    // The client of cell k (1-based), or nullptr.
    TFocusControl *ClientAt(int K) const;
    int IndexOfClient(const QWidget *Client) const; // 0-based, -1 when not a client

    // Discards the cells and adds one per client, then more until there are N.
    void RebuildCells(int N);

    void ZoomClient(TFocusControl *Client);
    void UnzoomClient();
    bool CanZoom(const TFocusControl *Client) const;
    bool IsZoomed(const TFocusControl *Client) const { return Client && Client == ZoomedClient; }
    TFocusControl *Zoomed() const { return ZoomedClient; }

    // Swap the places of two leaf clients anywhere in the tree below the outermost arranger.
    void ExchangeClients(TFocusControl *A, TFocusControl *B);
    // Moves A to the place of B, shifting the clients between.
    void MoveClient(TFocusControl *A, TFocusControl *B);
    // Collects every leaf client of the tree into this arranger alone, one cell each, order kept.
    void ArrangeAll();

    // One word per arranger, depth first in cell order: bits 0-7 NoOfClients, 8-15 nested
    // arrangers, 16-23 Order, 24-31 words of this arranger's subtree.
    std::vector<uint32_t> LayoutDescriptor() const;
    // The outermost arranger above (or at) W.
    static TArranger *OutermostArranger(QWidget *W);

    // Number of client geometry changes made by layout passes (lets tests see skipped passes).
    int MovesApplied() const { return FMovesApplied; }

protected:
    void LayoutChildren() override;
    void PaintSelf(const TRect &R) override;
    void PaintChildrenTo(const TRect &Client) override;
    void childEvent(QChildEvent *Event) override;
    bool event(QEvent *Event) override;

private:
    void ApplyCells();
    void RescanClients();
    void ClientRemoved(QObject *Child);
    void CollectLeaves(std::vector<TFocusControl *> &Out) const;
    void FillFrom(std::vector<TFocusControl *> &Leaves, size_t &Next);
    void Permute(const std::function<void(std::vector<TFocusControl *> &)> &Change);
    void AppendDescriptor(std::vector<uint32_t> &Out) const;

    TArrangeOrder FOrder = aoAutoLines;
    std::vector<QPointer<TFocusControl>> Clients;
    QPointer<TFocusControl> ZoomedClient;
    bool FForce = false;
    bool FRescanPosted = false;
    bool FRearranging = false;
    int FMovesApplied = 0;
};
