/*
 * Sorts pairs of time and value into a grid of cells held by two tables of the same layout.
 * Setup() fixes the grid and resets the counters, then the Add() overloads drop hidden,
 * implausible and out-of-range records before either table is touched. Because a record enters
 * both tables or neither, the readers can look up its count and its channel under the same
 * indices, which start at 1 in both directions.
 */
#include "app/window/featureplotreduction.h"

#include <algorithm>
#include <cmath>

#include "app/featurefollower.h"

void TFeaturePlotReduction::Setup(int32_t Columns, int32_t Rows, double XMin, double XMax, float YMin, float YMax)
{
    SizeX = std::max(Columns, 0);
    SizeZ = std::max(Rows, 0);
    X0 = XMin;
    X1 = XMax;
    Y0 = YMin;
    Y1 = YMax;
    ReducedCount = InRangeCount = 0;
    for (TMultiTable *table : {&Counts, &ChannelTable}) {
        // Both tables get the same grid, so one pair of indices addresses the same cell in each.
        // The maximum makes the stored channel independent of the order in which records arrive.
        table->Setup(SizeX, SizeZ, table == &Counts ? tkAdd : tkMax, 0, 0);
        // Values outside the ranges are dropped, never scrolled in: the view decides the ranges.
        table->SetOptions(0, 0, 0, 0, 0, 0);
        table->SetXRange(float(XMin), float(XMax));
        if (table->ZScaler)
            table->ZScaler->SetRange(YMin, YMax);
    }
}

bool TFeaturePlotReduction::SameLayout(int32_t Columns, int32_t Rows, double XMin, double XMax, float YMin, float YMax) const
{
    return Columns == SizeX && Rows == SizeZ && XMin == X0 && XMax == X1 && YMin == Y0 && YMax == Y1;
}

bool TFeaturePlotReduction::CellOf(double X, float Y, int32_t &Column, int32_t &Row) const
{
    if (!Counts.Table || !std::isfinite(Y))
        return false;
    // A bin outside 1 ... SizeX or 1 ... SizeZ is a miss even when the scaler accepts the value.
    // Column may already be written by then, so the results count only on true.
    return Counts.XScaler->ValueToBin(X, Column) && Column >= 1 && Column <= SizeX &&
           Counts.ZScaler->ValueToBin(Y, Row) && Row >= 1 && Row <= SizeZ;
}

void TFeaturePlotReduction::Add(const TFeatureFileFollower &Follower, const TFeatureColumns &Columns,
                                const std::vector<float> &Values, size_t From, size_t End)
{
    End = std::min({End, Values.size(), Columns.size()});
    if (From >= End)
        return;
    // Counted before the checks of the table and of each record, so Reduced() advances for dropped
    // records too.
    ReducedCount += int64_t(End - From);
    if (!Counts.Table)
        return;
    for (size_t i = From; i < End; ++i) {
        int32_t column = 0, row = 0;
        if (Hidden[Columns.Channels[i]] || !TFeatureFileFollower::PlausibleFor(FeatureCode, Values[i]) ||
            !CellOf(Follower.RelativeSecondsOf(Columns.Times[i]), Values[i], column, row))
            continue;
        // The tables' bin scalers give the cell: the time's column and the value's row.
        Counts.Table->AddValue(column, row, 1.0f);
        // Channel 3 is stored as 4; Cell() takes the 1 off again, while Row() hands out the stored
        // values unchanged.
        ChannelTable.Table->AddValue(column, row, float(Columns.Channels[i]) + 1.0f);
        ++InRangeCount;
    }
}

void TFeaturePlotReduction::Add(const TFeatureFileFollower &Follower, const std::vector<float> &Values, int64_t First,
                                int64_t End)
{
    // The follower's columns start at its first held record: with HeldFrom() 1000, First 900 and
    // End 1200, records 1000 to 1199 are folded from elements 0 to 199.
    const int64_t from = std::max(First, Follower.HeldFrom());
    if (from >= End)
        return;
    Add(Follower, Follower.Columns(), Values, size_t(from - Follower.HeldFrom()), size_t(End - Follower.HeldFrom()));
}

double TFeaturePlotReduction::CellSum() const
{
    const auto *table = dynamic_cast<const TSimpleTable *>(Counts.Table.get());
    if (!table)
        return 0;
    double sum = 0;
    for (int32_t z = 1; z <= SizeZ; ++z)
        if (const TSingleVector *row = table->Values.Row(z))
            for (int32_t x = 1; x <= SizeX; ++x)
                sum += row->Get(x);
    return sum;
}

float TFeaturePlotReduction::MaxCount() const
{
    float lo = 0, hi = 0;
    if (!Counts.Table || !Counts.Table->TotalRange(lo, hi))
        return 0;
    return std::max(hi, 0.0f);
}

bool TFeaturePlotReduction::Cell(int32_t X, int32_t Z, float &Count, int &Channel) const
{
    const auto *counts = dynamic_cast<const TSimpleTable *>(Counts.Table.get());
    const auto *channels = dynamic_cast<const TSimpleTable *>(ChannelTable.Table.get());
    if (!counts || !channels || !counts->IsOccupied(X, Z))
        return false;
    Count = counts->Values.GetCell(X, Z);
    Channel = int(channels->Values.GetCell(X, Z)) - 1;
    return true;
}

bool TFeaturePlotReduction::Row(int32_t Z, const TSingleVector *&CountRow, const TSingleVector *&ChannelRow,
                                const TBooleanVector *&Valid) const
{
    CountRow = ChannelRow = nullptr;
    Valid = nullptr;
    const auto *counts = dynamic_cast<const TSimpleTable *>(Counts.Table.get());
    const auto *channels = dynamic_cast<const TSimpleTable *>(ChannelTable.Table.get());
    if (!counts || !channels || !counts->Values.Row(Z))
        return false;
    CountRow = counts->Values.Row(Z);
    ChannelRow = channels->Values.Row(Z);
    Valid = counts->Occupied.Row(Z);
    return true;
}

size_t TFeaturePlotReduction::TableBytes() const
{
    // Per cell: a float and an occupied flag in each table.
    return size_t(SizeX) * size_t(SizeZ) * 2 * (sizeof(float) + 1);
}
