/*
 * Accumulates samples in a grid of cells, addressed by column and row from 1, and reduces them by
 * the table's own rule, such as sum, minimum, maximum, average or count. An occupancy flag per
 * cell tells a stored 0 from an empty cell. TMultiTable owns one such table and its scalers: Add
 * and AddSeries turn X into a column through the X scaler and hand the value to the table. A
 * column outside the table can make the contents scroll, or be merged in pairs, with the scaler
 * changed in the same step. Setup resets the options, so SetOptions and SetXRange belong after it.
 */
#include "diagram/tables.h"

#include <algorithm>
#include <climits>
#include <cmath>

// ------------------------------------------------------------------------------- TBasicTable

TBasicTable::TBasicTable(int32_t ASizeX, int32_t ASizeZ)
    : SizeX(std::max<int32_t>(ASizeX, 0)), SizeZ(std::max<int32_t>(ASizeZ, 0)), Occupied(SizeX, SizeZ)
{
}

void TBasicTable::Clear() { Occupied.Clear(); }
void TBasicTable::ShiftX(int32_t From, int32_t To, int32_t Count) { Occupied.ShiftX(From, To, Count); }
void TBasicTable::ShiftZ(int32_t From, int32_t To, int32_t Count) { Occupied.ShiftZ(From, To, Count); }
void TBasicTable::ClearX(int32_t First, int32_t Count) { Occupied.ClearX(First, Count); }
void TBasicTable::ClearZ(int32_t First, int32_t Count) { Occupied.ClearZ(First, Count); }

// The base table holds only occupancy flags, so it has no range to report. TotalRange skips a row
// that answers false.
bool TBasicTable::RowRange(int32_t, float &, float &) const { return false; }

// Folds the ranges of the rows that have one. Min and Max are written only when the result is
// true; on an empty table they keep whatever the caller put in.
bool TBasicTable::TotalRange(float &Min, float &Max) const
{
    bool any = false;
    for (int32_t z = 1; z <= SizeZ; ++z) {
        float lo = 0, hi = 0;
        if (!RowRange(z, lo, hi))
            continue;
        // The first row found seeds both ends. Starting from 0 instead would pull a range of 5..9
        // down to 0..9.
        Min = any ? std::min(Min, lo) : lo;
        Max = any ? std::max(Max, hi) : hi;
        any = true;
    }
    return any;
}

// The outputs are zeroed even though the answer is false, so a caller may read them without
// checking the result.
bool TBasicTable::RowSums(int32_t, float &MaxSum, float &Last, float &First) const
{
    MaxSum = Last = First = 0;
    return false;
}

// Largest running sum found in the rows. The search starts at 0, so the result is never negative,
// and it is 0 when no row delivers sums.
float TBasicTable::MaxCumulative() const
{
    float best = 0;
    for (int32_t z = 1; z <= SizeZ; ++z) {
        float sum = 0, last = 0, first = 0;
        if (RowSums(z, sum, last, first))
            best = std::max(best, sum);
    }
    return best;
}

// One-by-one fallback for tables without a block version. An override has to leave the cell
// exactly as this loop would, because AddSeries uses AddValues where Add uses AddValue. A Count of
// 0 or less does nothing.
void TBasicTable::AddValues(int32_t X, int32_t Z, const float *Values, int64_t Count)
{
    for (int64_t i = 0; i < Count; ++i)
        AddValue(X, Z, Values[i]);
}

// ------------------------------------------------------------------------------ TSimpleTable

TSimpleTable::TSimpleTable(int32_t ASizeX, int32_t ASizeZ) : TBasicTable(ASizeX, ASizeZ), Values(SizeX, SizeZ) {}

void TSimpleTable::Clear()
{
    TBasicTable::Clear();
    Values.Clear();
}

// Flags and values are parallel arrays, so every shift or clear has to be applied to both with the
// same arguments. Otherwise a flag would vouch for another cell's value. The tables below with
// further arrays follow the same rule.
void TSimpleTable::ShiftX(int32_t From, int32_t To, int32_t Count)
{
    TBasicTable::ShiftX(From, To, Count);
    Values.ShiftX(From, To, Count);
}

