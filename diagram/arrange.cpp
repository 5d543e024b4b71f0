/*
 * Keeps an ordered list of client widgets and a vector of cells and pairs them by index: client i
 * goes into cell i, and surplus cells are painted as empty frames. Changes to the clients, the
 * order or the count ask for a realign; the layout pass then recomputes the rectangles and moves
 * the widgets, unless all are in place already. Child events maintain the list, with some of the
 * work deferred to the event loop. Exchanges and moves run at the outermost arranger, which
 * flattens the tree into a list of leaves, alters that list and deals it out again.
 */
#include "diagram/arrange.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {
// Posted to itself after a client went away: the count drops to what remains.
constexpr QEvent::Type ClientGoneEvent = static_cast<QEvent::Type>(QEvent::User + 1026 - 1024);
// The arrange-all request (user message 1025).
constexpr QEvent::Type ArrangeAllEvent = static_cast<QEvent::Type>(QEvent::User + 1025 - 1024);
} // namespace

TArranger::TArranger(QWidget *Parent) : TComplexControl(Parent)
{
    SetBorderStyle(bsNone);
    SetAlign(alClient);
    // The size of this vector is the cell count; there is no separate counter to keep in step.
    Cells.resize(4);
}

TArranger::~TArranger() = default;

void TArranger::SetNoOfClients(int N)
{
    // RebuildCells raises the count to the number of clients, so a low N means "just enough": with
    // 3 clients, 0 becomes 1 here and ends as 3 cells.
    N = std::max(1, N);
    if (N == NoOfClients())
        return;
    RebuildCells(N);
    Realign();
}

void TArranger::SetOrder(TArrangeOrder O)
{
    if (O == FOrder)
        return;
    FOrder = O;
    Realign();
}

int TArranger::ClientCount() const
{
    return static_cast<int>(std::count_if(Clients.begin(), Clients.end(), [](const auto &c) { return !c.isNull(); }));
}

TFocusControl *TArranger::ClientAt(int K) const
{
    // Null entries are skipped without being counted, so K is a position among the live clients. A
    // K below 1 or past the last one gives nullptr.
    int i = 0;
    for (const auto &c : Clients)
        if (c && ++i == K)
            return c.data();
    return nullptr;
}

int TArranger::IndexOfClient(const QWidget *Client) const
{
    int i = 0;
    for (const auto &c : Clients) {
        if (!c)
            continue;
        if (c.data() == Client)
            return i;
        ++i;
    }
    return -1;
}

void TArranger::RebuildCells(int N)
{
    // Destroyed and re-parented clients go first, because the size of the list is the lower bound
    // for the cell count below.
    std::erase_if(Clients, [this](const QPointer<TFocusControl> &c) { return c.isNull() || c->parentWidget() != this; });
    // A zoomed client that has left must be forgotten, or ApplyCells would hide the remaining
    // clients in favour of it.
    if (ZoomedClient && IndexOfClient(ZoomedClient) < 0)
        ZoomedClient = nullptr;
    // The rectangles stay zero until the next layout pass fills them.
    Cells.assign(std::max<size_t>(Clients.size(), static_cast<size_t>(std::max(1, N))), TRect{});
}

void TArranger::AddClient(TFocusControl *Client)
{
    if (!Client || IndexOfClient(Client) >= 0)
        return;
    if (Client->parentWidget() != this)
        Client->setParent(this); // the child notification may register it already
    if (IndexOfClient(Client) < 0)
        Clients.emplace_back(Client);
    Client->SetAlign(alNone);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    Client->show();
    // Asking for the current count lets the newcomer take an empty cell if there is one: 2 clients
    // in 4 cells become 3 in 4, while 4 in 4 become 5 in 5.
    RebuildCells(NoOfClients());
    Realign();
}

void TArranger::RescanClients()
{
    // Cleared before the scan, so that a child added from here on can post another one.
    FRescanPosted = false;
    bool added = false;
    for (QObject *o : children()) {
        auto *f = qobject_cast<TFocusControl *>(o);
        // Child windows such as dialogs also have this object as parent, but take no cell.
        if (f && !f->isWindow() && IndexOfClient(f) < 0) {
            Clients.emplace_back(f);
            added = true;
        }
    }
    if (added) {
        RebuildCells(NoOfClients());
        Realign();
    }
}

