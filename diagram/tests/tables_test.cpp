/*
 * Checks 1-based vectors and grids first, then the scalers that turn a value into a bin number,
 * then the tables that gather values per cell, and last TMultiTable, which joins scalers and a
 * table. A value given to Add goes through the X scaler to a column, the table of the chosen kind
 * folds it into that column's cell in the given row, and GetRow or GetMinMaxRow reads the cells
 * back. The tests call Setup first, then SetOptions and SetXRange where needed, and then add
 * values. One object often runs through several cases, so later expectations depend on what
 * earlier steps left in it.
 */
#include "diagram/binscaler.h"
#include "diagram/tables.h"
#include "diagram/vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Copies the vector out through Get, so position 1 lands at index 0 and a whole vector can be
// compared in one check.
std::vector<float> Elements(const TSingleVector &V)
{
    std::vector<float> e;
    for (int32_t i = 1; i <= V.Length; ++i)
        e.push_back(V.Get(i));
    return e;
}

TEST(Vectors, BulkOperations)
{
    TSingleVector v(5);
    for (int i = 1; i <= 5; ++i)
        v.Set(i, static_cast<float>(i));
    // Source and target may overlap: 3 and 4 go to positions 1 and 2, and everything outside the
    // target is cleared, including the places they came from.
    v.MoveBlock(3, 1, 2);
    EXPECT_EQ(Elements(v), (std::vector<float>{3, 4, 0, 0, 0}));

    for (int i = 1; i <= 5; ++i)
        v.Set(i, static_cast<float>(i));
    v.MoveBlock(1, 4, 3); // the part that falls off the end is dropped
    EXPECT_EQ(Elements(v), (std::vector<float>{0, 0, 0, 1, 2}));
    for (int i = 1; i <= 5; ++i)
        v.Set(i, static_cast<float>(i));
    v.MoveBlock(0, 2, 3); // position 0 does not exist: its target stays clear
    EXPECT_EQ(Elements(v), (std::vector<float>{0, 0, 1, 2, 0}));
    // Clipping leaves 5 - 7 + 1 = -1 elements to move, which takes the branch that clears the
    // whole vector.
    v.MoveBlock(1, 7, 2); // entirely outside: all clear
    EXPECT_EQ(Elements(v), (std::vector<float>{0, 0, 0, 0, 0}));

    v.Set(4, 1);
    // The count runs past the end and is clipped to position 5, so the 1 next to it at position 4
    // must survive.
    v.ClearRange(5, 10);
    EXPECT_EQ(Elements(v), (std::vector<float>{0, 0, 0, 1, 0}));

    // Outside 1 ... Length: reads give 0, writes are ignored.
    v.Set(0, 9);
    v.Set(6, 9);
    EXPECT_EQ(v.Get(0), 0);
    EXPECT_EQ(v.Get(6), 0);
    EXPECT_EQ(v.ByteSize(), 20);

    // Both start at 1 so that the zeros expected below can only come from MinMax writing them for
    // the empty vector.
    float lo = 1, hi = 1;
    TSingleVector empty(-3);
    EXPECT_EQ(empty.Length, 0);
    empty.MinMax(lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    v.Set(2, -7);
    v.MinMax(lo, hi);
    EXPECT_EQ(lo, -7);
    EXPECT_EQ(hi, 1);

    TBooleanVector b(6);
    int32_t first = 0, last = 0;
    EXPECT_FALSE(b.FindRange(first, last));
    b.Set(2, 1);
    b.Set(5, 1);
    ASSERT_TRUE(b.FindRange(first, last));
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 5);
    b.SetAll();
    ASSERT_TRUE(b.FindRange(first, last));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 6);

    TSingleVector shorter(2);
    shorter.Set(1, 5);
    // Assign copies the two elements that exist and clears the rest, so the -7 at position 2 and
    // the 1 at position 4 both vanish.
    v.Assign(shorter);
    EXPECT_EQ(Elements(v), (std::vector<float>{5, 0, 0, 0, 0}));
}