void TSimpleTable::ShiftZ(int32_t From, int32_t To, int32_t Count)
{
    TBasicTable::ShiftZ(From, To, Count);
    Values.ShiftZ(From, To, Count);
}

void TSimpleTable::ClearX(int32_t First, int32_t Count)
{
    TBasicTable::ClearX(First, Count);
    Values.ClearX(First, Count);
}

void TSimpleTable::ClearZ(int32_t First, int32_t Count)
{
    TBasicTable::ClearZ(First, Count);
    Values.ClearZ(First, Count);
}

// Range of the occupied cells of row Z. Empty cells are skipped because their 0 would widen the
// range. Min and Max stay untouched when the row is missing or has no occupied cell.
bool TSimpleTable::RowRange(int32_t Z, float &Min, float &Max) const
{
    const TBooleanVector *occupied = Occupied.Row(Z);
    const TSingleVector *values = Values.Row(Z);
    if (!occupied || !values)
        return false;
    bool any = false;
    for (int32_t x = 1; x <= SizeX; ++x) {
        if (!occupied->IsSet(x))
            continue;
        const float v = values->Get(x);
        Min = any ? std::min(Min, v) : v;
        Max = any ? std::max(Max, v) : v;
        any = true;
    }
    return any;
}

// Walks the row from left to right keeping a running sum. MaxSum is the highest point of that sum,
// not its end value; First and Last are the values of the outermost occupied cells. For 3, -1, 4
// the sums are 3, 2, 6, which gives MaxSum 6, First 3 and Last 4.
bool TSimpleTable::RowSums(int32_t Z, float &MaxSum, float &Last, float &First) const
{
    MaxSum = Last = First = 0;
    const TBooleanVector *occupied = Occupied.Row(Z);
    const TSingleVector *values = Values.Row(Z);
    if (!occupied || !values)
        return false;
    bool any = false;
    // The sum runs in double so that long rows do not gather float rounding errors. As best starts
    // at 0, a row whose running sum stays negative, such as -2, 1, reports MaxSum 0.
    double sum = 0, best = 0;
    for (int32_t x = 1; x <= SizeX; ++x) {
        if (!occupied->IsSet(x))
            continue;
        const float v = values->Get(x);
        if (!any)
            First = v;
        Last = v;
        sum += v;
        best = std::max(best, sum);
        any = true;
    }
    MaxSum = static_cast<float>(best);
    return any;
}

// Replaces cell T by the combination of A and B, using the derived table's own AddValue as the
// rule. This one body therefore serves sums, minima, maxima and absolute maxima.
void TSimpleTable::MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z)
{
    if (!InTable(T, Z))
        return;
    // A and B must be read before T is emptied, since T can be one of them: Compress merges
    // columns 1 and 2 into column 1.
    const bool hasA = IsOccupied(A, Z), hasB = IsOccupied(B, Z);
    const float a = Values.GetCell(A, Z), b = Values.GetCell(B, Z);
    Values.SetCell(T, Z, 0);
    Occupied.SetCell(T, Z, 0);
    // An empty cell adds nothing: folding its 0 in would corrupt a minimum or maximum.
    if (hasA)
        AddValue(T, Z, a);
    if (hasB)
        AddValue(T, Z, b);
}

// Adds without asking whether the cell is occupied, so it relies on an empty cell holding 0.
// MergeCells writes that 0 before it folds the values in.
void TAddTable::AddValue(int32_t X, int32_t Z, float Value)
{
    if (!InTable(X, Z))
        return;
    Values.SetCell(X, Z, static_cast<float>(static_cast<double>(Values.GetCell(X, Z)) + Value));
    Occupied.SetCell(X, Z, 1);
}

// Keeps the value with the largest magnitude together with its sign. On a tie the earlier one
// stays: -5 followed by 5 leaves -5.
void TAbsMaxTable::AddValue(int32_t X, int32_t Z, float Value)
{
    if (!InTable(X, Z))
        return;
    if (!IsOccupied(X, Z) || std::fabs(Value) > std::fabs(Values.GetCell(X, Z))) {
        Values.SetCell(X, Z, Value);
        Occupied.SetCell(X, Z, 1);
    }
}

