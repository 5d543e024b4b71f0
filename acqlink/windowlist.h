#pragma once
// The list of top-level windows (messager windows of all programs of this user) and the search
// for the message scheduler by its "OrvaneWinID" property. Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acqlink/wintransport.h"

using TWindowHandle = wintransport::TWindowHandle;

// One top-level window. Kind is 0 for windows found by enumeration, 1 for the scheduler entry
// of a messager. Caption holds the window text (at most 255 bytes) when it was asked for.
class TWindowEntry {
public:
    TWindowEntry(std::int32_t kind, bool readCaption, TWindowHandle handle);
    virtual ~TWindowEntry() = default;
    virtual std::unique_ptr<TWindowEntry> Clone() const;
    virtual void Assign(const TWindowEntry &other);

    TWindowHandle Handle = 0;
    std::int32_t Kind = 0;
    std::string Caption;
    bool Valid = false;
};

// Owns its entries. Get is 1-based and gives nullptr outside 1...Count().
class TWindowList {
public:
    TWindowList() = default;
    ~TWindowList();
    TWindowList(const TWindowList &) = delete;
    TWindowList &operator=(const TWindowList &) = delete;

    void Clear(); // frees the entries, last first
    int Count() const;
    TWindowEntry *Get(int index) const;
    void AddWindow(std::int32_t kind, TWindowHandle handle); // caption read

private:
    std::vector<std::unique_ptr<TWindowEntry>> FItems;
};

// The one global list.
TWindowList &WindowList();

// Clears and refills WindowList with every top-level window (kind 0); a nested call while
// one runs returns at once.
void RefreshWindowList();
// RefreshWindowList, then the first window whose "OrvaneWinID" equals id; 0 when none.
TWindowHandle FindWindowByWinID(std::int32_t id);
// The window with "OrvaneWinID" 1; 0 when no scheduler runs.
TWindowHandle FindScheduler();
