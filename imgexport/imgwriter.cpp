#include "imgexport/imgwriter.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <png.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// The message codes of libjpeg, to tell memory from other failures.
#include <jerror.h>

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

// Reports Done of Total; false when the caller asked to stop (noted in the context).
bool Report(TSaveContext *Context, int64_t Done, int64_t Total)
{
    if (!Context || !Context->Progress || Total <= 0 || Context->Progress(Done, Total))
        return true;
    Context->Failure = TSaveFailure::Cancelled;
    return false;
}

// Size of the whole BMP file of Bitmap; 0 when a BMP cannot hold it.
uint64_t BmpFileSize(const TBitmapRes &Bitmap)
{
    const int bits = Bitmap.BitsPerPixel;
    if (!Bitmap.IsConsistent() || bits == 2) // BMP has no 2-bit format
        return 0;
    const uint64_t w = uint64_t(Bitmap.Image.width()), h = uint64_t(Bitmap.Image.height());
    const uint64_t rowBytes = (w * uint64_t(bits) + 31) / 32 * 4;
    const uint64_t colours = bits <= 8 ? uint64_t(Bitmap.Image.colorCount()) : 0;
    const uint64_t fileSize = 14 + 40 + (bits == 16 ? 12 : 0) + 4 * colours + rowBytes * h;
    if (fileSize > 0xFFFFFFFFull || w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return 0; // beyond what the 32-bit fields of a BMP can describe
    return fileSize;
}

bool WriteBmp(const TBitmapRes &Bitmap, const TSink &Sink, TSaveContext *Context)
{
    if (BmpFileSize(Bitmap) == 0)
        return false;
    const int bits = Bitmap.BitsPerPixel;
    const uint64_t w = uint64_t(Bitmap.Image.width()), h = uint64_t(Bitmap.Image.height());
    const uint64_t rowBytes = (w * uint64_t(bits) + 31) / 32 * 4;
    const uint32_t colours = bits <= 8 ? uint32_t(Bitmap.Image.colorCount()) : 0;
    const uint32_t masks = bits == 16 ? 12 : 0;
    const uint64_t offset = 14 + 40 + masks + 4ull * colours;
    const uint64_t fileSize = offset + rowBytes * h;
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
        if (!Sink(row.data(), row.size()) || !Report(Context, int64_t(h) - y, int64_t(h)))
            return false;
    }
    return true;
}

// The file a name stands for: symbolic links followed to their end, which need not exist yet.
// False for a loop of links.
bool ResolveLinks(std::string &Path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(size_t(std::max<off_t>(st.st_size, 0)) + 256, '\0');
        const ssize_t n = ::readlink(Path.c_str(), link.data(), link.size());
        if (n < 0 || size_t(n) >= link.size())
            return false;
        link.resize(size_t(n));
        const size_t slash = Path.rfind('/');
        Path = link.front() == '/' || slash == std::string::npos ? link : Path.substr(0, slash + 1) + link;
    }
    return false;
}

// A new, unpredictable name beside Target for the next attempt.
std::string TemporaryNameFor(const std::string &Target)
{
    const size_t slash = Target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : Target.substr(0, slash + 1);
    // Short enough for any file system whatever the target's name.
    std::string base = Target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 100);
    uint64_t random[2] = {0, 0};
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        // No kernel randomness: the exclusive create still refuses every existing name.
        random[0] = uint64_t(::getpid()) << 32 ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        random[1] = reinterpret_cast<uintptr_t>(&base);
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random[0]),
                  static_cast<unsigned long long>(random[1]));
    return folder + "." + base + "." + text + ".tmp";
}

