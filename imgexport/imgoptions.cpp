/*
 * Does the work of bitmap export settings that needs no controls: loading and saving them through
 * TUserRegistry, limiting sizes, and computing pixel counts, equivalents and byte sizes. Loading
 * reads through TValueReader, so an unreadable value costs only that value. Several numbers are
 * loaded as they stand and are limited later, where they are used. ComputeExportGeometry clamps a
 * copy of its input, and its result feeds the texts made by EquivalentsText and ByteSizeText.
 */
#include "imgexport/imgoptions.h"

#include "settings/userregistry.h"

#include <algorithm>
#include <cmath>

// Returns an index into ColorDepthTable, from which ComputeExportGeometry takes the bits per
// pixel. The BMP and PNG settings are clamped because loading does not limit them; JPG has a fixed
// index that no option changes, not even jpgGrayScale.
int ImagePixelFormatIndex(const TImageFormatOptions &Options, int Format)
{
    const int last = static_cast<int>(ColorDepthTable.size()) - 1;
    switch (Format) {
    case ifBmp:
        return std::clamp<int>(Options.bmpPixelFormat, 0, last);
    case ifJpg:
        return 4;
    case ifPng:
        return std::clamp<int>(Options.pngPixelFormat, 0, last);
    default:
        return 3;
    }
}

// The stored form has red in the lowest byte, the reverse of QRgb: 0xFF8040 means red 0x40, green
// 0x80 and blue 0xFF. The top byte is ignored and the result is opaque.
QRgb StoredColorToRgb(uint32_t Stored)
{
    return qRgb(Stored & 0xFF, (Stored >> 8) & 0xFF, (Stored >> 16) & 0xFF);
}

// Drops the alpha value, so the top byte of the stored form is 0.
uint32_t RgbToStoredColor(QRgb Colour)
{
    return static_cast<uint32_t>(qRed(Colour)) | static_cast<uint32_t>(qGreen(Colour)) << 8 |
           static_cast<uint32_t>(qBlue(Colour)) << 16;
}

namespace {

// Reads value by value: one that cannot be read (of the wrong type, above all) takes its default
// and its message is noted, and the values after it are still read.
class TValueReader {
public:
    TValueReader(const TUserRegistry &Key, QStringList *Problems) : FKey(Key), FProblems(Problems) {}

    int32_t Integer(const char *Name, int32_t Default) const
    {
        return Read(Default, [&] { return FKey.ReadIntegerDef(Name, Default); });
    }
    bool Bool(const char *Name, bool Default) const
    {
        return Read(Default, [&] { return FKey.ReadBoolDef(Name, Default); });
    }
    double Float(const char *Name, double Default) const
    {
        return Read(Default, [&] { return FKey.ReadFloatDef(Name, Default); });
    }

private:
    // Runs the read inside the try block, which is why the callers pass a lambda and not a value
    // already read. Only ERegistryException is turned into the default; other exceptions pass
    // through. Without a Problems list the message is dropped.
    template <class T, class TRead> T Read(T Default, TRead &&ReadValue) const
    {
        try {
            return ReadValue();
        } catch (const ERegistryException &e) {
            if (FProblems)
                *FProblems << QString::fromUtf8(e.what());
            return Default;
        }
    }

    // Held by reference, so a reader must not outlive the key it was made for.
    const TUserRegistry &FKey;
    QStringList *FProblems;
};

} // namespace

TImageFormatOptions LoadImageFormatOptions(const TUserRegistry &Key, QStringList *Problems)
{
    const TValueReader r(Key, Problems);
    // An untouched record supplies the defaults, so they are defined in one place, the structure
    // itself.
    const TImageFormatOptions d;
    TImageFormatOptions o;
    // Clamped before the cast: 256 becomes 2 here, whereas a direct cast to uint8_t would wrap it
    // to 0.
    o.imgDefault = static_cast<uint8_t>(std::clamp(r.Integer("imgDefault", d.imgDefault), 0, 2));
    o.bmpPixelFormat = r.Integer("bmpPixelFormat", d.bmpPixelFormat);
    o.bmpGrayScale = r.Bool("bmpGrayScale", d.bmpGrayScale);
    o.jpgCompression = r.Integer("jpgCompression", d.jpgCompression);
    o.jpgProgressive = r.Bool("jpgProgressive", d.jpgProgressive);
    o.jpgGrayScale = r.Bool("jpgGrayScale", d.jpgGrayScale);
    o.pngPixelFormat = r.Integer("pngPixelFormat", d.pngPixelFormat);
    o.pngCompression = std::clamp(r.Integer("pngCompression", d.pngCompression), 0, 9);
    o.pngInterlaced = r.Bool("pngInterlaced", d.pngInterlaced);
    o.pngTransparency = r.Bool("pngTransparency", d.pngTransparency);
    o.pngGrayScale = r.Bool("pngGrayScale", d.pngGrayScale);
    // The colour is unsigned but travels as a signed integer with the same bits; 0xFFFFFFFF is
    // stored as -1 and comes back unchanged.
    o.pngTransparentColor =
        static_cast<uint32_t>(r.Integer("pngTransparentColor", static_cast<int32_t>(d.pngTransparentColor)));
    return o;
}

