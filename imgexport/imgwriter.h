#pragma once
// Writers of an export bitmap: BMP (our own: 1, 4, 8, 16 and 24 bits per pixel, bottom-up rows,
// the resolution in the information header, palettes of the colours used), PNG through libpng
// and JPEG through libjpeg. Every writer streams row by row, so that a poster-sized export needs
// little beyond the bitmap itself. Files are written under a temporary name and renamed into
// place only when complete: a failed save never leaves a torn file nor destroys an old one.
#include "imgexport/bitmapres.h"
#include "imgexport/imgoptions.h"

#include <QByteArray>
#include <QString>
#include <cstdio>

// The file name with the extension of Format (".bmp", ".jpg", ".png") in place of its own.
QString ImageFileNameWithExtension(const QString &FileName, int Format);

// The whole BMP file (file header, information header, masks, palette, rows) in memory, e.g. for
// the clipboard. Empty when the bitmap is inconsistent or larger than a BMP can hold.
QByteArray BmpBytes(const TBitmapRes &Bitmap);

// Each returns false on any failure (nothing left at FileName then, an old file stays).
bool SaveBmp(const TBitmapRes &Bitmap, const QString &FileName);
// Level 0 … 9, image data chunks of at most 1 MiB, pHYs, tRNS for a transparent bitmap, palette
// images at 1, 4 or 8 bits. A 16-bit (5-6-5) bitmap is written as 8-bit RGB with an sBIT chunk
// of 5, 6, 5 significant bits: PNG has no 16-bit pixel format, and this keeps the picture
// exactly while readers still know its depth.
bool SavePng(const TBitmapRes &Bitmap, const QString &FileName, int Level, bool Interlaced);
// Quality 1 … 100, progressive or baseline, colour or grey; the density in dots per inch.
bool SaveJpeg(const TBitmapRes &Bitmap, const QString &FileName, int Quality, bool Progressive, bool GrayScale);

// SaveImage: the extension is replaced by that of Format first; then the writer of Format with
// its options. A PNG is transparent when the bitmap is, or when the options ask for it (the
// options' colour then).
bool SaveImage(const TBitmapRes &Bitmap, const QString &FileName, int Format, const TImageFormatOptions &Options);
