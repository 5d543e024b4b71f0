#include "imgexport/imgwriter.h"

#include <QFileInfo>
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

using TSink = std::function<bool(const void *, size_t)>;

void Put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t> &b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// One row of the bitmap in BMP pixel order (BGR, packed indices), padded to 4 bytes.
void BmpRow(const TBitmapRes &Bitmap, int Y, std::vector<uint8_t> &Row)
{
    std::fill(Row.begin(), Row.end(), 0);
    const QImage &img = Bitmap.Image;
    const uchar *src = img.constScanLine(Y);
    const int w = img.width();
    switch (Bitmap.BitsPerPixel) {
    case 24:
        for (int x = 0; x < w; ++x) {
            Row[3 * size_t(x)] = src[3 * x + 2];
            Row[3 * size_t(x) + 1] = src[3 * x + 1];
            Row[3 * size_t(x) + 2] = src[3 * x];
        }
        break;
    case 16: {
        const auto *p = reinterpret_cast<const quint16 *>(src);
        for (int x = 0; x < w; ++x) {
            Row[2 * size_t(x)] = static_cast<uint8_t>(p[x]);
            Row[2 * size_t(x) + 1] = static_cast<uint8_t>(p[x] >> 8);
        }
        break;
    }
    case 8:
        std::memcpy(Row.data(), src, size_t(w));
        break;
    case 4:
        for (int x = 0; x < w; ++x)
            Row[size_t(x) / 2] |= static_cast<uint8_t>((src[x] & 15) << ((x & 1) ? 0 : 4));
        break;
    case 1:
        for (int x = 0; x < w; ++x)
            if (src[x] & 1)
                Row[size_t(x) / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
    }
}

bool WriteBmp(const TBitmapRes &Bitmap, const TSink &Sink)
{
    if (!Bitmap.IsConsistent())
        return false;
    const int bits = Bitmap.BitsPerPixel;
    const uint64_t w = uint64_t(Bitmap.Image.width()), h = uint64_t(Bitmap.Image.height());
    const uint64_t rowBytes = (w * uint64_t(bits) + 31) / 32 * 4;
    const uint32_t colours = bits <= 8 ? uint32_t(Bitmap.Image.colorCount()) : 0;
    const uint32_t masks = bits == 16 ? 12 : 0;
    const uint64_t offset = 14 + 40 + masks + 4ull * colours;
    const uint64_t fileSize = offset + rowBytes * h;
    if (fileSize > 0xFFFFFFFFull || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return false; // beyond what the 32-bit fields of a BMP can describe
    std::vector<uint8_t> head;
    head.reserve(size_t(offset));
    head.push_back('B');
    head.push_back('M');
    Put32(head, uint32_t(fileSize));
    Put32(head, 0);
    Put32(head, uint32_t(offset));
    Put32(head, 40);
    Put32(head, uint32_t(w));
    Put32(head, uint32_t(h)); // positive: bottom-up rows
    Put16(head, 1);
    Put16(head, uint32_t(bits));
    Put32(head, bits == 16 ? 3 : 0); // BI_BITFIELDS for 5-6-5, BI_RGB otherwise
    Put32(head, uint32_t(rowBytes * h));
    Put32(head, uint32_t(Bitmap.PixelsPerMeterX));
    Put32(head, uint32_t(Bitmap.PixelsPerMeterY));
    Put32(head, colours);
    Put32(head, 0);
    if (bits == 16) {
        Put32(head, 0xF800);
        Put32(head, 0x07E0);
        Put32(head, 0x001F);
    }
    for (uint32_t i = 0; i < colours; ++i) {
        const QRgb c = Bitmap.Image.color(int(i));
        head.push_back(uint8_t(qBlue(c)));
        head.push_back(uint8_t(qGreen(c)));
        head.push_back(uint8_t(qRed(c)));
        head.push_back(0);
    }
    if (!Sink(head.data(), head.size()))
        return false;
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (int y = int(h) - 1; y >= 0; --y) {
        BmpRow(Bitmap, y, row);
        if (!Sink(row.data(), row.size()))
            return false;
    }
    return true;
}

// A file written under a temporary name beside the target and renamed over it on Commit.
class TAtomicFile {
public:
    explicit TAtomicFile(const QString &FileName)
        : Target(QFile::encodeName(FileName).toStdString()), Temporary(Target + ".part~")
    {
        File = std::fopen(Temporary.c_str(), "wb");
    }
    ~TAtomicFile()
    {
        if (File)
            std::fclose(File);
        if (!Committed)
            ::unlink(Temporary.c_str());
    }
    TAtomicFile(const TAtomicFile &) = delete;
    TAtomicFile &operator=(const TAtomicFile &) = delete;

    std::FILE *Handle() const { return File; }
    bool Commit()
    {
        if (!File)
            return false;
        const bool flushed = std::fflush(File) == 0 && !std::ferror(File) && ::fsync(fileno(File)) == 0;
        const bool closed = std::fclose(File) == 0;
        File = nullptr;
        if (!flushed || !closed || std::rename(Temporary.c_str(), Target.c_str()) != 0)
            return false;
        Committed = true;
        return true;
    }

private:
    std::string Target, Temporary;
    std::FILE *File = nullptr;
    bool Committed = false;
};

// libpng reports errors by longjmp from this callback; the message goes nowhere (false result).
void PngError(png_structp Png, png_const_charp)
{
    png_longjmp(Png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Writes the PNG; the C library's longjmp never crosses a C++ object with a destructor here:
// every such object lives in the caller.
bool WritePngTo(std::FILE *File, const TBitmapRes &Bitmap, int Level, bool Interlaced, std::vector<uint8_t> &Row,
                std::vector<png_color> &Palette, std::vector<png_byte> &Alpha)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, File);
    png_set_compression_level(png, std::clamp(Level, 0, 9));
    // libpng emits one image data chunk whenever its compression buffer is full.
    png_set_compression_buffer_size(png, 1 << 20);
    const QImage &img = Bitmap.Image;
    const png_uint_32 w = png_uint_32(img.width()), h = png_uint_32(img.height());
    const int bits = Bitmap.BitsPerPixel;
    const bool palette = bits <= 8;
    png_set_IHDR(png, info, w, h, palette ? bits : 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, png_uint_32(Bitmap.PixelsPerMeterX), png_uint_32(Bitmap.PixelsPerMeterY),
                 PNG_RESOLUTION_METER);
    if (palette) {
        for (int i = 0; i < img.colorCount(); ++i)
            Palette[size_t(i)] = {png_byte(qRed(img.color(i))), png_byte(qGreen(img.color(i))),
                                  png_byte(qBlue(img.color(i)))};
        png_set_PLTE(png, info, Palette.data(), img.colorCount());
        if (Bitmap.Transparent) {
            // Alpha up to the last transparent entry; the rest are opaque by definition.
            int last = -1;
            for (int i = 0; i < img.colorCount(); ++i) {
                Alpha[size_t(i)] = (img.color(i) & 0xFFFFFF) == (Bitmap.TransparentColor & 0xFFFFFF) ? 0 : 255;
                if (Alpha[size_t(i)] == 0)
                    last = i;
            }
            if (last >= 0)
                png_set_tRNS(png, info, Alpha.data(), last + 1, nullptr);
        }
    } else {
        if (bits == 16) {
            png_color_8 sig{};
            sig.red = 5;
            sig.green = 6;
            sig.blue = 5;
            png_set_sBIT(png, info, &sig);
        }
        if (Bitmap.Transparent) {
            const QRgb t = StoredPixelColor(img.format(), Bitmap.TransparentColor);
            png_color_16 colour{};
            colour.red = png_uint_16(qRed(t));
            colour.green = png_uint_16(qGreen(t));
            colour.blue = png_uint_16(qBlue(t));
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    png_write_info(png, info);
    if (palette && bits < 8)
        png_set_packing(png); // one index per byte in, packed to the bit depth by libpng
    const int passes = Interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) {
            const uchar *src = img.constScanLine(int(y));
            if (bits == 16) {
                const auto *p = reinterpret_cast<const quint16 *>(src);
                for (png_uint_32 x = 0; x < w; ++x) {
                    const int v = p[x], r = v >> 11, g = (v >> 5) & 63, b = v & 31;
                    Row[3 * x] = png_byte(r << 3 | r >> 2);
                    Row[3 * x + 1] = png_byte(g << 2 | g >> 4);
                    Row[3 * x + 2] = png_byte(b << 3 | b >> 2);
                }
                png_write_row(png, Row.data());
            } else {
                png_write_row(png, src);
            }
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr Info)
{
    std::longjmp(reinterpret_cast<TJpegError *>(Info->err)->Jump, 1);
}
void JpegOutputMessage(j_common_ptr) {}

bool WriteJpegTo(std::FILE *File, const TBitmapRes &Bitmap, const QImage &Rgb, int Quality, bool Progressive,
                 bool GrayScale)
{
    jpeg_compress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JpegErrorExit;
    error.Manager.output_message = JpegOutputMessage;
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, File);
    info.image_width = JDIMENSION(Rgb.width());
    info.image_height = JDIMENSION(Rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::clamp(Quality, 1, 100), TRUE);
    if (GrayScale)
        jpeg_set_colorspace(&info, JCS_GRAYSCALE);
    if (Progressive)
        jpeg_simple_progression(&info);
    info.density_unit = 1; // dots per inch
    info.X_density = UINT16(std::clamp<long>(std::lround(Bitmap.PixelsPerMeterX * 0.0254), 1, 65535));
    info.Y_density = UINT16(std::clamp<long>(std::lround(Bitmap.PixelsPerMeterY * 0.0254), 1, 65535));
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(Rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

QString ImageFileNameWithExtension(const QString &FileName, int Format)
{
    static const char *const extensions[] = {".bmp", ".jpg", ".png"};
    const QString ext = QString::fromLatin1(extensions[std::clamp(Format, 0, 2)]);
    const QFileInfo fi(FileName);
    const QString base = fi.suffix().isEmpty() ? FileName : FileName.left(FileName.size() - fi.suffix().size() - 1);
    return base + ext;
}

QByteArray BmpBytes(const TBitmapRes &Bitmap)
{
    QByteArray bytes;
    const bool ok = WriteBmp(Bitmap, [&bytes](const void *Data, size_t Size) {
        bytes.append(static_cast<const char *>(Data), qsizetype(Size));
        return true;
    });
    return ok ? bytes : QByteArray();
}

bool SaveBmp(const TBitmapRes &Bitmap, const QString &FileName)
{
    TAtomicFile file(FileName);
    if (!file.Handle())
        return false;
    std::FILE *f = file.Handle();
    const bool ok = WriteBmp(Bitmap, [f](const void *Data, size_t Size) { return std::fwrite(Data, 1, Size, f) == Size; });
    return ok && file.Commit();
}

bool SavePng(const TBitmapRes &Bitmap, const QString &FileName, int Level, bool Interlaced)
{
    if (!Bitmap.IsConsistent())
        return false;
    TAtomicFile file(FileName);
    if (!file.Handle())
        return false;
    std::vector<uint8_t> row(Bitmap.BitsPerPixel == 16 ? size_t(Bitmap.Image.width()) * 3 : 0);
    std::vector<png_color> palette(256);
    std::vector<png_byte> alpha(256);
    return WritePngTo(file.Handle(), Bitmap, Level, Interlaced, row, palette, alpha) && file.Commit();
}

bool SaveJpeg(const TBitmapRes &Bitmap, const QString &FileName, int Quality, bool Progressive, bool GrayScale)
{
    if (!Bitmap.IsConsistent())
        return false;
    // JPEG takes 24-bit pixels; any other depth is widened once.
    QImage rgb = Bitmap.BitsPerPixel == 24 ? Bitmap.Image : Bitmap.Image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return false;
    TAtomicFile file(FileName);
    if (!file.Handle())
        return false;
    return WriteJpegTo(file.Handle(), Bitmap, rgb, Quality, Progressive, GrayScale) && file.Commit();
}

bool SaveImage(const TBitmapRes &Bitmap, const QString &FileName, int Format, const TImageFormatOptions &Options)
{
    const QString name = ImageFileNameWithExtension(FileName, Format);
    switch (Format) {
    case ifBmp:
        return SaveBmp(Bitmap, name);
    case ifJpg:
        return SaveJpeg(Bitmap, name, Options.jpgCompression, Options.jpgProgressive, Options.jpgGrayScale);
    case ifPng: {
        if (Options.pngTransparency && !Bitmap.Transparent) {
            TBitmapRes transparent = Bitmap; // shares the pixels
            transparent.Transparent = true;
            transparent.TransparentColor = StoredColorToRgb(Options.pngTransparentColor);
            return SavePng(transparent, name, Options.pngCompression, Options.pngInterlaced);
        }
        return SavePng(Bitmap, name, Options.pngCompression, Options.pngInterlaced);
    }
    default:
        return false;
    }
}
