#pragma once
// TFeaturePlotReduction: folds the records of one feature (a value over time) into plot cells
// through the toolkit's tables: one table counts the records per cell (their density), the other
// keeps the highest channel number that fell into it (so a cell shows the channel drawn last, as
// a plot of the channels in ascending order would). Memory is two tables of the plot's size,
// whatever the number of records; adding records never allocates. Not thread-safe.
#include <bitset>
#include <cstdint>
#include <vector>

#include "diagram/tables.h"

class TFeatureFileFollower;
struct TFeatureColumns;

class TFeaturePlotReduction {
public:
    // Columns x Rows cells over XMin ... XMax (seconds) and YMin ... YMax (kHz); row 1 is the
    // bottom. Clears the tables and the counts.
    void Setup(int32_t Columns, int32_t Rows, double XMin, double XMax, float YMin, float YMax);
    bool SameLayout(int32_t Columns, int32_t Rows, double XMin, double XMax, float YMin, float YMax) const;

    // Folds the elements From ... End - 1 of Columns, with Values their median or peak column;
    // times are taken after the follower's first record. Records outside the ranges, and values
    // no spectrum gives (not finite, beyond the physical range), are counted in Reduced() only.
    void Add(const TFeatureFileFollower &Follower, const TFeatureColumns &Columns, const std::vector<float> &Values,
             size_t From, size_t End);
    // The feature the values belong to, which decides what values are plausible (default 90).
    void SetFeatureCode(uint8_t code) { FeatureCode = code; }
    // Records of these channels are counted in Reduced() only (the channel filter).
    void SetHiddenChannels(const std::bitset<256> &hidden) { Hidden = hidden; }
    // The same for the follower's held records First ... End - 1 (0-based over all records).
    void Add(const TFeatureFileFollower &Follower, const std::vector<float> &Values, int64_t First, int64_t End);

    // Records folded since Setup (in range or not), and those that landed in a cell.
    int64_t Reduced() const { return ReducedCount; }
    int64_t InRange() const { return InRangeCount; }
    // Sum of the count table: equals InRange() (the test of the whole reduction).
    double CellSum() const;
    // Largest count of a cell (at least 0).
    float MaxCount() const;

    int32_t Columns() const { return SizeX; }
    int32_t Rows() const { return SizeZ; }
    // Count and channel of cell (X, Z), both 1-based; false for an empty cell.
    bool Cell(int32_t X, int32_t Z, float &Count, int &Channel) const;
    // Row Z (1-based, 1 at the bottom) of the counts, the channels + 1 and the occupied flags;
    // false (all null) outside the table.
    bool Row(int32_t Z, const TSingleVector *&CountRow, const TSingleVector *&ChannelRow, const TBooleanVector *&Valid) const;
    // The cell of a value pair; false outside the ranges.
    bool CellOf(double X, float Y, int32_t &Column, int32_t &Row) const;

    // Bytes of the two tables.
    size_t TableBytes() const;

private:
    TMultiTable Counts;
    TMultiTable ChannelTable;
    int32_t SizeX = 0, SizeZ = 0;
    uint8_t FeatureCode = 90;
    std::bitset<256> Hidden;
    double X0 = 0, X1 = 0;
    float Y0 = 0, Y1 = 0;
    int64_t ReducedCount = 0;
    int64_t InRangeCount = 0;
};
