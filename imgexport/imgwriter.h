#pragma once
// Writers of an export bitmap: BMP (our own: 1, 4, 8, 16 and 24 bits per pixel, bottom-up rows,
// the resolution in the information header, palettes of the colours used), PNG through libpng
// and JPEG through libjpeg. BMP, PNG and baseline JPEG stream row by row and need little beyond
// the bitmap itself. A progressive JPEG cannot: libjpeg keeps the DCT coefficients of the whole
// image until the last scan is written, 2 bytes per sample (3 bytes per pixel in colour with its
// chroma at a quarter, 2 in grey), so a poster needs about twice the memory of its bitmap.
//
// Saving onto a name writes what the name stands for: a symbolic link is followed to its file.
// A new version is written under an unpredictable temporary name in the same folder (created
// exclusively, never through an existing name), takes over the permission bits (and, where
// allowed, the owner and group) of the file it replaces, and is renamed over it only when
// complete: a failed save leaves neither a torn file nor a lost old one. A file that may not be
// written is refused. Only where the rename cannot keep the file (a folder that may not be
// written, a file with further hard links) is the file rewritten in place.
#include "imgexport/bitmapres.h"
#include "imgexport/imgoptions.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>

// Why a save failed.
enum class TSaveFailure : uint8_t {
    None,
    File,      // the file could not be created or written (or the bitmap cannot be saved so)
    Memory,    // not enough memory
    Cancelled, // the progress callback asked to stop
};

// An optional companion of a save: progress reports in, the cause of a failure out.
struct TSaveContext {
    // Called now and then with Done of Total (Total > 0, Done rising to Total); false stops the
    // save, which then fails with Cancelled.
    std::function<bool(int64_t Done, int64_t Total)> Progress;
    TSaveFailure Failure = TSaveFailure::None;
};

// The file name with the extension of Format (".bmp", ".jpg", ".png") in place of its own. A
// name that ends in dots has an empty extension: "foo." becomes "foo.png".
QString ImageFileNameWithExtension(const QString &FileName, int Format);

// The whole BMP file (file header, information header, masks, palette, rows) in memory, e.g. for
// the clipboard, allocated in one piece. Empty when the bitmap is inconsistent or larger than a
// BMP can hold, when memory runs out (Context->Failure is Memory then) or when cancelled.
QByteArray BmpBytes(const TBitmapRes &Bitmap, TSaveContext *Context = nullptr);

// Each returns false on any failure (nothing left at FileName then, an old file stays) and says
// why in Context.
bool SaveBmp(const TBitmapRes &Bitmap, const QString &FileName, TSaveContext *Context = nullptr);
// Level 0 … 9, image data chunks of at most 1 MiB, pHYs, tRNS for a transparent bitmap, palette
// images at 1, 2, 4 or 8 bits. A 16-bit (5-6-5) bitmap is written as 8-bit RGB with an sBIT
// chunk of 5, 6, 5 significant bits: PNG has no 16-bit pixel format, and this keeps the picture
// exactly while readers still know its depth.
bool SavePng(const TBitmapRes &Bitmap, const QString &FileName, int Level, bool Interlaced,
             TSaveContext *Context = nullptr);
// Quality 1 … 100, progressive or baseline, colour or grey; the density in dots per inch.
bool SaveJpeg(const TBitmapRes &Bitmap, const QString &FileName, int Quality, bool Progressive, bool GrayScale,
              TSaveContext *Context = nullptr);

// SaveImage: the extension is replaced by that of Format first; then the writer of Format with
// its options. A PNG is transparent when the bitmap is, or when the options ask for it (the
// options' colour then).
bool SaveImage(const TBitmapRes &Bitmap, const QString &FileName, int Format, const TImageFormatOptions &Options,
               TSaveContext *Context = nullptr);
