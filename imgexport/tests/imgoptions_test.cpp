// Size arithmetic of the export dialog and the export values in the settings store.
#include "imgexport/imgoptions.h"
#include "imgexport/tests/fixtures.h"
#include "settings/userregistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Builds a size from bare numbers. The defaults, format 4 and font scale 1, give 3 bytes per
// pixel, so 300 x 200 comes to 180000 bytes. The cases below use Units 0 for pixels and 1 for
// millimetres.
TBitmapExportSize Size(uint8_t Units, int Dpi, float W, float H, int Format = 4, float FontScale = 1.0f)
{
    TBitmapExportSize s;
    s.DimUnits = Units;
    s.Resolution = Dpi;
    s.Width = W;
    s.Height = H;
    s.PixelFormat = Format;
    s.FontScale = FontScale;
    return s;
}

TEST(ExportGeometry, WorkedExamples)
{
    // S is the raw input and the other fields are expected results. Millimetres become pixels
    // through the resolution: 100 mm at 300 dpi is 100 / 25.4 * 300 = 1181.1, so 1181, and 50 mm
    // is 590.55, so 591. The other way, 300 pixels at 96 dpi are 79.375 mm, shown as 79.4. Bytes
    // counts bare pixels without row padding: at 1 bit, 300 x 200 / 8 = 7500.
    struct TCase {
        TBitmapExportSize S;
        const char *Locale;
        int W, H;
        int64_t Bytes;
        const char *Equivalents, *BitmapSize;
    } cases[] = {
        {Size(0, 96, 300, 200), "en_US", 300, 200, 180000, "Equivalents to 79.4 x 52.9 mm.", "176 KB"},
        {Size(0, 96, 300, 200), "de_DE", 300, 200, 180000, "Equivalents to 79,4 x 52,9 mm.", "176 KB"},
        {Size(1, 300, 100, 50), "en_US", 1181, 591, 1181LL * 591 * 3, "Equivalents to 1181 x 591 pixels.", "2.0 MB"},
        // 64K colours, 1 bit, 4 bits, 8 bits per pixel.
        {Size(0, 96, 300, 200, 3), "en_US", 300, 200, 120000, "Equivalents to 79.4 x 52.9 mm.", "117 KB"},
        {Size(0, 96, 300, 200, 0), "en_US", 300, 200, 7500, "Equivalents to 79.4 x 52.9 mm.", "7 KB"},
        {Size(0, 96, 300, 200, 1), "en_US", 300, 200, 30000, "Equivalents to 79.4 x 52.9 mm.", "29 KB"},
        {Size(0, 96, 6000, 4000, 2), "de_DE", 6000, 4000, 24000000, "Equivalents to 1587,5 x 1058,3 mm.", "22,9 MB"},
        // Clamped: width 3 becomes 10, resolution 5 becomes 10.
        {Size(0, 5, 3, 20), "en_US", 10, 20, 600, "Equivalents to 25.4 x 50.8 mm.", "600 B"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Equivalents);
        // Gets the raw size, so the last case also proves that the geometry applies the limits
        // itself: width 3 has to come out as 10.
        const TExportGeometry g = ComputeExportGeometry(c.S);
        ASSERT_TRUE(g.Valid);
        EXPECT_EQ(g.Width, c.W);
        EXPECT_EQ(g.Height, c.H);
        EXPECT_EQ(g.Bytes, c.Bytes);
        // ClampExportSize changes its argument, hence the copy. The text must be based on the
        // limited resolution: 10 pixels are 25.4 mm at 10 dpi but would be 50.8 mm at the 5 dpi
        // asked for.
        TBitmapExportSize s = c.S;
        ClampExportSize(s);
        EXPECT_EQ(EquivalentsText(s, g, QLocale(c.Locale)), c.Equivalents);
        EXPECT_EQ(ByteSizeText(g.Bytes, QLocale(c.Locale)), c.BitmapSize);
    }
}

TEST(ExportGeometry, ClampsAndRejects)
{
    // One value beyond each limit: resolution 5 is raised to 10 and font scale 4 is cut to 3. The
    // second round takes the opposite ends, 900 down to 600 and 0.1 up to 0.5, and adds sides of 1
    // and -5, which both become 10.
    TBitmapExportSize s = Size(0, 5, 300, 200, 4, 4.0f);
    ClampExportSize(s);
    EXPECT_EQ(s.Resolution, 10);
    EXPECT_FLOAT_EQ(s.FontScale, 3.0f);
    s = Size(0, 900, 1, -5, 4, 0.1f);
    ClampExportSize(s);
    EXPECT_EQ(s.Resolution, 600);
    EXPECT_FLOAT_EQ(s.FontScale, 0.5f);
    EXPECT_FLOAT_EQ(s.Width, 10.0f);
    EXPECT_FLOAT_EQ(s.Height, 10.0f);
    // Beyond any bitmap: invalid, never an overflow.
    const TExportGeometry g = ComputeExportGeometry(Size(1, 600, 3e9f, 100));
    // 3e9 mm at 600 dpi would be about 7e10 pixels, more than a 32-bit int holds. Callers have to
    // look at Valid before they use the numbers; the text shows a message in their place.
    EXPECT_FALSE(g.Valid);
    EXPECT_EQ(EquivalentsText(Size(1, 600, 3e9f, 100), g, QLocale("en_US")), "Invalid dimensions.");
    // Halves to even: 10.5 → 10, 11.5 → 12.
    EXPECT_EQ(ComputeExportGeometry(Size(0, 96, 10.5f, 11.5f)).Width, 10);
    EXPECT_EQ(ComputeExportGeometry(Size(0, 96, 10.5f, 11.5f)).Height, 12);
}