// Same rule as AddValue, but the cell is looked up once and the best value is kept in locals
// during the loop, which saves the range check and cell access per sample.
void TAbsMaxTable::AddValues(int32_t X, int32_t Z, const float *Input, int64_t Count)
{
    if (!InTable(X, Z) || Count <= 0)
        return;
    // Direct access to the row storage, which counts from 0, hence X - 1. InTable above has to
    // come first, because nothing checks the index here.
    float &cell = Values.Row(Z)->Data()[X - 1];
    uint8_t &occupied = Occupied.Row(Z)->Data()[X - 1];
    int64_t i = 0;
    float best = cell;
    // An empty cell takes the first sample unconditionally, as AddValue does, and the loop then
    // starts at the second.
    if (!occupied) {
        best = Input[0];
        i = 1;
    }
    float bestMagnitude = std::fabs(best);
    for (; i < Count; ++i) {
        const float magnitude = std::fabs(Input[i]);
        if (magnitude > bestMagnitude) {
            bestMagnitude = magnitude;
            best = Input[i];
        }
    }
    cell = best;
    occupied = 1;
}

void TMinTable::AddValue(int32_t X, int32_t Z, float Value)
{
    if (!InTable(X, Z))
        return;
    // The occupancy test has to come first: against the 0 of an empty cell, a first value of 5
    // would never count as the smaller one.
    if (!IsOccupied(X, Z) || Value < Values.GetCell(X, Z)) {
        Values.SetCell(X, Z, Value);
        Occupied.SetCell(X, Z, 1);
    }
}

void TMaxTable::AddValue(int32_t X, int32_t Z, float Value)
{
    if (!InTable(X, Z))
        return;
    if (!IsOccupied(X, Z) || Value > Values.GetCell(X, Z)) {
        Values.SetCell(X, Z, Value);
        Occupied.SetCell(X, Z, 1);
    }
}

// ----------------------------------------------------------------------------- TAverageTable

TAverageTable::TAverageTable(int32_t ASizeX, int32_t ASizeZ) : TSimpleTable(ASizeX, ASizeZ), Counts(SizeX, SizeZ) {}

void TAverageTable::Clear()
{
    TSimpleTable::Clear();
    Counts.Clear();
}

void TAverageTable::ShiftX(int32_t From, int32_t To, int32_t Count)
{
    TSimpleTable::ShiftX(From, To, Count);
    Counts.ShiftX(From, To, Count);
}

void TAverageTable::ShiftZ(int32_t From, int32_t To, int32_t Count)
{
    TSimpleTable::ShiftZ(From, To, Count);
    Counts.ShiftZ(From, To, Count);
}

void TAverageTable::ClearX(int32_t First, int32_t Count)
{
    TSimpleTable::ClearX(First, Count);
    Counts.ClearX(First, Count);
}

void TAverageTable::ClearZ(int32_t First, int32_t Count)
{
    TSimpleTable::ClearZ(First, Count);
    Counts.ClearZ(First, Count);
}

// Keeps the running mean and the number of samples behind it instead of a sum.
void TAverageTable::AddValue(int32_t X, int32_t Z, float Value)
{
    if (!InTable(X, Z))
        return;
    if (!IsOccupied(X, Z)) {
        Values.SetCell(X, Z, Value);
        Counts.SetCell(X, Z, 1);
        Occupied.SetCell(X, Z, 1);
        return;
    }
    const double n = Counts.GetCell(X, Z);
    const double v = Values.GetCell(X, Z);
    // Weights the old mean by n / (n + 1) and the new value by 1 / (n + 1). A mean of 4 from 3
    // samples plus the value 8 gives 4 * 3 / 4 + 8 / 4 = 5.
    Values.SetCell(X, Z, static_cast<float>(v * n / (n + 1) + Value / (n + 1)));
    Counts.SetCell(X, Z, Counts.GetCell(X, Z) + 1);
}