// A file written so that a failed save leaves what was there: under a temporary name beside the
// target, renamed over it on Commit; in place only where a rename cannot keep the file.
class TSafeFile {
public:
    explicit TSafeFile(const QString &FileName) : Target(QFile::encodeName(FileName).toStdString())
    {
        if (Target.empty() || !ResolveLinks(Target))
            return;
        struct stat st {};
        const bool exists = ::stat(Target.c_str(), &st) == 0;
        if (!exists && errno != ENOENT)
            return;
        int fd = -1;
        if (exists) {
            if (!S_ISREG(st.st_mode))
                return; // a folder, device or pipe is no picture to replace
            // May this file be written at all? Opening it changes nothing yet.
            fd = ::open(Target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                return;
            Mode = st.st_mode & 0777;
            Owner = st.st_uid;
            Group = st.st_gid;
            Replacing = true;
        }
        // Further hard links would keep the old picture after a rename.
        bool inPlace = exists && st.st_nlink > 1;
        if (!inPlace) {
            for (int attempt = 0; attempt < 16; ++attempt) {
                const std::string name = TemporaryNameFor(Target);
                // A new file only, never through an existing name; private until it is complete
                // when it replaces a file (it takes that file's mode then).
                const int tmp = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                       exists ? 0600 : 0666);
                if (tmp >= 0) {
                    Temporary = name;
                    if (fd >= 0)
                        ::close(fd);
                    fd = tmp;
                    break;
                }
                if (errno == EEXIST)
                    continue;
                // A folder that may not be written: the file itself still may.
                inPlace = exists && (errno == EACCES || errno == EPERM);
                break;
            }
        }
        if (Temporary.empty() && !(inPlace && ::ftruncate(fd, 0) == 0)) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        File = ::fdopen(fd, "wb");
        if (!File) {
            ::close(fd);
            Discard();
        }
    }
    ~TSafeFile()
    {
        if (File)
            std::fclose(File);
        if (!Committed)
            Discard();
    }
    TSafeFile(const TSafeFile &) = delete;
    TSafeFile &operator=(const TSafeFile &) = delete;

