#pragma once
// Small 1-based arrays with bulk operations, and grids of them (SizeZ rows of SizeX columns).
// Elements start cleared. Get of an index outside 1 ... Length gives 0 and Set ignores it, so a
// display path degrades quietly instead of writing past the end. Not thread-safe.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

template <typename T> class TVectorOf {
public:
    using Element = T;
    // A Length <= 0 gives an empty vector.
    explicit TVectorOf(int32_t ALength) : Length(std::max<int32_t>(ALength, 0)), Items(static_cast<size_t>(Length)) {}

    int32_t ByteSize() const { return Length * static_cast<int32_t>(sizeof(T)); }
    T *Data() { return Items.data(); }
    const T *Data() const { return Items.data(); }

    void Clear() { std::fill(Items.begin(), Items.end(), T{}); }
    T Get(int32_t Index) const { return Index >= 1 && Index <= Length ? Items[static_cast<size_t>(Index - 1)] : T{}; }
    void Set(int32_t Index, T Value)
    {
        if (Index >= 1 && Index <= Length)
            Items[static_cast<size_t>(Index - 1)] = Value;
    }
    // Copies as many elements of Source as this vector holds (the rest, if Source is shorter, is
    // cleared).
    void Assign(const TVectorOf &Source)
    {
        const int32_t n = std::min(Length, Source.Length);
        std::copy_n(Source.Items.begin(), n, Items.begin());
        std::fill(Items.begin() + n, Items.end(), T{});
    }
    // Clears Count elements from First on (clipped to the vector).
    void ClearRange(int32_t First, int32_t Count)
    {
        const int64_t a = std::max<int64_t>(First, 1);
        const int64_t b = std::min<int64_t>(int64_t{First} + Count - 1, Length);
        for (int64_t i = a; i <= b; ++i)
            Items[static_cast<size_t>(i - 1)] = T{};
    }
    // Moves Count elements from position From to position To, then clears everything before To
    // and after To + Count - 1. Parts that fall outside the vector are dropped. In place: no
    // allocation.
    void MoveBlock(int32_t From, int32_t To, int32_t Count)
    {
        int64_t src = From, dst = To, n = Count;
        // Clip both ranges to 1 ... Length, keeping source and destination aligned.
        if (src < 1) {
            dst += 1 - src;
            n -= 1 - src;
            src = 1;
        }
        if (dst < 1) {
            src += 1 - dst;
            n -= 1 - dst;
            dst = 1;
        }
        n = std::min({n, int64_t{Length} - src + 1, int64_t{Length} - dst + 1});
        if (n <= 0) {
            Clear();
            return;
        }
        const auto first = Items.begin() + (src - 1), last = first + n, target = Items.begin() + (dst - 1);
        if (dst < src)
            std::copy(first, last, target);
        else if (dst > src)
            std::copy_backward(first, last, target + n);
        std::fill(Items.begin(), target, T{});
        std::fill(target + n, Items.end(), T{});
    }

    const int32_t Length;

protected:
    std::vector<T> Items;
};

class TBooleanVector : public TVectorOf<uint8_t> {
public:
    using TVectorOf::TVectorOf;
    void SetAll() { std::fill(Items.begin(), Items.end(), uint8_t{1}); }
    bool IsSet(int32_t Index) const { return Get(Index) != 0; }
    // First and last true position; false when there is none.
    bool FindRange(int32_t &First, int32_t &Last) const;
};

class TLongintVector : public TVectorOf<int32_t> {
public:
    using TVectorOf::TVectorOf;
};

class TSingleVector : public TVectorOf<float> {
public:
    using TVectorOf::TVectorOf;
    // Smallest and largest element; both 0 for an empty vector.
    void MinMax(float &Min, float &Max) const;
};

// SizeZ rows of SizeX elements; a cell is (x, z), both 1-based.
template <typename V> class TVectorXZ {
public:
    using Element = typename V::Element;
    TVectorXZ(int32_t ASizeX, int32_t ASizeZ)
        : SizeX(std::max<int32_t>(ASizeX, 0)), SizeZ(std::max<int32_t>(ASizeZ, 0))
    {
        Rows.reserve(static_cast<size_t>(SizeZ));
        for (int32_t z = 0; z < SizeZ; ++z)
            Rows.emplace_back(SizeX);
    }

    // Row z, or null outside 1 ... SizeZ.
    V *Row(int32_t z) { return z >= 1 && z <= SizeZ ? &Rows[static_cast<size_t>(z - 1)] : nullptr; }
    const V *Row(int32_t z) const { return z >= 1 && z <= SizeZ ? &Rows[static_cast<size_t>(z - 1)] : nullptr; }
    Element GetCell(int32_t x, int32_t z) const { return z >= 1 && z <= SizeZ ? Rows[static_cast<size_t>(z - 1)].Get(x) : Element{}; }
    void SetCell(int32_t x, int32_t z, Element Value)
    {
        if (V *r = Row(z))
            r->Set(x, Value);
    }
    void Clear()
    {
        for (V &r : Rows)
            r.Clear();
    }
    // In every row: columns From ... From+Count-1 move to To ..., all other columns are cleared.
    void ShiftX(int32_t From, int32_t To, int32_t Count)
    {
        for (V &r : Rows)
            r.MoveBlock(From, To, Count);
    }
    // Rows From ... From+Count-1 move to To ...; the rows moved from are cleared.
    void ShiftZ(int32_t From, int32_t To, int32_t Count)
    {
        if (Count <= 0 || From == To)
            return;
        auto moveRow = [&](int64_t i) {
            const int64_t src = From + i, dst = To + i;
            if (src < 1 || src > SizeZ)
                return;
            V &s = Rows[static_cast<size_t>(src - 1)];
            if (dst >= 1 && dst <= SizeZ)
                Rows[static_cast<size_t>(dst - 1)].Assign(s);
            s.Clear();
        };
        // Work in the direction that does not overwrite rows still to be moved.
        if (To > From)
            for (int64_t i = Count - 1; i >= 0; --i)
                moveRow(i);
        else
            for (int64_t i = 0; i < Count; ++i)
                moveRow(i);
    }
    void ClearX(int32_t First, int32_t Count)
    {
        for (V &r : Rows)
            r.ClearRange(First, Count);
    }
    void ClearZ(int32_t First, int32_t Count)
    {
        for (int64_t z = std::max<int64_t>(First, 1); z <= std::min<int64_t>(int64_t{First} + Count - 1, SizeZ); ++z)
            Rows[static_cast<size_t>(z - 1)].Clear();
    }

    const int32_t SizeX;
    const int32_t SizeZ;

protected:
    std::vector<V> Rows;
};

class TBooleanVectorXZ : public TVectorXZ<TBooleanVector> {
public:
    using TVectorXZ::TVectorXZ;
    // Smallest first and largest last true column, first and last row with any true element.
    bool FindRange(int32_t &FirstX, int32_t &LastX, int32_t &FirstZ, int32_t &LastZ) const;
};
using TSingleVectorXZ = TVectorXZ<TSingleVector>;
using TLonginTVectorXZ = TVectorXZ<TLongintVector>;