// Averages cannot be merged through AddValue, which would count B's mean as one sample. The two
// means are weighted by their counts instead: 2 from 3 samples and 6 from 1 give 1.5 + 1.5 = 3.
void TAverageTable::MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z)
{
    if (!InTable(T, Z))
        return;
    // An unoccupied cell gets the weight 0, so its value drops out. The reads come before any
    // write because T may be A or B.
    const double na = IsOccupied(A, Z) ? Counts.GetCell(A, Z) : 0;
    const double nb = IsOccupied(B, Z) ? Counts.GetCell(B, Z) : 0;
    const double va = Values.GetCell(A, Z), vb = Values.GetCell(B, Z);
    const double n = na + nb;
    if (n <= 0) {
        Values.SetCell(T, Z, 0);
        Counts.SetCell(T, Z, 0);
        Occupied.SetCell(T, Z, 0);
        return;
    }
    Values.SetCell(T, Z, static_cast<float>(va * na / n + vb * nb / n));
    // The sum of two counts can exceed the int32 range, and converting such a double would be
    // undefined, so it is capped first.
    Counts.SetCell(T, Z, static_cast<int32_t>(std::min(n, 2147483647.0)));
    Occupied.SetCell(T, Z, 1);
}

// ------------------------------------------------------------------------------ TMinMaxTable

TMinMaxTable::TMinMaxTable(int32_t ASizeX, int32_t ASizeZ) : TBasicTable(ASizeX, ASizeZ), Mins(SizeX, SizeZ), Maxs(SizeX, SizeZ) {}

void TMinMaxTable::Clear()
{
    TBasicTable::Clear();
    Mins.Clear();
    Maxs.Clear();
}

void TMinMaxTable::ShiftX(int32_t From, int32_t To, int32_t Count)
{
    TBasicTable::ShiftX(From, To, Count);
    Mins.ShiftX(From, To, Count);
    Maxs.ShiftX(From, To, Count);
}

void TMinMaxTable::ShiftZ(int32_t From, int32_t To, int32_t Count)
{
    TBasicTable::ShiftZ(From, To, Count);
    Mins.ShiftZ(From, To, Count);
    Maxs.ShiftZ(From, To, Count);
}

void TMinMaxTable::ClearX(int32_t First, int32_t Count)
{
    TBasicTable::ClearX(First, Count);
    Mins.ClearX(First, Count);
    Maxs.ClearX(First, Count);
}

void TMinMaxTable::ClearZ(int32_t First, int32_t Count)
{
    TBasicTable::ClearZ(First, Count);
    Mins.ClearZ(First, Count);
    Maxs.ClearZ(First, Count);
}

bool TMinMaxTable::RowRange(int32_t Z, float &Min, float &Max) const
{
    const TBooleanVector *occupied = Occupied.Row(Z);
    if (!occupied)
        return false;
    bool any = false;
    for (int32_t x = 1; x <= SizeX; ++x) {
        if (!occupied->IsSet(x))
            continue;
        const float lo = Mins.GetCell(x, Z), hi = Maxs.GetCell(x, Z);
        Min = any ? std::min(Min, lo) : lo;
        Max = any ? std::max(Max, hi) : hi;
        any = true;
    }
    return any;
}

// The first value becomes both minimum and maximum. After that a value can pass only one of the
// two ends, so the else-if chain misses nothing.
void TMinMaxTable::AddValue(int32_t X, int32_t Z, float Value)
{
    if (!InTable(X, Z))
        return;
    if (!IsOccupied(X, Z)) {
        Mins.SetCell(X, Z, Value);
        Maxs.SetCell(X, Z, Value);
        Occupied.SetCell(X, Z, 1);
    } else if (Value > Maxs.GetCell(X, Z)) {
        Maxs.SetCell(X, Z, Value);
    } else if (Value < Mins.GetCell(X, Z)) {
        Mins.SetCell(X, Z, Value);
    }
}

