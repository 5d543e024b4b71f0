#pragma once
// The image export settings: the colour-depth table, the format options of the three file
// formats, the size settings and include flags of the export dialog, their defaults and their
// place in the settings store ("General Settings\Bitmap Export"), and the size arithmetic of the
// dialog (pixel size, equivalents, bitmap size), kept free of widgets so that it can be tested
// on exact values.
#include <QLocale>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

class TUserRegistry;

inline constexpr const char *ExportSection = "General Settings";
inline constexpr const char *ExportSubKey = "Bitmap Export";

struct TColorDepth {
    const char *Name;
    int BitsPerPixel;
    int64_t Colors;
};

// Indexed 0 … 4; the names are what the colour lists show.
inline constexpr std::array<TColorDepth, 5> ColorDepthTable{{
    {"Black and White", 1, 2},
    {"16 Colors", 4, 16},
    {"256 Colors", 8, 256},
    {"64K Colors", 16, 65536},
    {"True Color", 24, 16777216},
}};

enum TImageFormat : uint8_t { ifBmp = 0, ifJpg = 1, ifPng = 2 };

struct TImageFormatOptions {
    uint8_t imgDefault = 0;
    int32_t bmpPixelFormat = 3;
    bool bmpGrayScale = false;
    int32_t jpgCompression = 95;
    bool jpgProgressive = true;
    bool jpgGrayScale = false;
    int32_t pngPixelFormat = 3;
    int32_t pngCompression = 7;
    bool pngInterlaced = false;
    bool pngTransparency = false;
    bool pngGrayScale = false;
    uint32_t pngTransparentColor = 0x6FC0FF; // red 255, green 192, blue 111 (red in the low byte)

    bool operator==(const TImageFormatOptions &) const = default;
};

// The colour-depth index used for an image of Format: BMP and PNG their own setting (clamped to
// the table), JPG always True Color, anything else 64K Colors.
int ImagePixelFormatIndex(const TImageFormatOptions &Options, int Format);

// The stored colour (red in the low byte) as a Qt colour and back.
QRgb StoredColorToRgb(uint32_t Stored);
uint32_t RgbToStoredColor(QRgb Colour);

// Reads the options from an open key; missing values take the defaults of TImageFormatOptions,
// imgDefault is clamped to 0 … 2 and pngCompression to 0 … 9. A value that cannot be read (of
// the wrong type) takes its default alone, and the store's message for it is added to Problems;
// every other value is read as stored. The same holds for the loaders below.
TImageFormatOptions LoadImageFormatOptions(const TUserRegistry &Key, QStringList *Problems = nullptr);
void SaveImageFormatOptions(TUserRegistry &Key, const TImageFormatOptions &Options);

struct TBitmapExportSize {
    uint8_t DimUnits = 0;  // 0 pixels, 1 millimetres
    int32_t Resolution = 120;
    float FontScale = 1.0f;
    float Width = 300.0f, Height = 200.0f;
    int32_t PixelFormat = 3;
};

// Include flags (bits as in the diagram container's parts).
inline constexpr int IncludeFlagCount = 8;
// Store value names by bit.
inline constexpr std::array<const char *, IncludeFlagCount> IncludeValueNames{
    "ShowFrame", "ShowHeaderTop", "ShowHeaderInfo", "ShowHeaderLeft",
    "ShowHeaderBot", "ShowHeaderRight", "ShowComment", "ShowLegend"};

TBitmapExportSize LoadBitmapExportSize(const TUserRegistry &Key, int ScreenResolution,
                                       QStringList *Problems = nullptr);
void SaveBitmapExportSize(TUserRegistry &Key, const TBitmapExportSize &Size);
uint8_t LoadIncludeFlags(const TUserRegistry &Key, QStringList *Problems = nullptr);
void SaveIncludeFlags(TUserRegistry &Key, uint8_t Flags);

// Everything the export dialog keeps in the store, loaded as a whole. A store that was never
// written gives the same defaults as missing values (screen resolution, JPEG quality 95, every
// part included), not an all-zero record that would export black-and-white at JPEG quality 0.
struct TBitmapExportSettings {
    TBitmapExportSize Size;
    TImageFormatOptions Options;
    uint8_t IncludeFlags = 0xFF;
};
TBitmapExportSettings LoadBitmapExportSettings(int ScreenResolution, QStringList *Problems = nullptr);
// Writes all of it; false when the subkey cannot be opened or created.
bool SaveBitmapExportSettings(const TBitmapExportSettings &Settings);

// The size arithmetic of the export dialog.
struct TExportGeometry {
    bool Valid = false;
    int Width = 0, Height = 0;   // pixels
    double EquivalentX = 0, EquivalentY = 0; // mm (pixel units) or pixels (mm units)
    int64_t Bytes = 0;
};

// Clamps Resolution to 10 … 600, Width and Height to at least 10, FontScale to 0.5 … 3.
void ClampExportSize(TBitmapExportSize &Size);
// Pixel size, equivalents and bitmap size of Size (after clamping) at the bits per pixel of its
// PixelFormat. Invalid when the pixel size does not fit a bitmap.
TExportGeometry ComputeExportGeometry(const TBitmapExportSize &Size);
// "Equivalents to 79.4 x 52.9 mm." or "Equivalents to 1181 x 591 pixels." or "Invalid dimensions.".
QString EquivalentsText(const TBitmapExportSize &Size, const TExportGeometry &G, const QLocale &Locale);
// "176 KB", "1.5 MB": B and KB without decimals, MB and above with one, thousands separators.
QString ByteSizeText(int64_t Bytes, const QLocale &Locale);
// Round to nearest, halves to even.
int RoundHalfEven(double Value);
