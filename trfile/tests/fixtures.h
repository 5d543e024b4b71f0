#pragma once
// Byte-level fixtures for the transient readers, written from the layout tables (offsets and
// widths by hand, not through the readers' own setters), and a temporary folder.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "trfile/notifier.h"
#include "trfile/tfile.h"

struct TBytes {
    std::vector<uint8_t> Data;

    explicit TBytes(size_t size = 0) : Data(size, 0) {}
    void Grow(size_t end)
    {
        if (Data.size() < end)
            Data.resize(end, 0);
    }
    TBytes &U8(size_t at, uint8_t v)
    {
        Grow(at + 1);
        Data[at] = v;
        return *this;
    }
    TBytes &U16(size_t at, uint16_t v) { return U8(at, uint8_t(v)).U8(at + 1, uint8_t(v >> 8)); }
    TBytes &U32(size_t at, uint32_t v) { return U16(at, uint16_t(v)).U16(at + 2, uint16_t(v >> 16)); }
    TBytes &I32(size_t at, int32_t v) { return U32(at, uint32_t(v)); }
    TBytes &I64(size_t at, int64_t v) { return U32(at, uint32_t(uint64_t(v))).U32(at + 4, uint32_t(uint64_t(v) >> 32)); }
    TBytes &F32(size_t at, float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return U32(at, bits);
    }
    TBytes &Text(size_t at, const char *text, size_t length)
    {
        Grow(at + length);
        std::memcpy(Data.data() + at, text, length);
        return *this;
    }
    std::shared_ptr<TMemoryFileIO> Source() const { return std::make_shared<TMemoryFileIO>(Data); }
};

// Mira file header: H at 6, S at 8, D at 14, divisor at 20, set count at 0.
TBytes MiraFile(int32_t sets, int32_t dataBytes, uint8_t divisor = 5, uint16_t headerSize = 256,
                uint16_t setHeaderSize = 32);
// Offset of Mira set n's header for the standard sizes.
int64_t MiraSetAt(int32_t n, int32_t dataBytes);

// Toska file header with the defaults of the format; the sets are not written.
TBytes ToskaFile(int32_t sets, int32_t samplesPerSet = 2044, int32_t pageSize = 4096, uint16_t extraArea = 36864);
int64_t ToskaSetAt(int32_t n, int32_t pageSize = 4096, uint16_t extraArea = 36864);

// A folder under the system's temporary folder, removed with everything in it at destruction.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    std::string File(const std::string &name) const { return (FPath / name).string(); }
    const std::filesystem::path &Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

void WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes);

class TRecordingNotifier : public TNotifier {
public:
    void ShowMessage(const std::string &text) override { Messages.push_back(text); }
    std::vector<std::string> Messages;
};