// Block version of AddValue. With 20 samples on an empty cell, the first seeds it, two rounds of
// eight cover samples 1 to 16, and the tail loop takes 17 to 19.
void TMinMaxTable::AddValues(int32_t X, int32_t Z, const float *Input, int64_t Count)
{
    if (!InTable(X, Z) || Count <= 0)
        return;
    float &cellMin = Mins.Row(Z)->Data()[X - 1];
    float &cellMax = Maxs.Row(Z)->Data()[X - 1];
    uint8_t &occupied = Occupied.Row(Z)->Data()[X - 1];
    int64_t i = 0;
    if (!occupied) {
        cellMin = cellMax = Input[0];
        occupied = 1;
        i = 1;
    }
    // Eight independent accumulators, all seeded with the cell, so that the loop pipelines and
    // vectorises. "v > hi ? v : hi" keeps the cell when v is NaN, exactly as AddValue does, and
    // min and max are order-independent otherwise, so the result equals the one-by-one rule.
    constexpr int Lanes = 8;
    float lo[Lanes], hi[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        lo[l] = cellMin;
        hi[l] = cellMax;
    }
    for (; i + Lanes <= Count; i += Lanes)
        for (int l = 0; l < Lanes; ++l) {
            const float v = Input[i + l];
            hi[l] = v > hi[l] ? v : hi[l];
            lo[l] = v < lo[l] ? v : lo[l];
        }
    // The samples left over after the last full group of eight go into lane 0, into which the
    // other lanes are folded next.
    for (; i < Count; ++i) {
        const float v = Input[i];
        hi[0] = v > hi[0] ? v : hi[0];
        lo[0] = v < lo[0] ? v : lo[0];
    }
    for (int l = 1; l < Lanes; ++l) {
        hi[0] = hi[l] > hi[0] ? hi[l] : hi[0];
        lo[0] = lo[l] < lo[0] ? lo[l] : lo[0];
    }
    cellMin = lo[0];
    cellMax = hi[0];
}

void TMinMaxTable::MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z)
{
    if (!InTable(T, Z))
        return;
    const bool hasA = IsOccupied(A, Z), hasB = IsOccupied(B, Z);
    const float minA = Mins.GetCell(A, Z), maxA = Maxs.GetCell(A, Z);
    const float minB = Mins.GetCell(B, Z), maxB = Maxs.GetCell(B, Z);
    // T first becomes a copy of A, including its flag. If A is empty the copied numbers do not
    // matter, since the first AddValue on an unoccupied cell overwrites both ends.
    Mins.SetCell(T, Z, minA);
    Maxs.SetCell(T, Z, maxA);
    Occupied.SetCell(T, Z, hasA ? 1 : 0);
    // Feeding in both ends of B widens T to cover both cells: A = 2..5 and B = 1..9 give 1..9.
    if (hasB) {
        AddValue(T, Z, minB);
        AddValue(T, Z, maxB);
    }
}

// ---------------------------------------------------------------------- TClusteredCountTable

TClusteredCountTable::TClusteredCountTable(int32_t ASizeX, int32_t ASizeZ)
    : TBasicTable(ASizeX, ASizeZ), Counts(SizeX, SizeZ), Clusters(SizeX, SizeZ)
{
}

void TClusteredCountTable::Clear()
{
    TBasicTable::Clear();
    Counts.Clear();
    Clusters.Clear();
}

void TClusteredCountTable::ShiftX(int32_t From, int32_t To, int32_t Count)
{
    TBasicTable::ShiftX(From, To, Count);
    Counts.ShiftX(From, To, Count);
    Clusters.ShiftX(From, To, Count);
}

void TClusteredCountTable::ShiftZ(int32_t From, int32_t To, int32_t Count)
{
    TBasicTable::ShiftZ(From, To, Count);
    Counts.ShiftZ(From, To, Count);
    Clusters.ShiftZ(From, To, Count);
}

void TClusteredCountTable::ClearX(int32_t First, int32_t Count)
{
    TBasicTable::ClearX(First, Count);
    Counts.ClearX(First, Count);
    Clusters.ClearX(First, Count);
}

void TClusteredCountTable::ClearZ(int32_t First, int32_t Count)
{
    TBasicTable::ClearZ(First, Count);
    Counts.ClearZ(First, Count);
    Clusters.ClearZ(First, Count);
}

bool TClusteredCountTable::RowRange(int32_t Z, float &Min, float &Max) const
{
    const TBooleanVector *occupied = Occupied.Row(Z);
    if (!occupied)
        return false;
    bool any = false;
    for (int32_t x = 1; x <= SizeX; ++x) {
        if (!occupied->IsSet(x))
            continue;
        const auto v = static_cast<float>(Counts.GetCell(x, Z));
        Min = any ? std::min(Min, v) : v;
        Max = any ? std::max(Max, v) : v;
        any = true;
    }
    return any;
}

// Counts samples and ignores their value. The count stops at the largest int32 instead of wrapping
// to a negative number.
void TClusteredCountTable::AddValue(int32_t X, int32_t Z, float)
{
    if (!InTable(X, Z))
        return;
    const int32_t n = Counts.GetCell(X, Z);
    if (n < 2147483647)
        Counts.SetCell(X, Z, n + 1);
    Occupied.SetCell(X, Z, 1);
}

