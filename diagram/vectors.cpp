/*
 * Finds the extent of the marked elements and the smallest and largest stored values; the grid
 * search runs the vector search on each row and merges the results.
 */
#include "diagram/vectors.h"

bool TBooleanVector::FindRange(int32_t &First, int32_t &Last) const
{
    int32_t first = 0, last = 0;
    for (int32_t i = 0; i < Length; ++i)
        if (Items[static_cast<size_t>(i)] != 0) {
            // 0 can stand for "none yet" because positions start at 1.
            if (first == 0)
                first = i + 1;
            last = i + 1;
        }
    if (first == 0)
        return false;
    First = first;
    Last = last;
    return true;
}

void TSingleVector::MinMax(float &Min, float &Max) const
{
    Min = Max = 0;
    if (Items.empty())
        return;
    // Starting from an element and not from 0 lets {2, 3} give a minimum of 2.
    Min = Max = Items.front();
    for (float v : Items) {
        if (v < Min)
            Min = v;
        if (v > Max)
            Max = v;
    }
}

bool TBooleanVectorXZ::FindRange(int32_t &FirstX, int32_t &LastX, int32_t &FirstZ, int32_t &LastZ) const
{
    bool any = false;
    for (int32_t z = 1; z <= SizeZ; ++z) {
        int32_t first = 0, last = 0;
        if (!Rows[static_cast<size_t>(z - 1)].FindRange(first, last))
            continue;
        if (!any) {
            FirstX = first;
            LastX = last;
            FirstZ = z;
        } else {
            FirstX = std::min(FirstX, first);
            LastX = std::max(LastX, last);
        }
        // Rows are visited in ascending order, so the latest hit is the last row.
        LastZ = z;
        any = true;
    }
    return any;
}