TEST(Vectors, GridRowsShiftWithoutOverwriting)
{
    // Overlapping moves in both directions. For 1 to 2, row 2 must go to row 3 before row 1 goes
    // to row 2, or the value 1 would end up in both; for 2 to 1 the order is reversed.
    for (const auto &[from, to, expected] : {std::tuple{1, 2, std::vector<float>{0, 1, 2, 0}},
                                             std::tuple{2, 1, std::vector<float>{2, 3, 0, 0}}}) {
        TSingleVectorXZ grid(1, 4);
        for (int z = 1; z <= 3; ++z)
            grid.SetCell(1, z, static_cast<float>(z));
        grid.ShiftZ(from, to, 2);
        std::vector<float> column;
        for (int z = 1; z <= 4; ++z)
            column.push_back(grid.GetCell(1, z));
        EXPECT_EQ(column, expected) << from << "->" << to;
    }

    TBooleanVectorXZ flags(10, 3);
    int32_t fx = 0, lx = 0, fz = 0, lz = 0;
    EXPECT_FALSE(flags.FindRange(fx, lx, fz, lz));
    // The two cells lie in different rows, so the column range 3 to 7 only comes out if the ranges
    // of the rows are merged.
    flags.SetCell(7, 2, 1);
    flags.SetCell(3, 3, 1);
    ASSERT_TRUE(flags.FindRange(fx, lx, fz, lz));
    EXPECT_EQ(fx, 3);
    EXPECT_EQ(lx, 7);
    EXPECT_EQ(fz, 2);
    EXPECT_EQ(lz, 3);
}

TEST(BinScaler, LinearBins)
{
    TBinScalerLin s(100, 1);
    EXPECT_EQ(s.FirstBin, 1);
    EXPECT_EQ(s.LastBin, 100);
    // Default bins are one unit wide and centred on their number.
    int32_t k = 0;
    ASSERT_TRUE(s.ValueToBin(7.49, k));
    EXPECT_EQ(k, 7);
    ASSERT_TRUE(s.ValueToBin(7.5, k));
    EXPECT_EQ(k, 8);

    // 1000 units over 100 bins make each bin 10 wide, with the lower edge belonging to the bin:
    // 9.99 is in bin 1 and 10 in bin 2. Values outside the range still succeed and give a bin
    // number outside 1 to 100, so a true result does not mean the bin exists.
    s.SetRange(1000, 0);
    struct Case {
        double value;
        int32_t bin;
    } cases[] = {{0, 1}, {5, 1}, {9.99, 1}, {10, 2}, {999.9, 100}, {1000, 101}, {-0.5, 0}};
    for (const auto &c : cases) {
        ASSERT_TRUE(s.ValueToBin(c.value, k)) << c.value;
        EXPECT_EQ(k, c.bin) << c.value;
    }
    // A bin reads back as its centre: bin 1 covers 0 to 10 and gives 5.
    EXPECT_FLOAT_EQ(s.BinToValue(1), 5);
    EXPECT_FLOAT_EQ(s.BinToValue(100), 995);
    // Conversion fails only where no bin number can be given: for NaN, and for 1e30, whose bin
    // number would not fit in 32 bits.
    EXPECT_FALSE(s.ValueToBin(std::numeric_limits<double>::quiet_NaN(), k));
    EXPECT_FALSE(s.ValueToBin(1e30, k));

    // Each extension doubles the span and keeps the opposite end: 0 to 1000 becomes 0 to 2000,
    // then -2000 to 2000, with bins 40 wide. The value -2000 is then in bin 1, which the shift by
    // 10 turns into bin 11.
    s.ExtendHigh();
    EXPECT_FLOAT_EQ(s.ValueMax, 2000);
    EXPECT_FLOAT_EQ(s.BinWidth, 20);
    s.ExtendLow();
    EXPECT_FLOAT_EQ(s.ValueMin, -2000);
    s.ShiftBins(10); // bin k now shows what bin k - 10 showed
    ASSERT_TRUE(s.ValueToBin(-2000, k));
    EXPECT_EQ(k, 11);

    // One bin: every value maps to it.
    TBinScalerLin single(4, 4);
    single.SetRange(0, 10);
    for (double v : {-100.0, 5.0, 1e6}) {
        ASSERT_TRUE(single.ValueToBin(v, k));
        EXPECT_EQ(k, 4);
    }
}

