#pragma once
// Shared pieces of the image export tests: a private settings store, the GUI application, and
// readers of written files that do not go through our own writers (chunk walking of PNG, libpng,
// libjpeg, little-endian fields of BMP headers).
#include <QApplication>
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <jpeglib.h>

inline QApplication &GuiApp()
{
    static int argc = 1;
    static char name[] = "imgexport_test";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// A temporary folder that is also the settings store's home for the test.
class TTempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "imgexportXXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Root = pattern;
        ::setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored; // a folder left behind in the test's temporary space is harmless
        std::filesystem::remove_all(Root, ignored);
    }
    std::string Path(const std::string &Name) const { return Root + "/" + Name; }
    std::string Root;
};

// The address space in use now, from /proc/self/status: the base of the limits that the memory
// tests set in a child.
inline uint64_t AddressSpaceInUse()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

inline std::vector<uint8_t> ReadBytes(const std::string &FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t LE16(const std::vector<uint8_t> &B, size_t At) { return B.at(At) | B.at(At + 1) << 8; }
inline uint32_t LE32(const std::vector<uint8_t> &B, size_t At) { return LE16(B, At) | LE16(B, At + 2) << 16; }
inline uint32_t BE32(const std::vector<uint8_t> &B, size_t At)
{
    return uint32_t(B.at(At)) << 24 | uint32_t(B.at(At + 1)) << 16 | uint32_t(B.at(At + 2)) << 8 | B.at(At + 3);
}

struct TPngChunk {
    std::string Type;
    std::vector<uint8_t> Data;
};

// The chunks of a PNG file in order, walked by their length fields.
inline std::vector<TPngChunk> PngChunks(const std::vector<uint8_t> &B)
{
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<TPngChunk> chunks;
    if (B.size() < 8 || !std::equal(signature, signature + 8, B.begin()))
        return chunks;
    size_t at = 8;
    while (at + 12 <= B.size()) {
        const uint32_t length = BE32(B, at);
        if (at + 12 + length > B.size())
            break;
        chunks.push_back({std::string(B.begin() + long(at) + 4, B.begin() + long(at) + 8),
                          std::vector<uint8_t>(B.begin() + long(at) + 8, B.begin() + long(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

// The PNG as 8-bit RGBA through libpng's simplified reader (transparency becomes alpha).
inline QImage ReadPngWithLibpng(const std::string &FileName)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, FileName.c_str()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    QImage out(int(image.width), int(image.height), QImage::Format_RGBA8888);
    if (!png_image_finish_read(&image, nullptr, out.bits(), int(out.bytesPerLine()), nullptr)) {
        png_image_free(&image);
        return {};
    }
    return out;
}

struct TJpegInfo {
    bool Ok = false;
    int Width = 0, Height = 0, Components = 0;
    bool Progressive = false;
    int DensityUnit = 0, XDensity = 0, YDensity = 0;
    QImage Pixels; // RGB888 or Grayscale8
};

inline TJpegInfo ReadJpegWithLibjpeg(const std::string &FileName)
{
    TJpegInfo r;
    std::FILE *f = std::fopen(FileName.c_str(), "rb");
    if (!f)
        return r;
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    r.Progressive = jpeg_has_multiple_scans(&info);
    r.DensityUnit = info.density_unit;
    r.XDensity = info.X_density;
    r.YDensity = info.Y_density;
    jpeg_start_decompress(&info);
    r.Width = int(info.output_width);
    r.Height = int(info.output_height);
    r.Components = info.output_components;
    r.Pixels = QImage(r.Width, r.Height, r.Components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = r.Pixels.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    r.Ok = true;
    return r;
}
