/*
 * Builds and splits fields byte by byte with shifts, lowest byte first, so neither the host's byte
 * order nor the alignment of the offset matters. Signed, 64-bit and float forms go through the
 * unsigned 32-bit ones. The caller must keep the offset plus the field width within the span.
 */
#pragma once
// Little-endian field access in raw header copies. Offsets are constants of the layouts; the
// bounds are checked at compile time where the callers pass std::array.
#include <cstdint>
#include <cstring>
#include <span>

namespace trbytes {

inline uint16_t GetU16(std::span<const uint8_t> b, size_t at)
{
    return uint16_t(b[at] | (uint16_t(b[at + 1]) << 8));
}
inline uint32_t GetU32(std::span<const uint8_t> b, size_t at)
{
    // Each byte is widened before its shift; a plain int shifted by 24 could run into the sign
    // bit.
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
inline int32_t GetI32(std::span<const uint8_t> b, size_t at) { return int32_t(GetU32(b, at)); }
inline int64_t GetI64(std::span<const uint8_t> b, size_t at)
{
    return int64_t(uint64_t(GetU32(b, at)) | (uint64_t(GetU32(b, at + 4)) << 32));
}
inline float GetF32(std::span<const uint8_t> b, size_t at)
{
    const uint32_t bits = GetU32(b, at);
    float f;
    // Copying the bits avoids an aliasing violation.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void PutU16(std::span<uint8_t> b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void PutU32(std::span<uint8_t> b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void PutI32(std::span<uint8_t> b, size_t at, int32_t v) { PutU32(b, at, uint32_t(v)); }
inline void PutI64(std::span<uint8_t> b, size_t at, int64_t v)
{
    PutU32(b, at, uint32_t(uint64_t(v)));
    PutU32(b, at + 4, uint32_t(uint64_t(v) >> 32));
}
inline void PutF32(std::span<uint8_t> b, size_t at, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PutU32(b, at, bits);
}

} // namespace trbytes
