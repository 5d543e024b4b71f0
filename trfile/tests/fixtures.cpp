/*
 * Builds file headers in memory, computes where a numbered set starts, and manages a temporary
 * folder for tests that need real files.
 */
#include "trfile/tests/fixtures.h"

#include <fstream>
#include <random>
#include <stdexcept>

#include <unistd.h>

TBytes MiraFile(int32_t sets, int32_t dataBytes, uint8_t divisor, uint16_t headerSize, uint16_t setHeaderSize)
{
    TBytes b(256);
    b.I32(0, sets).U16(6, headerSize).U16(8, setHeaderSize).I32(14, dataBytes).U8(20, divisor);
    return b;
}

// Sets count from 1, and the sizes are fixed at 256 and 32: with 100 data bytes, set 3 starts at
// 256 + 2 * 132 = 520.
int64_t MiraSetAt(int32_t n, int32_t dataBytes) { return 256 + int64_t(n - 1) * (32 + dataBytes); }

TBytes ToskaFile(int32_t sets, int32_t samplesPerSet, int32_t pageSize, uint16_t extraArea)
{
    static const char ident[] = "Orvane Transient Recorder File\r\n\x1a";
    TBytes b(1024);
    b.Text(0, ident, sizeof ident); // 33 characters and the NUL at 33
    b.U16(320, 256).U16(322, 1024).U16(324, extraArea).U16(330, 128);
    b.I32(332, sets).I32(336, samplesPerSet).U8(340, 2).U8(341, 16);
    b.I32(356, 10000000).I32(360, 10000000).I32(364, pageSize);
    return b;
}

int64_t ToskaSetAt(int32_t n, int32_t pageSize, uint16_t extraArea)
{
    // With the defaults, set 2 starts at 1024 + 36864 + 4224 = 42112.
    return 1024 + int64_t(extraArea) + int64_t(n - 1) * (int64_t(pageSize) + 128);
}

TTempDir::TTempDir()
{
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kf-trfile-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    FPath = pattern;
}

TTempDir::~TTempDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

void WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}