void TClusteredCountTable::MergeCells(int32_t T, int32_t A, int32_t B, int32_t Z)
{
    if (!InTable(T, Z))
        return;
    // Added in 64 bits, because two large int32 counts can overflow, and capped when stored.
    const int64_t n = int64_t{Counts.GetCell(A, Z)} + Counts.GetCell(B, Z);
    const bool any = IsOccupied(A, Z) || IsOccupied(B, Z);
    Counts.SetCell(T, Z, static_cast<int32_t>(std::min<int64_t>(n, 2147483647)));
    Occupied.SetCell(T, Z, any ? 1 : 0);
}

// ------------------------------------------------------------------------------- TMultiTable

namespace {

// Compressions are bounded: each one doubles the range, so a value that still does not fit after
// this many is not a value any display wants.
constexpr int MaxRoomSteps = 64;

} // namespace

TMultiTable::TMultiTable() { Setup(100, 1, tkAbsMax, 0, 0); }

// Discards the old contents, scalers and options and builds a new set. With Columns or Rows at 0
// or less, no table exists afterwards, and Add, AddSeries and GetRow then do nothing or return
// false.
void TMultiTable::Setup(int32_t Columns, int32_t Rows, uint8_t AKind, uint8_t XLogFlag, uint8_t ZLogFlag)
{
    Table.reset();
    XScaler.reset();
    ZScaler.reset();
    RowBuffer.reset();
    SizeX = Columns;
    SizeZ = Rows;
    Kind = AKind;
    LogFlags[0] = XLogFlag;
    LogFlags[1] = ZLogFlag;
    std::fill(std::begin(Options), std::end(Options), uint8_t{0});
    CompressCount = 0;
    if (Columns <= 0 || Rows <= 0)
        return;
    // The top bit of the kind is ignored when choosing the table, but Kind keeps it. Unlisted
    // kinds fall back to the absolute maximum.
    switch (AKind & 0x7F) {
    case tkAdd:
        Table = std::make_unique<TAddTable>(Columns, Rows);
        break;
    case tkMin:
        Table = std::make_unique<TMinTable>(Columns, Rows);
        break;
    case tkMax:
        Table = std::make_unique<TMaxTable>(Columns, Rows);
        break;
    case tkAverage:
    case tkAverage2:
        Table = std::make_unique<TAverageTable>(Columns, Rows);
        break;
    case tkMinMax:
        Table = std::make_unique<TMinMaxTable>(Columns, Rows);
        break;
    case tkClusteredCount:
        Table = std::make_unique<TClusteredCountTable>(Columns, Rows);
        // Counts are stored as integers while GetRow hands out floats, so this kind needs a row to
        // convert into.
        RowBuffer = std::make_unique<TSingleVector>(Columns);
        break;
    default:
        Table = std::make_unique<TAbsMaxTable>(Columns, Rows);
        break;
    }
    if (XLogFlag == 1)
        XScaler = std::make_unique<TBinScalerLog>(1, Columns);
    else
        XScaler = std::make_unique<TBinScalerLin>(1, Columns);
    if (ZLogFlag == 1)
        ZScaler = std::make_unique<TBinScalerLog>(1, Rows);
    else
        ZScaler = std::make_unique<TBinScalerLin>(1, Rows);
}

// The code below reads three of these: Options[4] allows the table to make room at all, Options[0]
// = 1 permits compressing towards low X, and Options[1] = 1 towards high X.
void TMultiTable::SetOptions(uint8_t O1, uint8_t O2, uint8_t O3, uint8_t O4, uint8_t O5, uint8_t O6)
{
    const uint8_t options[6] = {O1, O2, O3, O4, O5, O6};
    std::copy(std::begin(options), std::end(options), Options);
}

// Changes only the mapping from X to columns. Values already in the table stay in their columns.
void TMultiTable::SetXRange(float A, float B)
{
    if (XScaler)
        XScaler->SetRange(A, B);
}