void TArranger::ClientRemoved(QObject *Child)
{
    // A client being destroyed is already null in its QPointer; either way it leaves the list.
    std::erase_if(Clients, [Child](const auto &c) { return c.isNull() || c.data() == Child; });
    if (ZoomedClient.data() == Child)
        ZoomedClient = nullptr;
    // While Permute or ArrangeAll moves clients about, only the list is corrected here; layout and
    // notification are left to them.
    if (FRearranging)
        return;
    // The cells shrink in two steps. With 2 clients in 4 cells, losing one gives 3 cells now; the
    // event posted below then calls SetNoOfClients(0), which leaves 1. Posting also delays
    // OnOrderChanged until the removal has finished.
    RebuildCells(NoOfClients() - 1);
    Realign();
    QCoreApplication::postEvent(this, new QEvent(ClientGoneEvent));
}

void TArranger::childEvent(QChildEvent *Event)
{
    TComplexControl::childEvent(Event);
    if (Event->added()) {
        // During construction the child is not yet a TFocusControl; look again from the loop.
        auto *f = qobject_cast<TFocusControl *>(Event->child());
        if (f && !FRearranging) {
            if (IndexOfClient(f) < 0) {
                Clients.emplace_back(f);
                RebuildCells(NoOfClients());
                PostRealign();
            }
        } else if (Event->child()->isWidgetType() && !FRescanPosted) {
            // One pending scan serves any number of children added before it runs.
            FRescanPosted = true;
            QTimer::singleShot(0, this, [this] { RescanClients(); });
        }
    } else if (Event->removed()) {
        // A null entry counts as a match, since the pointer to a client under destruction is
        // already cleared. Removing an untracked child leaves the cells alone.
        const bool tracked = std::any_of(Clients.begin(), Clients.end(),
                                         [&](const auto &c) { return c.isNull() || c.data() == Event->child(); });
        if (tracked)
            ClientRemoved(Event->child());
    }
}

bool TArranger::event(QEvent *Event)
{
    if (Event->type() == ClientGoneEvent) {
        SetNoOfClients(0);
        if (OnOrderChanged)
            OnOrderChanged(this);
        return true;
    }
    if (Event->type() == ArrangeAllEvent) {
        ArrangeAll();
        return true;
    }
    return TComplexControl::event(Event);
}

bool TArranger::CanZoom(const TFocusControl *Client) const
{
    // A client that already fills this arranger can still grow if the arranger itself can be
    // zoomed in its parent, so the parents are asked first.
    if (auto *parent = qobject_cast<TArranger *>(parentWidget()); parent && parent->CanZoom(this))
        return true;
    return NoOfClients() > 1 && !IsZoomed(Client);
}

void TArranger::ZoomClient(TFocusControl *Client)
{
    if (!Client || !CanZoom(Client))
        return;
    ZoomedClient = Client;
    // The zoom climbs through directly nested arrangers: each parent zooms the arranger that
    // called it, so the client can end up filling the outermost one.
    if (auto *parent = qobject_cast<TArranger *>(parentWidget()))
        parent->ZoomClient(this);
    FForce = true;
    Realign();
    if (Client->focusPolicy() != Qt::NoFocus && Client->isEnabled())
        Client->setFocus(Qt::OtherFocusReason);
    if (OnZoomChanged)
        OnZoomChanged(this);
}

void TArranger::UnzoomClient()
{
    // An arranger with nothing zoomed also ends the climb to the parents.
    if (!ZoomedClient)
        return;
    ZoomedClient = nullptr;
    if (auto *parent = qobject_cast<TArranger *>(parentWidget()))
        parent->UnzoomClient();
    FForce = true;
    Realign();
    if (OnZoomChanged)
        OnZoomChanged(this);
}

void TArranger::LayoutChildren()
{
    if (Cells.empty())
        RebuildCells(1);
    const std::vector<TRect> cells = ComputeCells(FOrder, NoOfClients(), {0, 0, width(), height()});
    Cells = cells;
    ApplyCells();
    if (OnLayoutChanged)
        OnLayoutChanged(this);
}

void TArranger::ApplyCells()
{
    std::vector<TFocusControl *> clients;
    for (const auto &c : Clients)
        if (c)
            clients.push_back(c.data());
    // A pass that would change nothing ends here without touching widgets or the move counter. A
    // zoomed client or FForce rules out this shortcut.
    if (!FForce) {
        bool allInPlace = !ZoomedClient;
        for (size_t i = 0; allInPlace && i < clients.size(); ++i)
            allInPlace = i < Cells.size() && clients[i]->geometry() == ToQRect(Cells[i]) && !clients[i]->isHidden();
        if (allInPlace)
            return;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        TFocusControl *c = clients[i];
        if (ZoomedClient) {
            if (c == ZoomedClient) {
                c->setGeometry(rect());
                c->show();
            } else {
                c->hide();
            }
        } else if (i < Cells.size()) {
            c->setGeometry(ToQRect(Cells[i]));
            c->show();
        }
        // Counts each client handled by the pass, including those that were only hidden.
        ++FMovesApplied;
    }
    FForce = false;
    update();
}