// The value names must match those in LoadImageFormatOptions, or a saved setting would come back
// as its default.
void SaveImageFormatOptions(TUserRegistry &Key, const TImageFormatOptions &o)
{
    Key.WriteInteger("imgDefault", o.imgDefault);
    Key.WriteInteger("bmpPixelFormat", o.bmpPixelFormat);
    Key.WriteBool("bmpGrayScale", o.bmpGrayScale);
    Key.WriteInteger("jpgCompression", o.jpgCompression);
    Key.WriteBool("jpgProgressive", o.jpgProgressive);
    Key.WriteBool("jpgGrayScale", o.jpgGrayScale);
    Key.WriteInteger("pngPixelFormat", o.pngPixelFormat);
    Key.WriteInteger("pngCompression", o.pngCompression);
    Key.WriteBool("pngInterlaced", o.pngInterlaced);
    Key.WriteBool("pngTransparency", o.pngTransparency);
    Key.WriteBool("pngGrayScale", o.pngGrayScale);
    Key.WriteInteger("pngTransparentColor", static_cast<int32_t>(o.pngTransparentColor));
}

TBitmapExportSize LoadBitmapExportSize(const TUserRegistry &Key, int ScreenResolution, QStringList *Problems)
{
    const TValueReader r(Key, Problems);
    const TBitmapExportSize d;
    TBitmapExportSize s;
    // Any number other than 0 counts as millimetres.
    s.DimUnits = static_cast<uint8_t>(r.Integer("ExpBmpDimUnits", 0) != 0 ? 1 : 0);
    // The default is the resolution passed in, not the one in the structure. Neither it nor the
    // sizes are limited here; ClampExportSize does that.
    s.Resolution = r.Integer("ExpBmpResolution", ScreenResolution);
    s.FontScale = static_cast<float>(r.Float("ExpBmpFontScale", 1.0));
    s.Width = static_cast<float>(r.Float("ExpBmpWidth", d.Width));
    s.Height = static_cast<float>(r.Float("ExpBmpHeight", d.Height));
    s.PixelFormat = r.Integer("ExpBmpPixelFormat", d.PixelFormat);
    return s;
}

void SaveBitmapExportSize(TUserRegistry &Key, const TBitmapExportSize &s)
{
    Key.WriteInteger("ExpBmpDimUnits", s.DimUnits);
    Key.WriteInteger("ExpBmpResolution", s.Resolution);
    Key.WriteFloat("ExpBmpFontScale", s.FontScale);
    Key.WriteFloat("ExpBmpWidth", s.Width);
    Key.WriteFloat("ExpBmpHeight", s.Height);
    Key.WriteInteger("ExpBmpPixelFormat", s.PixelFormat);
}

uint8_t LoadIncludeFlags(const TUserRegistry &Key, QStringList *Problems)
{
    const TValueReader r(Key, Problems);
    uint8_t f = 0;
    // The position of a name in IncludeValueNames is its bit number. A part whose value cannot be
    // read counts as included.
    for (int bit = 0; bit < IncludeFlagCount; ++bit)
        if (r.Bool(IncludeValueNames[static_cast<size_t>(bit)], true))
            f |= static_cast<uint8_t>(1u << bit);
    return f;
}

void SaveIncludeFlags(TUserRegistry &Key, uint8_t Flags)
{
    for (int bit = 0; bit < IncludeFlagCount; ++bit)
        Key.WriteBool(IncludeValueNames[static_cast<size_t>(bit)], (Flags >> bit) & 1);
}

TBitmapExportSettings LoadBitmapExportSettings(int ScreenResolution, QStringList *Problems)
{
    TBitmapExportSettings s;
    // Set before the key is opened, so that the early return also carries the screen's resolution.
    s.Size.Resolution = ScreenResolution;
    TUserRegistry key(ExportSection);
    if (!key.OpenSubKey(ExportSubKey, TUserRegistry::ReadAccess, false))
        return s;
    s.Size = LoadBitmapExportSize(key, ScreenResolution, Problems);
    s.Options = LoadImageFormatOptions(key, Problems);
    s.IncludeFlags = LoadIncludeFlags(key, Problems);
    return s;
}