TEST(BinScaler, LogarithmicBins)
{
    // Three bins span 1 to 1000, one decade each, so BinWidth counts decades and not units.
    TBinScalerLog s(1, 3);
    EXPECT_FLOAT_EQ(s.ValueMin, 1);
    EXPECT_FLOAT_EQ(s.ValueMax, 1000);
    EXPECT_FLOAT_EQ(s.BinWidth, 1);
    int32_t k = 0;
    for (const auto &[value, bin] : {std::pair{1.0, 1}, {9.9, 1}, {10.0, 2}, {999.0, 3}, {1000.0, 4}}) {
        ASSERT_TRUE(s.ValueToBin(value, k)) << value;
        EXPECT_EQ(k, bin) << value;
    }
    // Zero and negative values have no logarithm, so they get no bin.
    EXPECT_FALSE(s.ValueToBin(0, k));
    EXPECT_FALSE(s.ValueToBin(-3, k));
    // The centre is taken on the logarithmic scale, so the bin from 1 to 10 gives about 3.16 and
    // not 5.5.
    EXPECT_NEAR(s.BinToValue(1), std::sqrt(10.0), 1e-5);
    // Doubling applies to the decades: 3 become 6, up to 1e6, and then 12, down to 1e-6.
    s.ExtendHigh();
    EXPECT_FLOAT_EQ(s.ValueMax, 1e6f);
    s.ExtendLow();
    EXPECT_FLOAT_EQ(s.ValueMin, 1e-6f);
}

TEST(Tables, CellRules)
{
    TMinMaxTable minMax(3, 1);
    for (float v : {3.0f, -2.0f, 5.0f})
        minMax.AddValue(2, 1, v);
    EXPECT_EQ(minMax.Mins.GetCell(2, 1), -2);
    EXPECT_EQ(minMax.Maxs.GetCell(2, 1), 5);
    float lo = 0, hi = 0;
    ASSERT_TRUE(minMax.RowRange(1, lo, hi));
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 5);
    EXPECT_FALSE(minMax.IsOccupied(1, 1));

    TAbsMaxTable absMax(2, 1);
    absMax.AddValue(1, 1, 3);
    absMax.AddValue(1, 1, -4);
    absMax.AddValue(2, 1, -4);
    absMax.AddValue(2, 1, 4); // equal magnitude: the first stays
    EXPECT_EQ(absMax.Values.GetCell(1, 1), -4);
    EXPECT_EQ(absMax.Values.GetCell(2, 1), -4);

    TAverageTable average(2, 1);
    for (float v : {1.0f, 2.0f, 6.0f})
        average.AddValue(1, 1, v);
    EXPECT_FLOAT_EQ(average.Values.GetCell(1, 1), 3);
    EXPECT_EQ(average.Counts.GetCell(1, 1), 3);
    average.MergeCells(1, 1, 2, 1); // with an empty cell
    EXPECT_FLOAT_EQ(average.Values.GetCell(1, 1), 3);
    EXPECT_EQ(average.Counts.GetCell(1, 1), 3);
    average.AddValue(2, 1, 7);
    // The first argument is the target column, the next two are the columns merged and the last is
    // the row. The averages have to be weighted by their counts; a plain mean of 3 and 7 would
    // give 5.
    average.MergeCells(2, 1, 2, 1); // (3 * 3 + 7) / 4
    EXPECT_FLOAT_EQ(average.Values.GetCell(2, 1), 4);
    EXPECT_EQ(average.Counts.GetCell(2, 1), 4);

    // Outside the table nothing happens.
    absMax.AddValue(0, 1, 9);
    absMax.AddValue(3, 1, 9);
    absMax.AddValue(1, 2, 9);
    EXPECT_EQ(absMax.Values.GetCell(1, 1), -4);
}