void TArranger::PaintSelf(const TRect &R)
{
    TComplexControl::PaintSelf(R);
    if (ZoomedClient)
        return;
    // Empty cells: white with a black frame.
    QPainter &p = *Target().Canvas;
    const int clients = ClientCount();
    // R may differ in size from the widget, so cells are scaled to it: with a width of 400 painted
    // into 800, sx is 2 and a cell at 100 starts at R.Left + 200.
    const double sx = width() > 0 ? double(R.Width()) / width() : 1.0;
    const double sy = height() > 0 ? double(R.Height()) / height() : 1.0;
    // Clients fill the cells from the front, so the empty ones begin at index ClientCount.
    for (int i = clients; i < NoOfClients(); ++i) {
        const TRect &c = Cells[static_cast<size_t>(i)];
        const QRect q(R.Left + RoundEven(c.Left * sx), R.Top + RoundEven(c.Top * sy),
                      RoundEven(c.Width() * sx), RoundEven(c.Height() * sy));
        p.fillRect(q, Qt::white);
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, hence the
        // reduction to stay inside the cell.
        p.drawRect(q.adjusted(0, 0, -1, -1));
    }
}

void TArranger::PaintChildrenTo(const TRect &Client)
{
    TTargetInfo &t = Target();
    // Computed afresh for the target rectangle, so that Cells keeps the layout of the widget
    // itself.
    const std::vector<TRect> cells = ComputeCells(FOrder, NoOfClients(), Client);
    for (int i = 0; i < ClientCount(); ++i) {
        TFocusControl *c = ClientAt(i + 1);
        TRect r;
        if (ZoomedClient) {
            if (c != ZoomedClient)
                continue;
            r = Client;
        } else {
            if (c->isHidden() || i >= static_cast<int>(cells.size()))
                continue;
            r = cells[static_cast<size_t>(i)];
        }
        t.Canvas->save();
        // The clip keeps a client from painting over its neighbours; restore removes it before the
        // next one.
        t.Canvas->setClipRect(ToQRect(r));
        c->PaintTo(r);
        t.Canvas->restore();
    }
}

TArranger *TArranger::OutermostArranger(QWidget *W)
{
    TArranger *found = nullptr;
    // The walk goes on to the top of the parent chain, so the last match wins even when other
    // widgets lie between two arrangers.
    for (QWidget *p = W; p; p = p->parentWidget())
        if (auto *a = qobject_cast<TArranger *>(p))
            found = a;
    return found;
}

void TArranger::AppendDescriptor(std::vector<uint32_t> &Out) const
{
    const size_t at = Out.size();
    // The slot is reserved now because the word count is known only after the nested arrangers
    // have appended theirs.
    Out.push_back(0);
    uint32_t nested = 0;
    for (int k = 1; k <= ClientCount(); ++k)
        if (auto *a = qobject_cast<const TArranger *>(ClientAt(k))) {
            ++nested;
            a->AppendDescriptor(Out);
        }
    const uint32_t words = static_cast<uint32_t>(Out.size() - at);
    // Two cells, one of them holding a plain nested arranger, give 0x02000102 for an order value
    // of 0: 2 words, 1 nested, 2 cells. Each field keeps only its low 8 bits.
    Out[at] = (static_cast<uint32_t>(NoOfClients()) & 0xFF) | ((nested & 0xFF) << 8) |
              ((static_cast<uint32_t>(FOrder) & 0xFF) << 16) | ((words & 0xFF) << 24);
}

std::vector<uint32_t> TArranger::LayoutDescriptor() const
{
    std::vector<uint32_t> out;
    AppendDescriptor(out);
    return out;
}

void TArranger::CollectLeaves(std::vector<TFocusControl *> &Out) const
{
    // Nested arrangers first, as the rebuilt tree holds them, then the leaves of this level.
    for (int k = 1; k <= ClientCount(); ++k)
        if (auto *a = qobject_cast<TArranger *>(ClientAt(k)))
            a->CollectLeaves(Out);
    // Clients a, {b, c}, d, with the braces marking a nested arranger, are collected as b, c, a,
    // d.
    for (int k = 1; k <= ClientCount(); ++k)
        if (!qobject_cast<TArranger *>(ClientAt(k)))
            Out.push_back(ClientAt(k));
}

