/*
 * Checks the sorted pointer list and its control lists against small known inputs. The list orders
 * the pointers it is given through the virtual Compare, here by integer keys, while the control
 * lists order boxes by one edge. The items stay in the tests' own vectors and locals and results
 * are checked by address, so the items must outlive the list's use of them. Add places an item in
 * order at once; Append leaves the order to a later Sort.
 */
#include "trfile/sortlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "trfile/tests/fixtures.h"

namespace {

struct TItem {
    int key;
    int id;
};

class TIntList : public TSortedList {
public:
    int Compare(const void *a, const void *b) const override
    {
        const int x = static_cast<const TItem *>(a)->key, y = static_cast<const TItem *>(b)->key;
        // Compared rather than subtracted: the difference of two ints can overflow and flip the
        // sign.
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const TItem *At(int32_t i) { return static_cast<const TItem *>(Get(i)); }
};

// Equal neighbours count as ordered, and a list of none or one passes without a comparison.
bool Ordered(TIntList &list)
{
    for (int32_t i = 1; i < list.Count(); ++i)
        if (list.At(i - 1)->key > list.At(i)->key)
            return false;
    return true;
}

TEST(TSortedList, AddKeepsOrderAndPutsEqualItemsFirst)
{
    // Front, back, middle and many random keys with repeats, at every list size on the way.
    std::vector<TItem> items;
    const int keys[] = {50, 10, 90, 30, 70, 10, 90, 50};
    for (int i = 0; i < 8; ++i)
        items.push_back({keys[i], i});
    // The fixed seed repeats the same items on each run; 492 items over 60 keys are bound to hold
    // repeats.
    std::mt19937 random(7);
    for (int i = 8; i < 500; ++i)
        items.push_back({int(random() % 60), i});

    TIntList list;
    // Adding starts once the vector is complete: a later push_back could move the items and leave
    // the list with dangling pointers.
    for (auto &item : items) {
        list.Add(&item);
        ASSERT_TRUE(Ordered(list)) << "after item " << item.id;
    }
    ASSERT_EQ(list.Count(), 500);

    // An item equal to one present goes before it.
    TIntList small;
    TItem x{10, 0}, y{20, 1}, z{30, 2}, twin{20, 3};
    // The keys go 30; 10 30; 10 20 30; then the twin 20 lands at index 1 and moves y to 2.
    for (TItem *item : {&z, &x, &y, &twin})
        small.Add(item);
    EXPECT_EQ(small.Get(1), &twin);
    EXPECT_EQ(small.Get(2), &y);
}

TEST(TSortedList, GrowthSteps)
{
    // Capacity before and after one Append. The pairs fit steps of 4 up to capacity 4, of 8 up to
    // 8, and of a fifth rounded down above that: 100 + 20, 9 + 1.
    const std::pair<int32_t, int32_t> steps[] = {{0, 4}, {4, 8}, {5, 13}, {8, 16}, {100, 120}, {9, 10}};
    for (const auto &[from, to] : steps) {
        TIntList list;
        // Count equals capacity, so the list is full and Append has to grow it.
        list.SetCapacity(from);
        list.SetCount(from);
        TItem item{1, 1};
        list.Append(&item);
        EXPECT_EQ(list.Capacity(), to) << from;
        EXPECT_EQ(list.Count(), from + 1);
    }
}

TEST(TSortedList, RangeErrorsReportAndChangeNothing)
{
    TRecordingNotifier notifier;
    TIntList list;
    list.SetNotifier(&notifier);
    TItem a{1, 0}, b{2, 1};
    list.Append(&a);
    list.Append(&b);

    // With two items, index 2 is already out of range for Get, while Insert is tried one past the
    // end, at 3. Each of these seven calls reports once.
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.Get(2), nullptr);
    list.Insert(3, &a);
    list.SetCapacity(1);
    list.SetCount(-1);
    list.SetCount(TSortedList::MaxListSize + 1);
    list.SetCapacity(TSortedList::MaxListSize + 1);
    EXPECT_EQ(notifier.Messages, std::vector<std::string>(7, "Error in sorted list."));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Capacity(), 4);
    EXPECT_EQ(list.Get(1), &b);

    // Six is more than the capacity of 4, so the list grows, and the new slots 2 to 5 read as
    // null.
    list.SetCount(6);
    EXPECT_EQ(list.Count(), 6);
    for (int32_t i = 2; i < 6; ++i)
        EXPECT_EQ(list.Get(i), nullptr);
    EXPECT_EQ(list.Get(0), &a);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(TSortedList, SortOrdersAnyInput)
{
    std::mt19937 random(3);
    for (int shape = 0; shape < 4; ++shape) {
        std::vector<TItem> items(1000);
        // Shapes: random with repeats, ascending, descending, all equal.
        for (int i = 0; i < 1000; ++i)
            items[size_t(i)] = {shape == 0 ? int(random() % 100) : shape == 1 ? i : shape == 2 ? 1000 - i : 5, i};
        TIntList list;
        for (auto &item : items)
            list.Append(&item);
        list.Sort();
        EXPECT_TRUE(Ordered(list)) << shape;
        EXPECT_EQ(list.Count(), 1000);
    }
    TIntList one;
    TItem item{1, 1};
    one.Append(&item);
    one.Sort();
    EXPECT_EQ(one.Get(0), &item);
}

struct TBox : TPlacedItem {
    TBox(int l, int t, int w, int h) : L(l), T(t), W(w), H(h) {}
    int ItemLeft() const override { return L; }
    int ItemTop() const override { return T; }
    int ItemWidth() const override { return W; }
    int ItemHeight() const override { return H; }
    int L, T, W, H;
};

TEST(TSortedList, ControlListsOrderByTheirEdge)
{
    // left, top, width, height: right edges 30, 120, 60; bottom edges 70, 25, 100.
    TBox a(10, 50, 20, 20), b(100, 5, 20, 20), c(0, 20, 60, 80);
    TSortTopList top;
    TSortBotList bottom;
    TSortLeftList left;
    TSortRightList right;
    for (TBox *box : {&a, &b, &c}) {
        top.AddControl(box);
        bottom.AddControl(box);
        left.Append(box);
        right.Append(box);
    }
    // Append took the boxes in the order a, b, c; the other two lists were ordered by AddControl.
    left.Sort();
    right.Sort();
    auto order = [](TControlList &list) {
        std::vector<TPlacedItem *> out;
        for (int32_t i = 0; i < list.Count(); ++i)
            out.push_back(list.Control(i));
        return out;
    };
    // Top and left edges ascend (5, 20, 50 and 0, 10, 100); bottom and right edges descend (100,
    // 70, 25 and 120, 60, 30).
    EXPECT_EQ(order(top), (std::vector<TPlacedItem *>{&b, &c, &a}));
    EXPECT_EQ(order(bottom), (std::vector<TPlacedItem *>{&c, &a, &b}));
    EXPECT_EQ(order(left), (std::vector<TPlacedItem *>{&c, &a, &b}));
    EXPECT_EQ(order(right), (std::vector<TPlacedItem *>{&b, &c, &a}));
}

} // namespace