TEST(Tables, MergingKeepsEveryValue)
{
    TMinMaxTable minMax(3, 1);
    minMax.AddValue(1, 1, 4);
    minMax.AddValue(2, 1, -1);
    minMax.AddValue(2, 1, 9);
    minMax.MergeCells(1, 1, 2, 1);
    EXPECT_EQ(minMax.Mins.GetCell(1, 1), -1);
    EXPECT_EQ(minMax.Maxs.GetCell(1, 1), 9);
    minMax.MergeCells(3, 3, 3, 1); // two empty cells stay empty
    EXPECT_FALSE(minMax.IsOccupied(3, 1));

    // An empty neighbour must not add its stored 0 to a minimum or maximum.
    TMaxTable max(2, 1);
    max.AddValue(1, 1, -5);
    max.MergeCells(1, 1, 2, 1);
    EXPECT_EQ(max.Values.GetCell(1, 1), -5);
    TMinTable min(2, 1);
    // Here the target is the empty cell and the neighbour holds the value, the reverse of the
    // maximum case above.
    min.AddValue(2, 1, 5);
    min.MergeCells(1, 1, 2, 1);
    EXPECT_EQ(min.Values.GetCell(1, 1), 5);

    TAddTable add(2, 1);
    add.AddValue(1, 1, 2);
    add.AddValue(2, 1, 3);
    add.MergeCells(1, 1, 2, 1);
    EXPECT_EQ(add.Values.GetCell(1, 1), 5);
}

TEST(Tables, RowSumsAndTotals)
{
    TAddTable t(5, 2);
    // The running sums are 1, -2, 3 and 5. Holding each step at 0 or above would end at 7, and
    // skipping the negative value would give 8, so the expected 5 tells these apart.
    const float row1[] = {1, -3, 5, 2};
    for (int x = 0; x < 4; ++x)
        t.AddValue(x + 1, 1, row1[x]);
    t.AddValue(5, 2, -1);
    float sum = 0, last = 0, first = 0;
    ASSERT_TRUE(t.RowSums(1, sum, last, first));
    EXPECT_EQ(sum, 5);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(first, 1);
    ASSERT_TRUE(t.RowSums(2, sum, last, first));
    EXPECT_EQ(sum, 0); // never below 0
    EXPECT_EQ(t.MaxCumulative(), 5);
    float lo = 0, hi = 0;
    ASSERT_TRUE(t.TotalRange(lo, hi));
    EXPECT_EQ(lo, -3);
    EXPECT_EQ(hi, 5);
    t.Clear();
    EXPECT_FALSE(t.TotalRange(lo, hi));
    EXPECT_EQ(t.MaxCumulative(), 0);
}

TEST(MultiTable, KindsAndEmptySetup)
{
    TMultiTable m;
    EXPECT_EQ(m.SizeX, 100);
    ASSERT_NE(dynamic_cast<TAbsMaxTable *>(m.Table.get()), nullptr);

    // 0x86 is 6 with the top bit set and must still select the min/max table, while the unlisted
    // kind 9 falls back to TAbsMaxTable.
    struct Case {
        uint8_t kind;
        bool (*is)(TBasicTable *);
    } cases[] = {
        {0, [](TBasicTable *t) { return dynamic_cast<TAddTable *>(t) != nullptr; }},
        {2, [](TBasicTable *t) { return dynamic_cast<TMinTable *>(t) != nullptr; }},
        {3, [](TBasicTable *t) { return dynamic_cast<TMaxTable *>(t) != nullptr; }},
        {5, [](TBasicTable *t) { return dynamic_cast<TAverageTable *>(t) != nullptr; }},
        {0x86, [](TBasicTable *t) { return dynamic_cast<TMinMaxTable *>(t) != nullptr; }},
        {7, [](TBasicTable *t) { return dynamic_cast<TClusteredCountTable *>(t) != nullptr; }},
        {9, [](TBasicTable *t) { return dynamic_cast<TAbsMaxTable *>(t) != nullptr; }},
    };
    for (const auto &c : cases) {
        m.Setup(10, 2, c.kind, 0, 1);
        EXPECT_TRUE(c.is(m.Table.get())) << int(c.kind);
        EXPECT_TRUE(m.ZScaler->IsLog);
        EXPECT_FALSE(m.XScaler->IsLog);
    }

    // Kind 7 counts and reads back through the row buffer.
    m.Setup(4, 1, 7, 0, 0);
    // Four columns of width 1: 0.5 falls in column 1, 2.5 and 2.7 in column 3. The added value 123
    // plays no part in the counts.
    m.SetXRange(0, 4);
    for (double x : {0.5, 2.5, 2.7})
        m.Add(1, 123, x);
    const TSingleVector *values = nullptr;
    const TBooleanVector *valid = nullptr;
    ASSERT_TRUE(m.GetRow(1, values, valid));
    EXPECT_EQ(Elements(*values), (std::vector<float>{1, 0, 2, 0}));

    // No columns: no table, reads give none, added values are dropped.
    m.Setup(0, 3, 6, 0, 0);
    EXPECT_EQ(m.Table, nullptr);
    m.Add(1, 5, 1);
    const float series[] = {1, 2, 3};
    m.AddSeries(1, series, 3, 0);
    const TSingleVector *mins = nullptr, *maxs = nullptr;
    EXPECT_FALSE(m.GetMinMaxRow(1, mins, valid, maxs));
    EXPECT_FALSE(m.GetRow(1, values, valid));
    // The pointer was set by the successful GetRow above, so null here shows that a failing call
    // resets it.
    EXPECT_EQ(values, nullptr);

    // Min/max rows only from a min/max table and only for rows 1 ... 255.
    m.Setup(3, 300, 6, 0, 0);
    EXPECT_TRUE(m.GetMinMaxRow(255, mins, valid, maxs));
    EXPECT_FALSE(m.GetMinMaxRow(256, mins, valid, maxs));
    EXPECT_FALSE(m.GetMinMaxRow(0, mins, valid, maxs));
    EXPECT_FALSE(m.GetRow(1, values, valid));
    m.Setup(3, 1, 1, 0, 0);
    EXPECT_FALSE(m.GetMinMaxRow(1, mins, valid, maxs));
}