// Bytes give way to KB at 1024, but KB gives way to MB at 1000 KB, not at 1024. 1023999 bytes are
// 999.999 KB and round to "1,000 KB"; one byte more is exactly 1000 KB and is shown as 0.977 MB,
// rounded to "1.0 MB". KB has no decimals, the larger units have one.
TEST(ByteSize, UnitsAndSeparators)
{
    const QLocale en("en_US"), de("de_DE");
    EXPECT_EQ(ByteSizeText(1023, en), "1,023 B");
    EXPECT_EQ(ByteSizeText(1024, en), "1 KB");
    EXPECT_EQ(ByteSizeText(1023999, en), "1,000 KB");
    EXPECT_EQ(ByteSizeText(1024000, en), "1.0 MB");
    EXPECT_EQ(ByteSizeText(1023999, de), "1.000 KB");
    EXPECT_EQ(ByteSizeText(int64_t(1500) * 1048576, en), "1.5 GB");
    // The cast makes the product 64 bits wide; 2000 * 1073741824 does not fit in an int. 2000 GB
    // are 1.95 TB, which rounds to 2.0.
    EXPECT_EQ(ByteSizeText(int64_t(2000) * 1073741824, en), "2.0 TB");
}

TEST(ColorDepth, FormatIndex)
{
    // The two fields get different values, so a mix-up between BMP and PNG would show. JPEG has no
    // field of its own and yields 4, and an unknown format such as 7 yields 3, which is in neither
    // field.
    TImageFormatOptions o;
    o.bmpPixelFormat = 2;
    o.pngPixelFormat = 1;
    EXPECT_EQ(ImagePixelFormatIndex(o, ifBmp), 2);
    EXPECT_EQ(ImagePixelFormatIndex(o, ifJpg), 4);
    EXPECT_EQ(ImagePixelFormatIndex(o, ifPng), 1);
    EXPECT_EQ(ImagePixelFormatIndex(o, 7), 3);
    // An index outside the known range falls back to 4 instead of being passed on to the caller.
    o.bmpPixelFormat = 99;
    EXPECT_EQ(ImagePixelFormatIndex(o, ifBmp), 4);
}

using ExportStore = TTempFolder;

TEST_F(ExportStore, EmptyStoreGivesDefaultsAndCreatesNothing)
{
    // The argument is the resolution to use when none is stored, which is why 96 comes back in
    // Size.Resolution.
    const TBitmapExportSettings s = LoadBitmapExportSettings(96);
    EXPECT_EQ(s.Options.jpgCompression, 95);
    EXPECT_TRUE(s.Options.jpgProgressive);
    EXPECT_EQ(s.Options.pngCompression, 7);
    EXPECT_EQ(s.Options.pngPixelFormat, 3);
    EXPECT_EQ(s.Options.bmpPixelFormat, 3);
    EXPECT_EQ(s.Options.imgDefault, 0);
    EXPECT_EQ(StoredColorToRgb(s.Options.pngTransparentColor), qRgb(255, 192, 111));
    EXPECT_EQ(s.Size.Resolution, 96);
    EXPECT_EQ(s.Size.DimUnits, 0);
    EXPECT_FLOAT_EQ(s.Size.Width, 300.0f);
    EXPECT_FLOAT_EQ(s.Size.Height, 200.0f);
    EXPECT_FLOAT_EQ(s.Size.FontScale, 1.0f);
    EXPECT_EQ(s.IncludeFlags, 0xFF);
    // Loading must only read: an export dialog that was merely opened leaves no registry file
    // content behind.
    EXPECT_TRUE(ReadBytes(UserRegistryFileName()).empty());
}