// Z is the row number itself, only X goes through a scaler. The sample is dropped when the row is
// invalid, X has no bin, or no room can be made.
void TMultiTable::Add(int32_t Z, float Value, double X)
{
    if (!Table || Z < 1 || Z > SizeZ)
        return;
    int32_t k = 0;
    if (!XScaler->ValueToBin(X, k))
        return;
    // MakeRoom may move or merge the contents and updates k to the column that X has afterwards.
    if ((k < 1 || k > SizeX) && !MakeRoom(k, X))
        return;
    Table->AddValue(k, Z, Value);
}

// Sample i lies at X = FirstX + i, so a series has a spacing of 1 in X.
void TMultiTable::AddSeries(int32_t Z, const float *Values, int64_t Count, double FirstX)
{
    if (!Table || Z < 1 || Z > SizeZ || !Values || Count <= 0)
        return;
    // Bins grow monotonically with X, so the samples of one column form one run. Each run's end is
    // found by galloping over exact bin evaluations (a few per column, none per sample), and the
    // run is then reduced by the table's tight loop.
    constexpr int32_t Failed = INT32_MIN;
    auto binOf = [&](int64_t i) {
        int32_t k = 0;
        return XScaler->ValueToBin(FirstX + static_cast<double>(i), k) ? k : Failed;
    };
    int64_t i = 0;
    while (i < Count) {
        const int32_t k = binOf(i);
        if (k == Failed) {
            // Failures lie at both ends of the X range; galloping could leap from one to the other.
            ++i;
            continue;
        }
        // The step doubles while the bin stays the same. For a run of samples 0 to 9 in a long
        // series, inside goes 1, 3, 7 and the probe at 15 fails; halving 7..15 then tests 11, 9
        // and 10 and ends with inside = 9.
        int64_t step = 1, inside = i; // inside: last index known to be in the run
        while (inside + step < Count && binOf(inside + step) == k) {
            inside += step;
            step *= 2;
        }
        int64_t outside = std::min(inside + step, Count); // first index known not to be in it
        while (outside - inside > 1) {
            const int64_t mid = inside + (outside - inside) / 2;
            if (binOf(mid) == k)
                inside = mid;
            else
                outside = mid;
        }
        const int64_t end = inside + 1;
        // A run outside the table is dropped whole when Options[4] is 0. No sample of it could
        // find room, so calling Add for each would be wasted work.
        if (k >= 1 && k <= SizeX) {
            Table->AddValues(k, Z, Values + i, end - i);
        } else if (Options[4] != 0) {
            // The table may scroll or compress; the bins change under us, so go one by one.
            for (int64_t j = i; j < end; ++j)
                Add(Z, Values[j], FirstX + static_cast<double>(j));
        }
        i = end;
    }
}

// Hands out pointers into the table's own storage, so they are valid only while this table lives.
// For counts, Values points to the single RowBuffer, which the next call overwrites. A
// minimum/maximum table returns false here and is read through GetMinMaxRow.
bool TMultiTable::GetRow(int32_t Z, const TSingleVector *&Values, const TBooleanVector *&Valid)
{
    Values = nullptr;
    Valid = nullptr;
    if (!Table || Z < 1 || Z > SizeZ)
        return false;
    if (auto *simple = dynamic_cast<TSimpleTable *>(Table.get())) {
        Values = simple->Values.Row(Z);
        Valid = simple->Occupied.Row(Z);
        return true;
    }
    if (auto *counts = dynamic_cast<TClusteredCountTable *>(Table.get()); counts && RowBuffer) {
        const TLongintVector *row = counts->Counts.Row(Z);
        for (int32_t x = 1; x <= SizeX; ++x)
            RowBuffer->Set(x, static_cast<float>(row->Get(x)));
        Values = RowBuffer.get();
        Valid = counts->Occupied.Row(Z);
        return true;
    }
    return false;
}

// Serves only the minimum/maximum table, and only rows up to 255 even if the table has more. On
// failure the three pointers are null.
bool TMultiTable::GetMinMaxRow(int32_t Z, const TSingleVector *&Mins, const TBooleanVector *&Valid, const TSingleVector *&Maxs) const
{
    Mins = Maxs = nullptr;
    Valid = nullptr;
    const auto *table = dynamic_cast<const TMinMaxTable *>(Table.get());
    if (!table || Z < 1 || Z > std::min(SizeZ, 255))
        return false;
    Mins = table->Mins.Row(Z);
    Maxs = table->Maxs.Row(Z);
    Valid = table->Occupied.Row(Z);
    return true;
}