bool SaveBitmapExportSettings(const TBitmapExportSettings &Settings)
{
    TUserRegistry key(ExportSection);
    // If the key cannot be opened, nothing is written and the caller learns of it only through the
    // result.
    if (!key.OpenSubKey(ExportSubKey, TUserRegistry::WriteAccess, true))
        return false;
    SaveBitmapExportSize(key, Settings.Size);
    SaveImageFormatOptions(key, Settings.Options);
    SaveIncludeFlags(key, Settings.IncludeFlags);
    return true;
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The value must fit an int, which
// ComputeExportGeometry ensures with its size limit.
int RoundHalfEven(double Value)
{
    return static_cast<int>(std::nearbyint(Value)); // the default rounding mode: ties to even
}

void ClampExportSize(TBitmapExportSize &s)
{
    // The lower limit also keeps the resolution from being 0 where sizes are divided by it.
    s.Resolution = std::clamp(s.Resolution, 10, 600);
    if (!(s.Width >= 10.0f)) // also catches NaN
        s.Width = 10.0f;
    if (!(s.Height >= 10.0f))
        s.Height = 10.0f;
    if (!(s.FontScale >= 0.5f))
        s.FontScale = 0.5f;
    // Must follow the test above: std::min would hand a NaN in first place straight back.
    s.FontScale = std::min(s.FontScale, 3.0f);
    s.DimUnits = s.DimUnits ? 1 : 0;
}

TExportGeometry ComputeExportGeometry(const TBitmapExportSize &Size)
{
    TBitmapExportSize s = Size;
    ClampExportSize(s);
    TExportGeometry g;
    // Far beyond any bitmap that can be allocated; keeps the integer arithmetic sound.
    constexpr double maxPixels = 1e6;
    double w, h;
    if (s.DimUnits == 0) {
        w = s.Width;
        h = s.Height;
        g.EquivalentX = s.Width * 25.4 / s.Resolution;
        g.EquivalentY = s.Height * 25.4 / s.Resolution;
    } else {
        // 100 mm at 300 dpi give 300 * 100 / 25.4 = 1181.1, rounded to 1181 pixels below.
        w = s.Resolution * double(s.Width) / 25.4;
        h = s.Resolution * double(s.Height) / 25.4;
    }
    // Tested before rounding, as the cast to int would be undefined for huge values. The caller
    // gets g without Valid having been set.
    if (!std::isfinite(w) || !std::isfinite(h) || w > maxPixels || h > maxPixels)
        return g;
    g.Width = RoundHalfEven(w);
    g.Height = RoundHalfEven(h);
    if (s.DimUnits != 0) {
        // The rounded counts are used, so the text names the size the bitmap really gets.
        g.EquivalentX = g.Width;
        g.EquivalentY = g.Height;
    }
    const int index = std::clamp<int>(s.PixelFormat, 0, static_cast<int>(ColorDepthTable.size()) - 1);
    // Widening first avoids overflow, since 1e6 * 1e6 does not fit an int. Multiplying by the bits
    // before dividing by 8 keeps depths below one byte from becoming 0. At 24 bits, 1000 x 1000
    // pixels give 3,000,000 bytes.
    g.Bytes = int64_t(g.Width) * g.Height * ColorDepthTable[static_cast<size_t>(index)].BitsPerPixel / 8;
    g.Valid = g.Width > 0 && g.Height > 0;
    return g;
}

// G must have been computed from the same Size, because DimUnits decides whether its equivalents
// are read as millimetres or pixels.
QString EquivalentsText(const TBitmapExportSize &Size, const TExportGeometry &G, const QLocale &Locale)
{
    if (!G.Valid)
        return QStringLiteral("Invalid dimensions.");
    if (Size.DimUnits == 0) {
        QLocale l = Locale;
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return QStringLiteral("Equivalents to %1 x %2 mm.")
            .arg(l.toString(G.EquivalentX, 'f', 1), l.toString(G.EquivalentY, 'f', 1));
    }
    return QStringLiteral("Equivalents to %1 x %2 pixels.").arg(G.Width).arg(G.Height);
}

QString ByteSizeText(int64_t Bytes, const QLocale &Locale)
{
    QLocale l = Locale;
    l.setNumberOptions(QLocale::DefaultNumberOptions); // with thousands separators
    const double b = static_cast<double>(Bytes);
    constexpr double KB = 1024.0, MB = 1048576.0, GB = MB * 1024.0, TB = GB * 1024.0;
    if (Bytes < 1024)
        return QStringLiteral("%1 B").arg(l.toString(b, 'f', 0));
    // From here on each unit ends at 1000 of itself, not 1024, which keeps the numbers short:
    // 1,024,000 bytes already read as 1.0 MB, and 3,000,000 bytes as 2.9 MB.
    if (Bytes < 1024000)
        return QStringLiteral("%1 KB").arg(l.toString(b / KB, 'f', 0));
    if (b < 1000.0 * MB)
        return QStringLiteral("%1 MB").arg(l.toString(b / MB, 'f', 1));
    if (b < 1000.0 * GB)
        return QStringLiteral("%1 GB").arg(l.toString(b / GB, 'f', 1));
    return QStringLiteral("%1 TB").arg(l.toString(b / TB, 'f', 1));
}
