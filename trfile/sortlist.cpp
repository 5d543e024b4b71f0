/*
 * Keeps an array of pointers in Compare order. Add bisects for a slot and Insert shifts the tail,
 * while Append, Insert and SetCount themselves ignore the order, so Sort has to run after them
 * before Add can bisect properly. The descendants supply only Compare, which reads an item's edges
 * when called; a control moved later keeps its old place until Sort runs.
 */
#include "trfile/sortlist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {
// The bisection step: x rounded to nearest (ties to even), at least 1 while x >= 0.2.
int32_t StepOf(float x)
{
    int32_t s = int32_t(std::lrint(double(x)));
    if (s == 0 && x >= 0.2f)
        s = 1;
    return s;
}
} // namespace

TSortedList::~TSortedList()
{
    // Clear is virtual, but a descendant is already gone here; the base one is what runs.
    TSortedList::Clear();
}

void TSortedList::Error()
{
    static const char *const text = "Error in sorted list.";
    if (FNotifier)
        FNotifier->ShowMessage(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

void TSortedList::Grow()
{
    // From empty, the capacity runs 4, 8, 16, 19, 22, 26.
    int32_t delta = 4;
    if (FCapacity > 8)
        delta = FCapacity / 5;
    else if (FCapacity > 4)
        delta = 8;
    // At the limit the capacity stays as it is, which callers detect by testing FCount against
    // FCapacity again.
    SetCapacity(int32_t(std::min<int64_t>(int64_t(FCapacity) + delta, MaxListSize)));
}

// With everything equal, Add inserts at the middle, FCount / 2.
int TSortedList::Compare(const void *, const void *) const { return 0; }

void TSortedList::Clear()
{
    // The count goes first, since SetCapacity refuses a capacity below it.
    SetCount(0);
    SetCapacity(0);
}

void TSortedList::Add(void *item)
{
    if (FCount == 0) {
        Append(item);
        return;
    }
    int32_t mid = FCount / 2;
    // For 10 items mid starts at 5 and the steps are 2, 1, 1, 1, 0. The repeated ones make up for
    // rounding, and a step of 0 ends the search next to mid.
    float x = float(FCount) / 4.0f;
    int32_t s = StepOf(x);
    for (;;) {
        const int order = Compare(Get(mid), item);
        if (order > 0) {
            if (mid == 0) {
                Insert(0, item);
                return;
            }
            if (s == 0) {
                Insert(mid, item);
                return;
            }
            mid = std::max(mid - s, 0);
        } else if (order < 0) {
            if (mid == FCount - 1) {
                Insert(FCount, item);
                return;
            }
            if (s == 0) {
                Insert(mid + 1, item);
                return;
            }
            mid = std::min(mid + s, FCount - 1);
        } else {
            // This is the first equal item the bisection meets, not necessarily the first of a run
            // of equals.
            Insert(mid, item);
            return;
        }
        x = x / 2;
        s = StepOf(x);
    }
}

void TSortedList::Sort()
{
    if (FCount < 2)
        return;
    QuickSort(0, FCount - 1);
}

void TSortedList::QuickSort(int32_t left, int32_t right)
{
    // Recurse into the smaller part and loop over the larger one, so that the depth stays
    // logarithmic even on ordered input.
    while (left < right) {
        int32_t i = left;
        int32_t j = right;
        // The pointer is kept rather than its index, because the swaps may move the pivot to
        // another slot.
        void *pivot = FItems[size_t((int64_t(left) + right) / 2)];
        do {
            while (Compare(FItems[size_t(i)], pivot) < 0)
                ++i;
            while (Compare(FItems[size_t(j)], pivot) > 0)
                --j;
            // Swapping also when i equals j moves both indices on, so the loop ends.
            if (i <= j) {
                std::swap(FItems[size_t(i)], FItems[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - left < right - i) {
            if (left < j)
                QuickSort(left, j);
            left = i;
        } else {
            if (i < right)
                QuickSort(i, right);
            right = j;
        }
    }
}

int32_t TSortedList::Append(void *item)
{
    if (FCount == FCapacity)
        Grow();
    if (FCount == FCapacity) { // at the size limit
        Error();
        return -1;
    }
    FItems[size_t(FCount)] = item;
    return FCount++;
}

void *TSortedList::Get(int32_t index)
{
    if (index < 0 || index >= FCount) {
        Error();
        return nullptr;
    }
    return FItems[size_t(index)];
}

void TSortedList::Insert(int32_t index, void *item)
{
    if (index < 0 || index > FCount) {
        Error();
        return;
    }
    if (FCount == FCapacity)
        Grow();
    if (FCount == FCapacity) {
        Error();
        return;
    }
    // Source and target overlap, so the copy runs from the end; at index FCount nothing moves.
    std::move_backward(FItems.get() + index, FItems.get() + FCount, FItems.get() + FCount + 1);
    FItems[size_t(index)] = item;
    ++FCount;
}

void TSortedList::SetCapacity(int32_t n)
{
    if (n < FCount || n > MaxListSize) {
        Error();
        return;
    }
    if (n == FCapacity)
        return;
    if (n == 0) {
        FItems.reset();
    } else {
        // The new array is allocated before the old one is released, so a failed allocation leaves
        // the list intact.
        auto items = std::make_unique<void *[]>(size_t(n)); // value-initialised: all null
        std::copy(FItems.get(), FItems.get() + FCount, items.get());
        FItems = std::move(items);
    }
    FCapacity = n;
}

void TSortedList::SetCount(int32_t n)
{
    if (n < 0 || n > MaxListSize) {
        Error();
        return;
    }
    if (n > FCapacity)
        SetCapacity(n);
    // Slots beyond the count may still hold pointers from before a shrink.
    if (n > FCount)
        std::fill(FItems.get() + FCount, FItems.get() + n, nullptr);
    FCount = n;
}

namespace {
// Comparing instead of subtracting avoids overflow for distant values.
int Ascending(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }
const TPlacedItem *Placed(const void *p) { return static_cast<const TPlacedItem *>(p); }
} // namespace

int TSortTopList::Compare(const void *a, const void *b) const
{
    return Ascending(Placed(a)->ItemTop(), Placed(b)->ItemTop());
}

int TSortBotList::Compare(const void *a, const void *b) const
{
    // The negation puts the larger edge first: top 10 with height 20 (edge 30) sorts before top 15
    // with height 5 (edge 20).
    return -Ascending(Placed(a)->ItemTop() + Placed(a)->ItemHeight(), Placed(b)->ItemTop() + Placed(b)->ItemHeight());
}

int TSortLeftList::Compare(const void *a, const void *b) const
{
    return Ascending(Placed(a)->ItemLeft(), Placed(b)->ItemLeft());
}

int TSortRightList::Compare(const void *a, const void *b) const
{
    return -Ascending(Placed(a)->ItemLeft() + Placed(a)->ItemWidth(), Placed(b)->ItemLeft() + Placed(b)->ItemWidth());
}