TEST_F(ExportStore, StoredValuesAreClampedAndRoundTrip)
{
    {
        // The braces end the key's lifetime before the settings are loaded from the same section.
        TUserRegistry key(ExportSection);
        ASSERT_TRUE(key.OpenSubKey(ExportSubKey, TUserRegistry::WriteAccess, true));
        // Both integers lie above their ranges and are pulled to the nearest limit on loading, 5
        // to 2 and 12 to 9, rather than replaced by the default.
        key.WriteInteger("imgDefault", 5);
        key.WriteInteger("pngCompression", 12);
        key.WriteBool("ShowLegend", false);
        key.WriteInteger("ShowFrame", 2); // any non-zero dword is true
    }
    TBitmapExportSettings s = LoadBitmapExportSettings(96);
    EXPECT_EQ(s.Options.imgDefault, 2);
    EXPECT_EQ(s.Options.pngCompression, 9);
    // All flags start set, 0xFF. ShowLegend is the top bit, so storing false leaves 0xFF - 0x80 =
    // 0x7F. ShowFrame with the value 2 keeps its bit.
    EXPECT_EQ(s.IncludeFlags, 0x7F);
    EXPECT_EQ(s.Options.jpgCompression, 95); // missing values still take their defaults

    // Values that differ from the defaults, so a field that was not saved would come back as its
    // default and fail. 100.5, 50.25 and 1.5 are exact in binary.
    s.Size = Size(1, 300, 100.5f, 50.25f, 2, 1.5f);
    s.Options.pngTransparentColor = RgbToStoredColor(qRgb(1, 2, 3));
    s.Options.jpgProgressive = false;
    s.IncludeFlags = 0x35;
    ASSERT_TRUE(SaveBitmapExportSettings(s));
    // The fallback of 120 differs from the saved 300, which proves that a stored resolution wins
    // over the argument.
    const TBitmapExportSettings back = LoadBitmapExportSettings(120);
    EXPECT_EQ(back.Options, s.Options);
    EXPECT_EQ(back.IncludeFlags, 0x35);
    EXPECT_EQ(back.Size.DimUnits, 1);
    EXPECT_EQ(back.Size.Resolution, 300);
    EXPECT_FLOAT_EQ(back.Size.Width, 100.5f);
    EXPECT_FLOAT_EQ(back.Size.Height, 50.25f);
    EXPECT_FLOAT_EQ(back.Size.FontScale, 1.5f);
    EXPECT_EQ(back.Size.PixelFormat, 2);
    EXPECT_EQ(s.Options.pngTransparentColor, 0x030201u); // red in the low byte

    // The store's own form: section path, float as 8-byte binary, colour as dword.
    const std::vector<uint8_t> bytes = ReadBytes(UserRegistryFileName());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Orvane\\General Settings\\Bitmap Export]"), std::string::npos);
    // The value is widened to a double and written low byte first: 100.5 is 0x4059200000000000, so
    // the bytes end in 20,59,40.
    EXPECT_NE(text.find("\"ExpBmpWidth\"=hex:00,00,00,00,00,20,59,40"), std::string::npos); // 100.5
    EXPECT_NE(text.find("\"pngTransparentColor\"=dword:00030201"), std::string::npos);
}

TEST_F(ExportStore, EachValueThatCannotBeReadTakesOnlyItsOwnDefault)
{
    const std::string folder = Root + "/Orvane";
    // The stream below creates a file but no folder, so the folder has to exist first.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before the load.
    std::ofstream(folder + "/registry.reg", std::ios::binary)
        << "REGEDIT4\n\n"
           "[HKEY_CURRENT_USER\\Software\\Orvane\\General Settings\\Bitmap Export]\n"
           "\"imgDefault\"=\"2\"\n"                                  // integer as text
           "\"jpgCompression\"=dword:00000032\n"
           "\"jpgProgressive\"=hex:01\n"                              // boolean as binary
           "\"ExpBmpHeight\"=hex:00,00,00,00\n"                       // a float of 4 bytes
           "\"ExpBmpFontScale\"=hex:00,00,00,00,00,00,00,00,00\n"     // a float of 9 bytes
           "\"ExpBmpWidth\"=hex:00,00,00,00,00,20,59,40\n"            // 100.5
           "\"ShowLegend\"=dword:00000000\n"
           "\"pngCompression\"=dword:00000002\n";
    QStringList problems;
    const TBitmapExportSettings s = LoadBitmapExportSettings(96, &problems);
    // The list is compared in order, and that order is not the one in the file. Too many bytes for
    // a float are reported as a failure to get the data, too few as a wrong type.
    EXPECT_EQ(problems, QStringList({"Failed to get data for 'ExpBmpFontScale'", "Invalid data type for 'ExpBmpHeight'",
                                     "Invalid data type for 'imgDefault'", "Invalid data type for 'jpgProgressive'"}));
    // The defaults for those four...
    EXPECT_FLOAT_EQ(s.Size.FontScale, 1.0f);
    EXPECT_FLOAT_EQ(s.Size.Height, 200.0f);
    EXPECT_EQ(s.Options.imgDefault, ifBmp);
    EXPECT_TRUE(s.Options.jpgProgressive);
    // ...and every other value as stored.
    EXPECT_FLOAT_EQ(s.Size.Width, 100.5f);
    // The stored dword is hexadecimal: 0x32 is 50.
    EXPECT_EQ(s.Options.jpgCompression, 50);
    EXPECT_EQ(s.Options.pngCompression, 2);
    // Only ShowLegend is stored, as 0, which clears 0x80. The flags missing from the file count as
    // set.
    EXPECT_EQ(s.IncludeFlags, 0x7F);
}

} // namespace
