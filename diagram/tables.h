#pragma once
// Tables that reduce long series to one cell per column and curve: every value that a bin scaler
// maps into a column is folded into that column's cell (sum, largest magnitude, minimum and
// maximum, average). TMultiTable bundles a table with its X and Z bin scalers. All grids are
// allocated once at construction or Setup; adding a value never allocates. Not thread-safe.
#include "diagram/binscaler.h"
#include "diagram/vectors.h"

#include <cstdint>
#include <memory>

class TBasicTable {
public:
    TBasicTable(int32_t ASizeX, int32_t ASizeZ);
    virtual ~TBasicTable() = default;
    TBasicTable(const TBasicTable &) = delete;
    TBasicTable &operator=(const TBasicTable &) = delete;

    // Grid operations, applied to every grid of the table (see TVectorXZ).
    virtual void Clear();
    virtual void ShiftX(int32_t From, int32_t To, int32_t Count);
    virtual void ShiftZ(int32_t From, int32_t To, int32_t Count);
    virtual void ClearX(int32_t First, int32_t Count);
    virtual void ClearZ(int32_t First, int32_t Count);
    // Smallest and largest value of the occupied cells of row Z; false if none.
    virtual bool RowRange(int32_t Z, float &Min, float &Max) const;
    bool TotalRange(float &Min, float &Max) const;
    // Largest running sum of the row's occupied values (at least 0), last and first occupied value.
    virtual bool RowSums(int32_t Z, float &MaxSum, float &Last, float &First) const;
    // Largest RowSums maximum over all rows, at least 0.
    float MaxCumulative() const;
    // Folds Value into cell (X, Z); cells outside the table are ignored.
    virtual void AddValue(int32_t X, int32_t Z, float Value) = 0;
    // Cell T becomes the merge of cells A and B (all in row Z; T may be A or B).
    virtual void MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z) = 0;
    // Folds Count values of row Z into column X in one pass; the same result as Count AddValue
    // calls. The reduction loops of the diagrams use it.
    virtual void AddValues(int32_t X, int32_t Z, const float *Values, int64_t Count);

    bool IsOccupied(int32_t X, int32_t Z) const { return Occupied.GetCell(X, Z) != 0; }

    const int32_t SizeX;
    const int32_t SizeZ;
    TBooleanVectorXZ Occupied;

protected:
    bool InTable(int32_t X, int32_t Z) const { return X >= 1 && X <= SizeX && Z >= 1 && Z <= SizeZ; }
};

// One float per cell.
class TSimpleTable : public TBasicTable {
public:
    TSimpleTable(int32_t ASizeX, int32_t ASizeZ);
    void Clear() override;
    void ShiftX(int32_t From, int32_t To, int32_t Count) override;
    void ShiftZ(int32_t From, int32_t To, int32_t Count) override;
    void ClearX(int32_t First, int32_t Count) override;
    void ClearZ(int32_t First, int32_t Count) override;
    bool RowRange(int32_t Z, float &Min, float &Max) const override;
    bool RowSums(int32_t Z, float &MaxSum, float &Last, float &First) const override;
    void MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z) override;

    TSingleVectorXZ Values;
};

class TAddTable final : public TSimpleTable {
public:
    using TSimpleTable::TSimpleTable;
    void AddValue(int32_t X, int32_t Z, float Value) override;
};

// Keeps the value of largest magnitude; the first of equal magnitudes stays.
class TAbsMaxTable final : public TSimpleTable {
public:
    using TSimpleTable::TSimpleTable;
    void AddValue(int32_t X, int32_t Z, float Value) override;
    void AddValues(int32_t X, int32_t Z, const float *Values, int64_t Count) override;
};

// Plain signed minimum and maximum (the kinds 2 and 3; no diagram here chooses them).
class TMinTable final : public TSimpleTable {
public:
    using TSimpleTable::TSimpleTable;
    void AddValue(int32_t X, int32_t Z, float Value) override;
};

class TMaxTable final : public TSimpleTable {
public:
    using TSimpleTable::TSimpleTable;
    void AddValue(int32_t X, int32_t Z, float Value) override;
};

// Running average with a count per cell.
class TAverageTable final : public TSimpleTable {
public:
    TAverageTable(int32_t ASizeX, int32_t ASizeZ);
    void Clear() override;
    void ShiftX(int32_t From, int32_t To, int32_t Count) override;
    void ShiftZ(int32_t From, int32_t To, int32_t Count) override;
    void ClearX(int32_t First, int32_t Count) override;
    void ClearZ(int32_t First, int32_t Count) override;
    void AddValue(int32_t X, int32_t Z, float Value) override;
    void MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z) override;

    TLonginTVectorXZ Counts;
};