// The one-pass series reduction must give exactly what adding sample by sample gives, also when
// the series starts before and ends after the displayed range.
TEST(MultiTable, SeriesReductionEqualsOneByOne)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 100);
    std::vector<float> samples(20000);
    for (float &s : samples)
        s = noise(random);
    samples[0] = std::numeric_limits<float>::quiet_NaN(); // a NaN leading a column, and inside one
    samples[777] = std::numeric_limits<float>::quiet_NaN();

    // Sample i lies at firstX + i. The cases cover ranges narrower and wider than the series, a
    // fractional start, and more columns than samples in range, which leaves empty columns.
    struct Case {
        uint8_t kind;
        int32_t columns;
        float from, to;
        double firstX;
    } cases[] = {
        {6, 1000, 0, 20000, 0},      {6, 333, 5000, 12000, 0}, {1, 777, -100, 30000, 0},
        {1, 64, 0, 20000, 12.5},     {6, 3000, 0, 1000, -500}, {0, 50, 100, 19900, 0},
    };
    for (const auto &c : cases) {
        TMultiTable bulk, single;
        for (TMultiTable *m : {&bulk, &single}) {
            m->Setup(c.columns, 2, c.kind, 0, 0);
            // With these options values outside the X range are dropped, so neither table changes
            // its range while it is filled.
            m->SetOptions(1, 1, 0, 0, 0, 0);
            m->SetXRange(c.from, c.to);
        }
        bulk.AddSeries(2, samples.data(), static_cast<int64_t>(samples.size()), c.firstX);
        for (size_t i = 0; i < samples.size(); ++i)
            single.Add(2, samples[i], c.firstX + static_cast<double>(i));
        for (int32_t x = 1; x <= c.columns; ++x) {
            // Occupancy is compared first, because an empty cell and a cell holding a real 0 could
            // read the same.
            ASSERT_EQ(bulk.Table->IsOccupied(x, 2), single.Table->IsOccupied(x, 2)) << int(c.kind) << " column " << x;
            // NaN never equals itself, so two NaN cells need their own test; other values must
            // match exactly, with no tolerance.
            auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
            if (auto *t = dynamic_cast<TMinMaxTable *>(bulk.Table.get())) {
                auto *u = dynamic_cast<TMinMaxTable *>(single.Table.get());
                ASSERT_TRUE(same(t->Mins.GetCell(x, 2), u->Mins.GetCell(x, 2))) << "column " << x;
                ASSERT_TRUE(same(t->Maxs.GetCell(x, 2), u->Maxs.GetCell(x, 2))) << "column " << x;
            } else {
                auto *t1 = dynamic_cast<TSimpleTable *>(bulk.Table.get());
                auto *u1 = dynamic_cast<TSimpleTable *>(single.Table.get());
                ASSERT_TRUE(same(t1->Values.GetCell(x, 2), u1->Values.GetCell(x, 2))) << "column " << x;
            }
        }
    }
}

