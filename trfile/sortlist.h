#pragma once
// A growable array of item pointers kept in the order that a descendant's Compare defines, and
// the four control lists that order controls by one of their edges.
//
// The list does not own its items. An index or size out of range calls Error (a message box
// "Error in sorted list." through the notifier) and leaves the list unchanged. Not thread-safe.
#include <cstdint>
#include <memory>

#include "trfile/notifier.h"

class TSortedList {
public:
    static constexpr int32_t MaxListSize = 134217727; // 7FFFFFFh slots

    TSortedList() = default;
    virtual ~TSortedList(); // calls Clear
    TSortedList(const TSortedList &) = delete;
    TSortedList &operator=(const TSortedList &) = delete;

    // Shows "Error in sorted list." through Notifier(), or on standard error when there is none.
    virtual void Error();
    // Capacity grows by Capacity div 5 above 8, by 8 from 5 to 8, by 4 up to 4.
    virtual void Grow();
    // -1 if a sorts before b, 1 if after, 0 if equal; base: 0.
    virtual int Compare(const void *a, const void *b) const;
    virtual void Clear();
    // Inserts at the sorted position by bisection; an item equal to one present goes before it.
    virtual void Add(void *item);
    // Quicksort with Compare; not stable.
    virtual void Sort();

    int32_t Append(void *item);          // returns the index stored at
    void *Get(int32_t index);            // null (and Error) when out of range
    void Insert(int32_t index, void *item);
    void SetCapacity(int32_t n);
    void SetCount(int32_t n);            // new slots are null

    int32_t Capacity() const { return FCapacity; }
    int32_t Count() const { return FCount; }
    void SetNotifier(TNotifier *notifier) { FNotifier = notifier; }
    TNotifier *Notifier() const { return FNotifier; }

private:
    void QuickSort(int32_t left, int32_t right);

    int32_t FCapacity = 0;
    int32_t FCount = 0;
    std::unique_ptr<void *[]> FItems;
    TNotifier *FNotifier = nullptr;
};

// What the control lists need of an item: its place within its parent, in pixels. The diagram
// toolkit's controls implement it; store the TPlacedItem pointer itself in the list.
class TPlacedItem {
public:
    virtual ~TPlacedItem() = default;
    virtual int ItemLeft() const = 0;
    virtual int ItemTop() const = 0;
    virtual int ItemWidth() const = 0;
    virtual int ItemHeight() const = 0;
};

// Base of the four control lists: items are TPlacedItem pointers.
class TControlList : public TSortedList {
public:
    void AddControl(TPlacedItem *control) { Add(control); }
    TPlacedItem *Control(int32_t index) { return static_cast<TPlacedItem *>(Get(index)); }
};

// Ascending by the top edge.
class TSortTopList : public TControlList {
public:
    int Compare(const void *a, const void *b) const override;
};
// Descending by the bottom edge (top + height).
class TSortBotList : public TControlList {
public:
    int Compare(const void *a, const void *b) const override;
};
// Ascending by the left edge.
class TSortLeftList : public TControlList {
public:
    int Compare(const void *a, const void *b) const override;
};
// Descending by the right edge (left + width).
class TSortRightList : public TControlList {
public:
    int Compare(const void *a, const void *b) const override;
};