// Minimum and maximum per cell.
class TMinMaxTable final : public TBasicTable {
public:
    TMinMaxTable(int32_t ASizeX, int32_t ASizeZ);
    void Clear() override;
    void ShiftX(int32_t From, int32_t To, int32_t Count) override;
    void ShiftZ(int32_t From, int32_t To, int32_t Count) override;
    void ClearX(int32_t First, int32_t Count) override;
    void ClearZ(int32_t First, int32_t Count) override;
    bool RowRange(int32_t Z, float &Min, float &Max) const override;
    void AddValue(int32_t X, int32_t Z, float Value) override;
    void MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z) override;
    void AddValues(int32_t X, int32_t Z, const float *Values, int64_t Count) override;

    TSingleVectorXZ Mins;
    TSingleVectorXZ Maxs;
};

// Counts the values per cell (the kind 7; no diagram here chooses it).
class TClusteredCountTable final : public TBasicTable {
public:
    TClusteredCountTable(int32_t ASizeX, int32_t ASizeZ);
    void Clear() override;
    void ShiftX(int32_t From, int32_t To, int32_t Count) override;
    void ShiftZ(int32_t From, int32_t To, int32_t Count) override;
    void ClearX(int32_t First, int32_t Count) override;
    void ClearZ(int32_t First, int32_t Count) override;
    bool RowRange(int32_t Z, float &Min, float &Max) const override;
    void AddValue(int32_t X, int32_t Z, float Value) override;
    void MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z) override;

    TLonginTVectorXZ Counts;
    TLonginTVectorXZ Clusters; // the second integer grid; kept cleared
};

// Kind codes of TMultiTable::Setup (the top bit is ignored).
enum TTableKind : uint8_t {
    tkAdd = 0,
    tkAbsMax = 1,
    tkMin = 2,
    tkMax = 3,
    tkAverage = 4,
    tkAverage2 = 5,
    tkMinMax = 6,
    tkClusteredCount = 7,
    // 8 and above: absolute maximum
};

class TMultiTable {
public:
    // Setup(100, 1, 1, 0, 0).
    TMultiTable();
    TMultiTable(const TMultiTable &) = delete;
    TMultiTable &operator=(const TMultiTable &) = delete;

    // Frees everything and creates the table of Kind with bin scalers over 1 ... Columns and
    // 1 ... Rows (logarithmic where a flag is 1). Columns * Rows <= 0 creates no table; reads then
    // return null and added values are dropped.
    void Setup(int32_t Columns, int32_t Rows, uint8_t Kind, uint8_t XLogFlag, uint8_t ZLogFlag);
    // Option bytes: [0] halve the resolution for values below the range, [1] above it; [4]
    // non-zero lets out-of-range values scroll or compress the table instead of being dropped.
    void SetOptions(uint8_t O1, uint8_t O2, uint8_t O3, uint8_t O4, uint8_t O5, uint8_t O6);
    void SetXRange(float A, float B);

    // Folds Value into row Z at the column of the X value X.
    void Add(int32_t Z, float Value, double X);
    // Folds Count values of row Z with the X values FirstX, FirstX + 1, ... (sample indices) in
    // one pass: the same result as Count calls of Add, but each column's run of values is found
    // once and reduced in a tight loop. Out-of-range values go through Add's rules.
    void AddSeries(int32_t Z, const float *Values, int64_t Count, double FirstX);

    // Row Z of the values and the occupied flags, for tables with one value per cell (the
    // clustered count converted into a float row); false (both null) otherwise.
    bool GetRow(int32_t Z, const TSingleVector *&Values, const TBooleanVector *&Valid);
    // Row Z of a min/max table, Z in 1 ... min(SizeZ, 255); false (all null) otherwise.
    bool GetMinMaxRow(int32_t Z, const TSingleVector *&Mins, const TBooleanVector *&Valid, const TSingleVector *&Maxs) const;

    uint8_t Kind = tkAbsMax;
    int32_t SizeX = 0;
    int32_t SizeZ = 0;
    int32_t CompressCount = 0;
    uint8_t Options[6] = {};
    uint8_t LogFlags[2] = {};
    std::unique_ptr<TBinScaler> XScaler;
    std::unique_ptr<TBinScaler> ZScaler;
    std::unique_ptr<TBasicTable> Table;
    std::unique_ptr<TSingleVector> RowBuffer; // kind 7 only

private:
    // Scrolls or halves the table until bin K fits; false when the value is to be dropped.
    bool MakeRoom(int32_t &K, double X);
    bool Scroll(int32_t K);
    void Compress(bool Low);
};