    std::FILE *Handle() const { return File; }
    bool Commit()
    {
        if (!File)
            return false;
        bool ok = std::fflush(File) == 0 && !std::ferror(File);
        const int fd = ::fileno(File);
        if (ok && !Temporary.empty() && Replacing) {
            // The new version is the old file's: its owner and group where we may set them, its
            // permission bits in any case.
            if (::fchown(fd, Owner, Group) != 0 && ::fchown(fd, static_cast<uid_t>(-1), Group) != 0) {
                // Not allowed to give it away: it stays ours, with the old permission bits.
            }
            ok = ::fchmod(fd, Mode) == 0;
        }
        ok = ok && ::fsync(fd) == 0;
        ok = std::fclose(File) == 0 && ok;
        File = nullptr;
        if (!ok)
            return false;
        if (!Temporary.empty()) {
            if (std::rename(Temporary.c_str(), Target.c_str()) != 0)
                return false;
            Temporary.clear();
            SyncFolder();
        }
        Committed = true;
        return true;
    }

private:
    void Discard()
    {
        if (!Temporary.empty())
            ::unlink(Temporary.c_str());
        Temporary.clear();
    }
    // The rename lasts a crash only once the folder is on disk; a failure here changes nothing.
    void SyncFolder() const
    {
        const size_t slash = Target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Target.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::string Target, Temporary;
    std::FILE *File = nullptr;
    bool Committed = false, Replacing = false;
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
};

// libpng reports errors by longjmp from this callback; the message only tells whether memory ran
// out ("Out of memory", "Insufficient memory ..."): everything else is a failed file.
void PngError(png_structp Png, png_const_charp Message)
{
    if (Message && std::strstr(Message, "memory"))
        static_cast<TSaveContext *>(png_get_error_ptr(Png))->Failure = TSaveFailure::Memory;
    png_longjmp(Png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Writes the PNG; the C library's longjmp never crosses a C++ object with a destructor here:
// every such object lives in the caller.
bool WritePngTo(std::FILE *File, const TBitmapRes &Bitmap, int Level, bool Interlaced, std::vector<uint8_t> &Row,
                std::vector<png_color> &Palette, std::vector<png_byte> &Alpha, TSaveContext &Context)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &Context, PngError, PngWarning);
    if (!png) {
        Context.Failure = TSaveFailure::Memory;
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        Context.Failure = TSaveFailure::Memory;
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
            if (!Report(&Context, int64_t(pass) * h + y + 1, int64_t(passes) * h)) {
                png_destroy_write_struct(&png, &info);
                return false;
            }
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The progress of a JPEG is told in passes of libjpeg, each in this many steps.
constexpr int64_t JpegStepsPerPass = 1000;

struct TJpegState {
    jpeg_error_mgr Manager; // first: libjpeg hands it back as the error manager
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    TSaveContext *Context;
};

void JpegErrorExit(j_common_ptr Info)
{
    auto *state = reinterpret_cast<TJpegState *>(Info->err);
    // Memory that cannot be had: whole-image buffers of a progressive poster, above all.
    const int code = Info->err->msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE)
        state->Context->Failure = TSaveFailure::Memory;
    std::longjmp(state->Jump, 1);
}
void JpegOutputMessage(j_common_ptr) {}

// Called by libjpeg per row while the rows come in and per band of blocks while a progressive
// file's scans are written; a cancel leaves through the error exit.
void JpegProgress(j_common_ptr Info)
{
    auto *state = reinterpret_cast<TJpegState *>(Info->err);
    const jpeg_progress_mgr &p = state->Progress;
    const int64_t passes = std::max(1, p.total_passes);
    const int64_t within =
        p.pass_limit > 0 ? JpegStepsPerPass * std::clamp<long>(p.pass_counter, 0, p.pass_limit) / p.pass_limit : 0;
    const int64_t total = passes * JpegStepsPerPass;
    if (!Report(state->Context, std::min(total, p.completed_passes * JpegStepsPerPass + within), total))
        std::longjmp(state->Jump, 1);
}

bool WriteJpegTo(std::FILE *File, const TBitmapRes &Bitmap, const QImage &Rgb, int Quality, bool Progressive,
                 bool GrayScale, TSaveContext &Context)
{
    jpeg_compress_struct info{};
    TJpegState state{};
    state.Context = &Context;
    info.err = jpeg_std_error(&state.Manager);
    state.Manager.error_exit = JpegErrorExit;
    state.Manager.output_message = JpegOutputMessage;
    state.Progress.progress_monitor = JpegProgress;
    if (setjmp(state.Jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    if (Context.Progress)
        info.progress = &state.Progress;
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
    // libjpeg reports each step before it is taken: the end is told here.
    if (Context.Progress) {
        const int64_t total = int64_t(std::max(1, state.Progress.total_passes)) * JpegStepsPerPass;
        Context.Progress(total, total);
    }
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

QString ImageFileNameWithExtension(const QString &FileName, int Format)
{
    static const char *const extensions[] = {".bmp", ".jpg", ".png"};
    const QString ext = QString::fromLatin1(extensions[std::clamp(Format, 0, 2)]);
    const QFileInfo fi(FileName);
    QString base = fi.suffix().isEmpty() ? FileName : FileName.left(FileName.size() - fi.suffix().size() - 1);
    // Trailing dots are an empty extension, not part of the name ("foo." is "foo.png", never
    // "foo..png"); a name of dots alone stays as it is.
    const QString name = fi.fileName();
    int dots = 0;
    while (dots < name.size() && name[name.size() - 1 - dots] == u'.')
        ++dots;
    if (dots > 0 && dots < name.size())
        base.chop(dots);
    return base + ext;
}

QByteArray BmpBytes(const TBitmapRes &Bitmap, TSaveContext *Context)
{
    TSaveContext local;
    TSaveContext &context = Context ? *Context : local;
    context.Failure = TSaveFailure::None;
    const uint64_t size = BmpFileSize(Bitmap);
    if (size == 0) {
        context.Failure = TSaveFailure::File;
        return {};
    }
    try {
        // One allocation of the final size: growing would need the old and the new buffer at once.
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        qsizetype at = 0;
        const bool ok = WriteBmp(
            Bitmap,
            [&bytes, &at](const void *Data, size_t Size) {
                if (qsizetype(Size) > bytes.size() - at)
                    return false;
                std::memcpy(bytes.data() + at, Data, Size);
                at += qsizetype(Size);
                return true;
            },
            &context);
        if (ok && at == bytes.size())
            return bytes;
    } catch (const std::bad_alloc &) {
        context.Failure = TSaveFailure::Memory;
        return {};
    }
    if (context.Failure == TSaveFailure::None)
        context.Failure = TSaveFailure::File;
    return {};
}

namespace {

// Runs Write (which returns false on failure) with the context's failure set: Memory for a
// failed allocation anywhere in it, File for any other failure that did not say why.
template <class TWrite> bool RunSave(TSaveContext *Context, TWrite &&Write)
{
    TSaveContext local;
    TSaveContext &context = Context ? *Context : local;
    context.Failure = TSaveFailure::None;
    bool ok = false;
    try {
        ok = Write(context);
    } catch (const std::bad_alloc &) {
        context.Failure = TSaveFailure::Memory;
        return false;
    }
    if (!ok && context.Failure == TSaveFailure::None)
        context.Failure = TSaveFailure::File;
    return ok;
}

} // namespace

bool SaveBmp(const TBitmapRes &Bitmap, const QString &FileName, TSaveContext *Context)
{
    return RunSave(Context, [&](TSaveContext &C) {
        if (BmpFileSize(Bitmap) == 0)
            return false;
        TSafeFile file(FileName);
        std::FILE *f = file.Handle();
        if (!f)
            return false;
        return WriteBmp(Bitmap, [f](const void *Data, size_t Size) { return std::fwrite(Data, 1, Size, f) == Size; },
                        &C) &&
               file.Commit();
    });
}

bool SavePng(const TBitmapRes &Bitmap, const QString &FileName, int Level, bool Interlaced, TSaveContext *Context)
{
    return RunSave(Context, [&](TSaveContext &C) {
        if (!Bitmap.IsConsistent())
            return false;
        std::vector<uint8_t> row(Bitmap.BitsPerPixel == 16 ? size_t(Bitmap.Image.width()) * 3 : 0);
        std::vector<png_color> palette(256);
        std::vector<png_byte> alpha(256);
        TSafeFile file(FileName);
        if (!file.Handle())
            return false;
        return WritePngTo(file.Handle(), Bitmap, Level, Interlaced, row, palette, alpha, C) && file.Commit();
    });
}

bool SaveJpeg(const TBitmapRes &Bitmap, const QString &FileName, int Quality, bool Progressive, bool GrayScale,
              TSaveContext *Context)
{
    return RunSave(Context, [&](TSaveContext &C) {
        if (!Bitmap.IsConsistent())
            return false;
        // JPEG takes 24-bit pixels; any other depth is widened once.
        const QImage rgb =
            Bitmap.BitsPerPixel == 24 ? Bitmap.Image : Bitmap.Image.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull()) {
            C.Failure = TSaveFailure::Memory; // the only way a consistent bitmap fails to convert
            return false;
        }
        TSafeFile file(FileName);
        if (!file.Handle())
            return false;
        return WriteJpegTo(file.Handle(), Bitmap, rgb, Quality, Progressive, GrayScale, C) && file.Commit();
    });
}

bool SaveImage(const TBitmapRes &Bitmap, const QString &FileName, int Format, const TImageFormatOptions &Options,
               TSaveContext *Context)
{
    const QString name = ImageFileNameWithExtension(FileName, Format);
    switch (Format) {
    case ifBmp:
        return SaveBmp(Bitmap, name, Context);
    case ifJpg:
        return SaveJpeg(Bitmap, name, Options.jpgCompression, Options.jpgProgressive, Options.jpgGrayScale, Context);
    case ifPng: {
        if (Options.pngTransparency && !Bitmap.Transparent) {
            TBitmapRes transparent = Bitmap; // shares the pixels
            transparent.Transparent = true;
            transparent.TransparentColor = StoredColorToRgb(Options.pngTransparentColor);
            return SavePng(transparent, name, Options.pngCompression, Options.pngInterlaced, Context);
        }
        return SavePng(Bitmap, name, Options.pngCompression, Options.pngInterlaced, Context);
    }
    default:
        if (Context)
            Context->Failure = TSaveFailure::File;
        return false;
    }
}