// Moves the contents just far enough for column K to land on the nearest edge column. Refuses,
// changing nothing, if that would push occupied cells out.
bool TMultiTable::Scroll(int32_t K)
{
    int32_t firstX = 0, lastX = 0, firstZ = 0, lastZ = 0;
    // The occupied range spans the rows together, because they share one X scaler and can only
    // move as a whole.
    const bool any = Table->Occupied.FindRange(firstX, lastX, firstZ, lastZ);
    if (!any) {
        // Nothing to keep: the range simply moves to the value.
        const int64_t shift = K < 1 ? 1 - int64_t{K} : int64_t{SizeX} - K;
        // K can lie near the int32 limits, so the distance is computed in 64 bits and clamped
        // before the cast.
        XScaler->ShiftBins(static_cast<int32_t>(std::clamp<int64_t>(shift, INT32_MIN, INT32_MAX)));
        return true;
    }
    if (K < 1) {
        const int64_t shift = 1 - int64_t{K};
        if (lastX + shift > SizeX)
            return false;
        Table->ShiftX(1, static_cast<int32_t>(1 + shift), static_cast<int32_t>(SizeX - shift));
        XScaler->ShiftBins(static_cast<int32_t>(shift));
    } else {
        // With 100 columns and K = 103 the shift is 3. That works only if columns 1 to 3 are
        // empty: column 4 becomes 1, and the value lands in column 100.
        const int64_t shift = int64_t{K} - SizeX;
        if (firstX - shift < 1)
            return false;
        Table->ShiftX(static_cast<int32_t>(1 + shift), 1, static_cast<int32_t>(SizeX - shift));
        XScaler->ShiftBins(static_cast<int32_t>(-shift));
    }
    return true;
}

// Halves the resolution by merging neighbouring columns in place. Low frees the lower half for
// smaller X, otherwise the upper half is freed.
void TMultiTable::Compress(bool Low)
{
    const int64_t n = SizeX;
    for (int32_t z = 1; z <= SizeZ; ++z) {
        if (Low) {
            // Old column b goes to (n + b - 1) div 2 + 1: the data move into the upper half.
            for (int64_t t = n; t >= n / 2 + 1; --t)
                Table->MergeCells(static_cast<int32_t>(t), static_cast<int32_t>(2 * t - 1 - n), static_cast<int32_t>(2 * t - n), z);
        } else {
            // Old column b goes to (b - 1) div 2 + 1: the data move into the lower half.
            for (int64_t t = 1; t <= (n + 1) / 2; ++t)
                Table->MergeCells(static_cast<int32_t>(t), static_cast<int32_t>(2 * t - 1), static_cast<int32_t>(2 * t), z);
        }
    }
    // The vacated half still holds the old cells, which have been merged already and would
    // otherwise be counted twice. The scaler is extended on the same side, so that columns and X
    // values match again.
    if (Low) {
        Table->ClearX(1, static_cast<int32_t>(n / 2));
        XScaler->ExtendLow();
    } else {
        const int64_t kept = (n + 1) / 2;
        Table->ClearX(static_cast<int32_t>(kept + 1), static_cast<int32_t>(n - kept));
        XScaler->ExtendHigh();
    }
    ++CompressCount;
}

// Tries scrolling first because it keeps the resolution, and compresses only if occupied cells are
// in the way and the option for that side is 1. A later failure does not undo steps already taken.
bool TMultiTable::MakeRoom(int32_t &K, double X)
{
    if (Options[4] == 0)
        return false;
    for (int step = 0; step < MaxRoomSteps; ++step) {
        if (K >= 1 && K <= SizeX)
            return true;
        if (Scroll(K)) {
            // fall through to recompute the bin
        } else if ((K < 1 && Options[0] == 1) || (K > SizeX && Options[1] == 1)) {
            Compress(K < 1);
        } else {
            return false;
        }
        // Scrolling or compressing changed the scaler, so the old K no longer applies. A distant X
        // may need several rounds.
        if (!XScaler->ValueToBin(X, K))
            return false;
    }
    return K >= 1 && K <= SizeX;
}