void TArranger::FillFrom(std::vector<TFocusControl *> &Leaves, size_t &Next)
{
    // Taken before any leaf moves, because re-parenting a leaf out of this arranger edits Clients
    // through childEvent.
    std::vector<TFocusControl *> nested, own;
    for (int k = 1; k <= ClientCount(); ++k) {
        TFocusControl *c = ClientAt(k);
        if (auto *a = qobject_cast<TArranger *>(c))
            nested.push_back(a);
        else
            own.push_back(c);
    }
    // Next is shared by the whole recursion, and the nested arrangers come first here as they do
    // in CollectLeaves, so both walk the leaves in the same sequence.
    for (TFocusControl *a : nested)
        static_cast<TArranger *>(a)->FillFrom(Leaves, Next);
    Clients.clear();
    for (TFocusControl *a : nested)
        Clients.emplace_back(a);
    for (size_t i = 0; i < own.size() && Next < Leaves.size(); ++i) {
        TFocusControl *leaf = Leaves[Next++];
        if (leaf->parentWidget() != this)
            leaf->setParent(this);
        Clients.emplace_back(leaf);
        leaf->show();
    }
    FForce = true;
}

void TArranger::Permute(const std::function<void(std::vector<TFocusControl *> &)> &Change)
{
    // The work is passed up to the outermost arranger, because the two clients may sit in
    // different branches.
    TArranger *root = OutermostArranger(this);
    if (root != this) {
        root->Permute(Change);
        return;
    }
    setUpdatesEnabled(false);
    std::vector<TFocusControl *> leaves;
    CollectLeaves(leaves);
    Change(leaves);
    // The tree keeps its shape (the same descriptor); only the leaves change places.
    std::vector<TArranger *> all{this};
    // The list grows while it is walked, which reaches nested arrangers at any depth. The index
    // stays valid when push_back reallocates; an iterator would not.
    for (size_t i = 0; i < all.size(); ++i) {
        all[i]->FRearranging = true;
        for (int k = 1; k <= all[i]->ClientCount(); ++k)
            if (auto *a = qobject_cast<TArranger *>(all[i]->ClientAt(k)))
                all.push_back(a);
    }
    size_t next = 0;
    FillFrom(leaves, next);
    for (TArranger *a : all) {
        a->FRearranging = false;
        a->Realign();
    }
    setUpdatesEnabled(true);
    // Raised on the outermost arranger, even if Change left the sequence as it was.
    if (OnOrderChanged)
        OnOrderChanged(this);
}

void TArranger::ExchangeClients(TFocusControl *A, TFocusControl *B)
{
    if (!A || !B || A == B)
        return;
    Permute([A, B](std::vector<TFocusControl *> &L) {
        auto a = std::find(L.begin(), L.end(), A), b = std::find(L.begin(), L.end(), B);
        // The list holds leaves only, so a nested arranger or a widget from another tree changes
        // nothing.
        if (a != L.end() && b != L.end())
            std::iter_swap(a, b);
    });
}

void TArranger::MoveClient(TFocusControl *A, TFocusControl *B)
{
    if (!A || !B || A == B)
        return;
    Permute([A, B](std::vector<TFocusControl *> &L) {
        auto a = std::find(L.begin(), L.end(), A), b = std::find(L.begin(), L.end(), B);
        if (a == L.end() || b == L.end())
            return;
        // The index is taken before the erase, so A lands exactly where B was: A, x, B, y becomes
        // x, B, A, y, and B, x, A becomes A, B, x.
        const auto to = b - L.begin();
        L.erase(a);
        L.insert(L.begin() + to, A);
    });
}

void TArranger::ArrangeAll()
{
    std::vector<TFocusControl *> leaves;
    CollectLeaves(leaves);
    // Collecting the direct children is enough, as deeper arrangers are deleted along with them.
    std::vector<TArranger *> nested;
    for (int k = 1; k <= ClientCount(); ++k)
        if (auto *a = qobject_cast<TArranger *>(ClientAt(k)))
            nested.push_back(a);
    FRearranging = true;
    Clients.clear();
    for (TFocusControl *leaf : leaves) {
        if (leaf->parentWidget() != this)
            leaf->setParent(this);
        Clients.emplace_back(leaf);
        leaf->show();
    }
    // Deleted only after the leaves have moved out, since a QObject destroys its remaining
    // children.
    for (TArranger *a : nested)
        delete a;
    FRearranging = false;
    ZoomedClient = nullptr;
    RebuildCells(static_cast<int>(leaves.size()));
    FForce = true;
    Realign();
    if (OnOrderChanged)
        OnOrderChanged(this);
}
