/*
 * Keeps one list of the windows found by enumeration and finds a window by the number it has set
 * as a property. A refresh empties the list and reads each caption from the window itself; a
 * search refreshes first, then asks the windows one by one. Both kinds of request can run message
 * handlers on this thread, so entry pointers must not be kept across them.
 */
#include "acqlink/windowlist.h"

#include <algorithm>

TWindowEntry::TWindowEntry(std::int32_t kind, bool readCaption, TWindowHandle handle)
    : Handle(handle), Kind(kind), Valid(true)
{
    if (readCaption)
        Caption = wintransport::GetWindowText(handle).value_or(std::string());
}

std::unique_ptr<TWindowEntry> TWindowEntry::Clone() const
{
    // No caption is read here, which would cost an exchange with the window; Assign copies it
    // instead.
    auto copy = std::make_unique<TWindowEntry>(Kind, false, Handle);
    copy->Assign(*this);
    return copy;
}

void TWindowEntry::Assign(const TWindowEntry &other)
{
    Handle = other.Handle;
    Kind = other.Kind;
    Caption = other.Caption;
    Valid = other.Valid;
}

TWindowList::~TWindowList() { Clear(); }

void TWindowList::Clear()
{
    while (!FItems.empty())
        FItems.pop_back();
}

int TWindowList::Count() const { return static_cast<int>(FItems.size()); }

TWindowEntry *TWindowList::Get(int index) const
{
    if (index < 1 || index > Count())
        return nullptr;
    return FItems[static_cast<std::size_t>(index - 1)].get();
}

void TWindowList::AddWindow(std::int32_t kind, TWindowHandle handle)
{
    FItems.push_back(std::make_unique<TWindowEntry>(kind, true, handle));
}

namespace {
bool gRefreshing = false; // main thread only, as the list itself
}

TWindowList &WindowList()
{
    static TWindowList list;
    return list;
}

void RefreshWindowList()
{
    // Reading a caption can serve messages, so a handler may get here while the loop below still
    // runs.
    if (gRefreshing)
        return;
    gRefreshing = true;
    struct TReset {
        ~TReset() { gRefreshing = false; }
    } reset;
    WindowList().Clear();
    for (TWindowHandle handle : wintransport::EnumerateWindows())
        WindowList().AddWindow(0, handle);
}

TWindowHandle FindWindowByWinID(std::int32_t id)
{
    RefreshWindowList();
    // The handles are copied first: a message served while we ask may refresh the list.
    std::vector<TWindowHandle> handles;
    for (int i = 1; i <= WindowList().Count(); ++i)
        handles.push_back(WindowList().Get(i)->Handle);
    for (TWindowHandle handle : handles) {
        const auto value = wintransport::GetWindowProperty(handle, "OrvaneWinID");
        // No value means no answer. An unset property reads 0, so id 0 would find the first window
        // without one.
        if (value && static_cast<std::int32_t>(*value) == id)
            return handle;
    }
    return 0;
}

TWindowHandle FindScheduler() { return FindWindowByWinID(1); }