TEST(MultiTable, OutOfRangeValuesDroppedScrolledOrCompressed)
{
    TMultiTable m;
    const TSingleVector *values = nullptr;
    const TBooleanVector *valid = nullptr;

    // The wave diagram's options: outside the range is dropped.
    m.Setup(4, 1, 0, 0, 0);
    m.SetOptions(1, 1, 0, 0, 0, 0);
    m.SetXRange(0, 4);
    // The range includes 0 but not 4: -0.5 would be column 0 and 4.0 column 5. The next two calls
    // use rows 0 and 2 of a one-row table.
    m.Add(1, 5, -0.5);
    m.Add(1, 5, 4.0);
    m.Add(0, 5, 1.0);
    m.Add(2, 5, 1.0);
    ASSERT_TRUE(m.GetRow(1, values, valid));
    EXPECT_EQ(Elements(*values), (std::vector<float>{0, 0, 0, 0}));

    // Room above: halve the resolution, merging pairs into the lower half.
    m.Setup(4, 1, 0, 0, 0);
    // Only the fifth option differs from the case above, and it turns dropping into compressing.
    m.SetOptions(1, 1, 0, 0, 1, 0);
    m.SetXRange(0, 4);
    for (int i = 0; i < 4; ++i)
        m.Add(1, static_cast<float>(i + 1), i + 0.5);
    // 5.5 lies beyond 4, so the range grows to 0 to 8 with columns 2 wide. The old cells merge to
    // 1 + 2 = 3 and 3 + 4 = 7, and the new value lands in column 3.
    m.Add(1, 10, 5.5);
    EXPECT_EQ(m.CompressCount, 1);
    EXPECT_FLOAT_EQ(m.XScaler->ValueMax, 8);
    ASSERT_TRUE(m.GetRow(1, values, valid));
    EXPECT_EQ(Elements(*values), (std::vector<float>{3, 7, 10, 0}));

    // Room below: the data move into the upper half.
    m.Setup(4, 1, 0, 0, 0);
    m.SetOptions(1, 1, 0, 0, 1, 0);
    m.SetXRange(0, 4);
    for (int i = 0; i < 4; ++i)
        m.Add(1, static_cast<float>(i + 1), i + 0.5);
    // The range becomes -4 to 4, so the merged 3 and 7 take columns 3 and 4, and -0.5 falls in
    // column 2.
    m.Add(1, 10, -0.5);
    EXPECT_FLOAT_EQ(m.XScaler->ValueMin, -4);
    ASSERT_TRUE(m.GetRow(1, values, valid));
    EXPECT_EQ(Elements(*values), (std::vector<float>{0, 10, 3, 7}));

    // Scrolling comes first when the occupied columns leave room.
    m.Setup(4, 1, 0, 0, 0);
    m.SetOptions(0, 0, 0, 0, 1, 0);
    m.SetXRange(0, 4);
    m.Add(1, 1, 2.5); // column 3
    m.Add(1, 2, 4.5); // column 5: scroll left by one
    EXPECT_EQ(m.CompressCount, 0);
    EXPECT_FLOAT_EQ(m.XScaler->ValueMin, 1);
    ASSERT_TRUE(m.GetRow(1, values, valid));
    EXPECT_EQ(Elements(*values), (std::vector<float>{0, 1, 0, 2}));
    m.Add(1, 3, -10); // neither scrolling nor compressing allowed: dropped
    ASSERT_TRUE(m.GetRow(1, values, valid));
    EXPECT_EQ(Elements(*values), (std::vector<float>{0, 1, 0, 2}));
}

} // namespace
