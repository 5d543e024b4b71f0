// The writers, checked by reading their files back with libpng and libjpeg and by walking the
// BMP and PNG bytes field by field (never through our own writer).
#include "imgexport/colorquant.h"
#include "imgexport/imgwriter.h"
#include "imgexport/tests/fixtures.h"

#include <QFile>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Draws white where x + y is a multiple of 3, otherwise red in odd and blue in even columns.
// Exactly three colours, so palette sizes can be predicted. Depths up to 8 bits are drawn in 24
// bits first and then reduced, with ReduceColors taking format index 0, 1 or 2 for 1, 4 or 8 bits.
TBitmapRes Picture(int W, int H, int Bits, int Dpi = 300)
{
    TBitmapRes b;
    b.SetResolution(Dpi);
    b.BitsPerPixel = Bits == 16 ? 16 : 24;
    b.Image = QImage(W, H, Bits == 16 ? QImage::Format_RGB16 : QImage::Format_RGB888);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            b.Image.setPixel(x, y, (x + y) % 3 == 0 ? qRgb(255, 255, 255) : (x % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255)));
    if (Bits <= 8) {
        // EXPECT and not ASSERT, because a fatal gtest assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(ReduceColors(b, Bits == 1 ? 0 : Bits == 4 ? 1 : 2));
    }
    return b;
}

using Writers = TTempFolder;

void WriteText(const std::string &FileName, const std::string &Text)
{
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the text can be read back at once.
    std::ofstream(FileName, std::ios::binary) << Text;
}

std::string ReadText(const std::string &FileName)
{
    const std::vector<uint8_t> b = ReadBytes(FileName);
    return std::string(b.begin(), b.end());
}

// The names in a folder, "." and ".." left out.
std::set<std::string> FolderEntries(const std::string &Folder)
{
    std::set<std::string> names;
    // A folder that cannot be opened gives an empty set, the same as an empty folder.
    if (DIR *d = ::opendir(Folder.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Uses lstat, so for a symbolic link it reports the link itself and not its target. A missing file
// gives 0, which matches no real file type.
mode_t ModeOf(const std::string &FileName)
{
    struct stat st {};
    return ::lstat(FileName.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool IsPng(const std::string &FileName)
{
    return !PngChunks(ReadBytes(FileName)).empty();
}

// Runs Body in a forked child and returns its exit code (-1 for a child that died). Body returns
// the number of the first check that failed, 0 when all held.
int InChild(const std::function<int()> &Body)
{
    // Output still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(Body());
    // A child ended by a signal has no exit code and is reported as -1. An exit code holds only 8
    // bits, so Body has to return numbers from 0 to 255.
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Writers, BmpHeadersAndRowsByteByByte)
{
    // 24 bits: 3 x 2, rows of 9 bytes padded to 12, bottom-up, BGR.
    TBitmapRes b;
    b.Image = QImage(3, 2, QImage::Format_RGB888);
    b.Image.setPixel(0, 0, qRgb(1, 2, 3));
    b.Image.setPixel(1, 0, qRgb(4, 5, 6));
    b.Image.setPixel(2, 0, qRgb(7, 8, 9));
    b.Image.fill(0);
    b.Image.setPixel(0, 0, qRgb(1, 2, 3));
    b.Image.setPixel(2, 1, qRgb(10, 11, 12));
    b.SetResolution(300);
    ASSERT_TRUE(SaveBmp(b, QString::fromStdString(Path("a.bmp"))));
    const std::vector<uint8_t> f = ReadBytes(Path("a.bmp"));
    // 14 bytes of file header, 40 of info header and two rows of 12.
    ASSERT_EQ(f.size(), 54u + 24u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(LE32(f, 2), 78u);
    EXPECT_EQ(LE32(f, 10), 54u);
    EXPECT_EQ(LE32(f, 14), 40u);
    EXPECT_EQ(LE32(f, 18), 3u);
    EXPECT_EQ(LE32(f, 22), 2u);
    EXPECT_EQ(LE16(f, 26), 1u);
    EXPECT_EQ(LE16(f, 28), 24u);
    EXPECT_EQ(LE32(f, 30), 0u);
    EXPECT_EQ(LE32(f, 34), 24u);
    // The header counts pixels per metre: 300 / 0.0254 = 11811.02.
    EXPECT_EQ(LE32(f, 38), 11811u); // 300 dpi
    EXPECT_EQ(LE32(f, 42), 11811u);
    EXPECT_EQ(LE32(f, 46), 0u);
    // Bottom row first: (2,1) is the third pixel of the first stored row.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54 + 6, f.begin() + 54 + 9), (std::vector<uint8_t>{12, 11, 10}));
    // The second stored row starts at 54 + 12 = 66 and is the top row of the image, so pixel (0,0)
    // comes first, as blue, green, red.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 66, f.begin() + 69), (std::vector<uint8_t>{3, 2, 1}));

    // A width of 9 makes each depth need padding to a multiple of 4: 18 bytes become 20, 9 become
    // 12, 4.5 become 8 and 9 bits become 4 bytes. HeaderExtra is the room for the three colour
    // masks that compression 3 puts after the header at 16 bits.
    struct TCase {
        int Bits;
        uint32_t Compression, HeaderExtra, RowBytes;
    } cases[] = {{16, 3, 12, 20}, {8, 0, 0, 12}, {4, 0, 0, 8}, {1, 0, 0, 4}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Bits);
        const TBitmapRes p = Picture(9, 5, c.Bits, 96);
        // Confirms that ReduceColors also updated BitsPerPixel; without that, the header checks
        // would test the wrong depth.
        ASSERT_EQ(p.BitsPerPixel, c.Bits);
        const std::string name = Path("p" + std::to_string(c.Bits) + ".bmp");
        ASSERT_TRUE(SaveBmp(p, QString::fromStdString(name)));
        const std::vector<uint8_t> g = ReadBytes(name);
        const uint32_t colours = c.Bits <= 8 ? uint32_t(p.Image.colorCount()) : 0;
        // Pixels follow the masks or the palette, which has 4 bytes per colour. With 8 bits and
        // three colours that is 54 + 12 = 66.
        const uint32_t offset = 54 + c.HeaderExtra + 4 * colours;
        EXPECT_EQ(LE16(g, 28), uint32_t(c.Bits));
        EXPECT_EQ(LE32(g, 30), c.Compression);
        EXPECT_EQ(LE32(g, 10), offset);
        EXPECT_EQ(LE32(g, 46), colours);
        EXPECT_EQ(LE32(g, 34), c.RowBytes * 5);
        EXPECT_EQ(LE32(g, 38), 3780u);
        EXPECT_EQ(g.size(), offset + c.RowBytes * 5);
        EXPECT_EQ(LE32(g, 2), g.size());
        if (c.Bits == 16) {
            // The first mask is red, the top five bits of a 5-6-5 pixel.
            EXPECT_EQ(LE32(g, 54), 0xF800u);
        }
        if (c.Bits == 1) {
            // One bit leaves room for two entries only, so the three colours of the picture have
            // to be merged here.
            EXPECT_EQ(colours, 2u);
        } else if (c.Bits <= 8) {
            EXPECT_EQ(colours, 3u); // white, red, blue
            // Stored top row (y = 0) is the last row; pixel (0,0) is white.
            const size_t lastRow = offset + c.RowBytes * 4;
            // The leftmost pixel sits in the high bits of a byte: the upper half at 4 bits, the
            // top bit at 1 bit. The test looks the index up in the palette instead of expecting a
            // fixed one, since the order of the colours is free.
            const int index = c.Bits == 8 ? g[lastRow] : c.Bits == 4 ? g[lastRow] >> 4 : g[lastRow] >> 7;
            EXPECT_EQ(LE32(g, 54 + 4 * size_t(index)) & 0xFFFFFF, 0xFFFFFFu);
        }
        // Qt reads it back to the same picture.
        QImage back(QString::fromStdString(name));
        ASSERT_FALSE(back.isNull());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 9; ++x)
                // Qt widens 5-6-5 without repeating the high bits: compare the stored bits only.
                ASSERT_EQ(back.pixel(x, y) & (c.Bits == 16 ? 0xF8FCF8 : 0xFFFFFF),
                          p.Image.pixel(x, y) & (c.Bits == 16 ? 0xF8FCF8 : 0xFFFFFF)) << x << "," << y;
    }
}

TEST_F(Writers, PngChunksPhysAndPixelsThroughLibpng)
{
    // 16-bit pictures are expected as 8 bits per channel, because PNG has no 5-6-5 layout, while
    // palette pictures keep their own depth with colour type 3. The size 33 x 17 is no multiple of
    // 8, so rows at 1 and 4 bits end in a partly used byte and interlacing has incomplete blocks
    // at the edges.
    struct TCase {
        int Bits;
        bool Interlaced;
        int BitDepth, ColourType;
    } cases[] = {{24, false, 8, 2}, {24, true, 8, 2}, {16, false, 8, 2}, {8, false, 8, 3}, {4, true, 4, 3}, {1, false, 1, 3}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.Bits) + (c.Interlaced ? " interlaced" : ""));
        const TBitmapRes p = Picture(33, 17, c.Bits, 300);
        const std::string name = Path("p.png");
        ASSERT_TRUE(SavePng(p, QString::fromStdString(name), 9, c.Interlaced));
        const std::vector<TPngChunk> chunks = PngChunks(ReadBytes(name));
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().Type, "IHDR");
        EXPECT_EQ(chunks.back().Type, "IEND");
        const std::vector<uint8_t> &ihdr = chunks.front().Data;
        // Positions in IHDR: width at 0, height at 4, bit depth at 8, colour type at 9,
        // interlacing at 12.
        EXPECT_EQ(BE32(ihdr, 0), 33u);
        EXPECT_EQ(BE32(ihdr, 4), 17u);
        EXPECT_EQ(ihdr[8], c.BitDepth);
        EXPECT_EQ(ihdr[9], c.ColourType);
        EXPECT_EQ(ihdr[12], c.Interlaced ? 1 : 0);
        std::string order;
        for (const TPngChunk &k : chunks) {
            if (k.Type == "pHYs") {
                EXPECT_EQ(BE32(k.Data, 0), 11811u);
                EXPECT_EQ(BE32(k.Data, 4), 11811u);
                EXPECT_EQ(k.Data[8], 1); // metre
            }
            if (k.Type == "PLTE") {
                EXPECT_EQ(k.Data.size(), 3u * size_t(p.Image.colorCount()));
            }
            if (k.Type == "sBIT") {
                // Records how many bits of each channel are real: the 8-bit samples were widened
                // from 5, 6 and 5.
                EXPECT_EQ(k.Data, (std::vector<uint8_t>{5, 6, 5}));
            }
            // Chunk types have four letters, so the last four characters are the previous type.
            // Repeats are joined, because image data may be split over several IDAT chunks and
            // their number is not part of the expected order.
            if (order.empty() || order.substr(order.size() - 4) != k.Type)
                order += k.Type;
        }
        EXPECT_EQ(order, c.Bits <= 8 ? "IHDRPLTEpHYsIDATIEND" : c.Bits == 16 ? "IHDRsBITpHYsIDATIEND" : "IHDRpHYsIDATIEND");
        const QImage back = ReadPngWithLibpng(name);
        ASSERT_FALSE(back.isNull());
        // The pictures have no transparency, so each pixel must come back opaque; the alpha bits
        // are set in the expected value for that reason.
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 33; ++x)
                ASSERT_EQ(back.pixel(x, y), p.Image.pixel(x, y) | 0xFF000000u) << x << "," << y;
    }
}

TEST_F(Writers, PngImageDataChunksAreAtMostOneMebibyte)
{
    TBitmapRes b;
    b.Image = QImage(1000, 500, QImage::Format_RGB888);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 1000; ++x)
            b.Image.setPixel(x, y, qRgb((x * 37 + y * 11) & 255, (x * y) & 255, (x ^ y) & 255));
    // Level 0 stores without compressing: 500 rows of 3000 bytes plus one filter byte each make
    // 1500500 bytes, more than one chunk of 1048576 can hold.
    ASSERT_TRUE(SavePng(b, QString::fromStdString(Path("big.png")), 0, false));
    int idat = 0;
    for (const TPngChunk &k : PngChunks(ReadBytes(Path("big.png"))))
        if (k.Type == "IDAT") {
            ++idat;
            EXPECT_LE(k.Data.size(), 1048576u);
        }
    EXPECT_GE(idat, 2); // 1.5 MB stored uncompressed
}

TEST_F(Writers, PngTransparencyInTrueAndPaletteColour)
{
    for (int bits : {24, 8, 16}) {
        SCOPED_TRACE(bits);
        TBitmapRes b = Picture(12, 6, bits == 16 ? 16 : 24);
        // The pattern has red at (1,1), so the key colour appears at this pixel only. At 16 bits
        // the pixel cannot hold it exactly: blue 111 keeps its five high bits and reads back as
        // 107. The writer therefore has to match TransparentColor at the reduced precision, or
        // nothing would become transparent.
        b.Image.setPixel(1, 1, qRgb(255, 192, 111));
        b.Transparent = true;
        b.TransparentColor = qRgb(255, 192, 111);
        if (bits == 8) {
            // Comes after the key pixel and the transparency fields are set, so that the reduction
            // sees them. Four colours fit easily into an 8-bit palette.
            ASSERT_TRUE(ReduceColors(b, 2));
        }
        ASSERT_TRUE(SavePng(b, QString::fromStdString(Path("t.png")), 7, false));
        bool trns = false;
        for (const TPngChunk &k : PngChunks(ReadBytes(Path("t.png"))))
            trns |= k.Type == "tRNS";
        EXPECT_TRUE(trns);
        const QImage back = ReadPngWithLibpng(Path("t.png"));
        // Only the key pixel may be transparent. (0,0) and (2,1) are white neighbours and guard
        // against a key that matches too much.
        EXPECT_EQ(qAlpha(back.pixel(1, 1)), 0);
        EXPECT_EQ(qAlpha(back.pixel(0, 0)), 255);
        EXPECT_EQ(qAlpha(back.pixel(2, 1)), 255);
    }
}

TEST_F(Writers, JpegQualityProgressiveGreyAndDensity)
{
    // Supplies size and resolution only; the loop below replaces the fine pattern, which JPEG
    // would blur too much to compare. The colour edge at x = 16 lies on a block boundary for
    // blocks of 8 as well as 16 pixels.
    TBitmapRes p = Picture(40, 24, 24, 300);
    // Blocks of one colour, which JPEG keeps well: red left, blue right.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x)
            p.Image.setPixel(x, y, x < 16 ? qRgb(220, 0, 0) : qRgb(0, 0, 220));
    struct TCase {
        bool Progressive, Grey;
    } cases[] = {{true, false}, {false, false}, {true, true}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.Progressive) + std::to_string(c.Grey));
        const std::string name = Path("p.jpg");
        ASSERT_TRUE(SaveJpeg(p, QString::fromStdString(name), 95, c.Progressive, c.Grey));
        const std::vector<uint8_t> bytes = ReadBytes(name);
        // Walk the markers up to the frame header: SOF2 for progressive, SOF0 for baseline.
        int sof = 0;
        // Starts at 2, behind the two bytes that open the file. A stream without either frame
        // header ends the loop with sof still 0, and the check below fails.
        for (size_t at = 2; at + 4 <= bytes.size() && bytes[at] == 0xFF;) {
            const uint8_t marker = bytes[at + 1];
            if (marker == 0xC0 || marker == 0xC2) {
                sof = marker;
                break;
            }
            // The length is stored high byte first and includes its own two bytes but not the
            // marker, hence the extra 2.
            at += 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
        }
        EXPECT_EQ(sof, c.Progressive ? 0xC2 : 0xC0);
        const TJpegInfo info = ReadJpegWithLibjpeg(name);
        ASSERT_TRUE(info.Ok);
        EXPECT_EQ(info.Width, 40);
        EXPECT_EQ(info.Height, 24);
        EXPECT_EQ(info.Components, c.Grey ? 1 : 3);
        EXPECT_EQ(info.Progressive, c.Progressive);
        // Unit 1 means dots per inch, so the density is the resolution itself, without the
        // conversion to metres that BMP and PNG need.
        EXPECT_EQ(info.DensityUnit, 1);
        EXPECT_EQ(info.XDensity, 300);
        EXPECT_EQ(info.YDensity, 300);
        // A grey file has lost red and blue, so colours are compared for the others only, at x = 4
        // and x = 30, well inside each area and with a tolerance of 12 because JPEG is lossy.
        if (!c.Grey) {
            for (int x : {4, 30}) {
                const QRgb q = info.Pixels.pixel(x, 12), o = p.Image.pixel(x, 12);
                EXPECT_NEAR(qRed(q), qRed(o), 12);
                EXPECT_NEAR(qBlue(q), qBlue(o), 12);
            }
        }
    }
    // Quality changes the size.
    ASSERT_TRUE(SaveJpeg(p, QString::fromStdString(Path("q10.jpg")), 10, false, false));
    // Differs from the call before in quality alone, so the size difference can come from nothing
    // else.
    ASSERT_TRUE(SaveJpeg(p, QString::fromStdString(Path("q100.jpg")), 100, false, false));
    EXPECT_LT(ReadBytes(Path("q10.jpg")).size(), ReadBytes(Path("q100.jpg")).size());
}

TEST_F(Writers, SaveImageExtensionAndFailures)
{
    const TBitmapRes p = Picture(10, 10, 24);
    TImageFormatOptions o;
    const QString base = QString::fromStdString(Path("test.bmp"));
    // The format decides the extension: asked for test.bmp as PNG, SaveImage writes test.png and
    // leaves the given name alone.
    ASSERT_TRUE(SaveImage(p, base, ifPng, o));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("test.png"))));
    EXPECT_FALSE(QFile::exists(base));
    EXPECT_EQ(ImageFileNameWithExtension("/a/b.c/test", ifJpg), "/a/b.c/test.jpg");
    // Only the last suffix is exchanged, and the dot in the folder name b.c above does not count
    // as one.
    EXPECT_EQ(ImageFileNameWithExtension("/a/test.tar.bmp", ifPng), "/a/test.tar.png");

    // A missing folder: false, nothing written.
    for (int format : {ifBmp, ifJpg, ifPng})
        EXPECT_FALSE(SaveImage(p, QString::fromStdString(Path("missing/x.bmp")), format, o));
    // An inconsistent bitmap is refused, and an existing file stays as it was.
    TBitmapRes bad = p;
    // The header now claims 8 bits while the image still holds 24-bit pixels. Such a bitmap must
    // be refused before the target is touched, which the byte comparison with the earlier file
    // confirms.
    bad.BitsPerPixel = 8;
    const std::vector<uint8_t> before = ReadBytes(Path("test.png"));
    EXPECT_FALSE(SaveImage(bad, QString::fromStdString(Path("test.png")), ifPng, o));
    EXPECT_EQ(ReadBytes(Path("test.png")), before);
    EXPECT_TRUE(BmpBytes(bad).isEmpty());
    // No temporary files are left behind.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("test.png.part~"))));
}

TEST_F(Writers, PngOptionsTransparencyWithoutReduction)
{
    TImageFormatOptions o;
    o.pngTransparency = true;
    // Format 4 keeps 24 bits, so transparency has to work without a palette. The key colour is not
    // set here: the pixel painted below uses the default of the options.
    o.pngPixelFormat = 4;
    TBitmapRes p = Picture(10, 10, 24);
    p.Image.setPixel(3, 3, qRgb(255, 192, 111));
    ASSERT_TRUE(SaveImage(p, QString::fromStdString(Path("o.png")), ifPng, o));
    const std::vector<TPngChunk> chunks = PngChunks(ReadBytes(Path("o.png")));
    EXPECT_EQ(chunks.front().Data[9], 2); // 24-bit RGB, no palette
    EXPECT_EQ(qAlpha(ReadPngWithLibpng(Path("o.png")).pixel(3, 3)), 0);
}

} // namespace

namespace {

TEST_F(Writers, ExtensionOfTheFormatReplacesTheNamesOwn)
{
    // Trailing dots are dropped and then the extension is added, so "foo.." becomes "foo.jpg" and
    // "foo.png." becomes "foo.png.png". Without a trailing dot the last suffix is replaced,
    // whatever its case.
    const struct {
        const char *Name;
        int Format;
        const char *Expected;
    } cases[] = {
        {"/a/foo.", ifPng, "/a/foo.png"},       {"/a/foo..", ifJpg, "/a/foo.jpg"},
        {"/a/foo.bmp", ifPng, "/a/foo.png"},    {"/a/foo", ifBmp, "/a/foo.bmp"},
        {"/a.b/foo", ifPng, "/a.b/foo.png"},    {"/a/foo.png.", ifPng, "/a/foo.png.png"},
        {"foo.", ifBmp, "foo.bmp"},             {"/a/foo.PNG", ifPng, "/a/foo.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ImageFileNameWithExtension(c.Name, c.Format), c.Expected) << c.Name;

    // Saved under the name the dialog enforced, not "foo..png".
    ASSERT_TRUE(SaveImage(Picture(8, 8, 24), QString::fromStdString(Path("foo.")), ifPng, TImageFormatOptions{}));
    EXPECT_TRUE(IsPng(Path("foo.png")));
}

TEST_F(Writers, ReplacingKeepsModeLinksAndNeverFollowsATemporaryName)
{
    // The mode of a new file depends on the process mask. Fixing it at 022 makes the expected mode
    // 0666 without the write bits of group and others, 0644; the old mask is put back at the end.
    const mode_t oldMask = ::umask(022);
    const TBitmapRes p = Picture(12, 8, 24);
    const TImageFormatOptions o;
    const auto save = [&](const std::string &Name) { return SaveImage(p, QString::fromStdString(Path(Name)), ifPng, o); };

    // A private picture stays private; a new one gets the usual mode.
    WriteText(Path("private.png"), "old");
    ::chmod(Path("private.png").c_str(), 0600);
    ASSERT_TRUE(save("private.png"));
    EXPECT_TRUE(IsPng(Path("private.png")));
    // A file that was simply created anew would have 0644 here, so the old mode has to be carried
    // over when the content is replaced.
    EXPECT_EQ(ModeOf(Path("private.png")) & 07777, 0600u);
    ASSERT_TRUE(save("new.png"));
    EXPECT_EQ(ModeOf(Path("new.png")) & 07777, 0644u);

    // A link is written through: the link stays, its file gets the picture. Also a link to a
    // file that does not exist yet, and a relative link.
    WriteText(Path("real.png"), "old");
    ASSERT_EQ(::symlink(Path("real.png").c_str(), Path("link.png").c_str()), 0);
    // A relative target counts from the link's folder, not from the current one. The save has to
    // create later.png beside the link.
    ASSERT_EQ(::symlink("later.png", Path("dangling.png").c_str()), 0);
    ASSERT_TRUE(save("link.png"));
    ASSERT_TRUE(save("dangling.png"));
    // ModeOf does not follow links, so this sees whether the link itself survived. Renaming a new
    // file over the name would have turned it into a plain file.
    EXPECT_TRUE(S_ISLNK(ModeOf(Path("link.png"))));
    EXPECT_TRUE(S_ISLNK(ModeOf(Path("dangling.png"))));
    EXPECT_TRUE(IsPng(Path("real.png")));
    EXPECT_TRUE(IsPng(Path("later.png")));

    // A second hard link sees the new picture too.
    WriteText(Path("one.png"), "old");
    // Both names share one file. Moving a new file over one.png would split them and leave "old"
    // under two.png, so the content has to be rewritten in place.
    ASSERT_EQ(::link(Path("one.png").c_str(), Path("two.png").c_str()), 0);
    ASSERT_TRUE(save("one.png"));
    EXPECT_TRUE(IsPng(Path("two.png")));

    // A planted link under the old temporary name is never followed.
    WriteText(Path("victim"), "keep");
    // The link stands where a temporary file with a fixed name would be opened. Writing through it
    // would destroy "keep" in the victim file.
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path("x.png.part~").c_str()), 0);
    ASSERT_TRUE(save("x.png"));
    EXPECT_EQ(ReadText(Path("victim")), "keep");
    EXPECT_TRUE(IsPng(Path("x.png")));
    EXPECT_FALSE(S_ISLNK(ModeOf(Path("x.png"))));

    // Nothing else is left in the folder.
    EXPECT_EQ(FolderEntries(Root), (std::set<std::string>{"private.png", "new.png", "real.png", "link.png",
                                                          "dangling.png", "later.png", "one.png", "two.png", "victim",
                                                          "x.png.part~", "x.png"}));
    ::umask(oldMask);
}

TEST_F(Writers, PermissionsAreThoseOfAnUnprivilegedUser)
{
    // Root may write anything: the checks run as "nobody" then.
    uid_t uid = ::getuid();
    // When not root, the ids stay those of the current user, so the chown below changes nothing
    // and the child has no rights to drop.
    gid_t gid = ::getgid();
    if (uid == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "running as root without a user \"nobody\" to drop to";
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    const std::string home = Path("user");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    // The other user needs search permission on Root to reach the folder inside it.
    ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), uid, gid), 0);
    const TBitmapRes p = Picture(12, 8, 24);
    // Giving up root cannot be undone, so it happens in a child process. gtest failures recorded
    // there would not reach the parent; each check has its own return code instead, and 100 means
    // the setup failed.
    const int failed = InChild([&]() -> int {
        // The group has to change first: once the user id is dropped, the process may no longer
        // change its group.
        if (::getuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0))
            return 100;
        const auto name = [&](const std::string &N) { return home + "/" + N; };
        const auto save = [&](const std::string &N, TSaveContext *C = nullptr) {
            return SaveImage(p, QString::fromStdString(name(N)), ifPng, TImageFormatOptions{}, C);
        };
        // Write-protected: refused, kept as it was.
        WriteText(name("ro.png"), "old");
        ::chmod(name("ro.png").c_str(), 0444);
        TSaveContext context;
        if (save("ro.png", &context))
            return 1;
        if (context.Failure != TSaveFailure::File)
            return 2;
        // The mode is checked with the content: a save that lifted the write protection and put
        // nothing new in would otherwise pass.
        if (ReadText(name("ro.png")) != "old" || (ModeOf(name("ro.png")) & 07777) != 0444)
            return 3;
        // A writable file in a folder that is not: written in place.
        ::mkdir(name("locked").c_str(), 0755);
        // The file has to be made before the folder loses its write permission. That permission
        // comes back at the end, because deleting entries needs it.
        WriteText(name("locked/w.png"), "old");
        ::chmod(name("locked/w.png").c_str(), 0640);
        ::chmod(name("locked").c_str(), 0555);
        // With no right to create files in the folder, a temporary file beside the target is
        // impossible, yet the file itself may be written. The save has to fall back to that and
        // keep the mode 0640.
        if (!save("locked/w.png"))
            return 4;
        if (!IsPng(name("locked/w.png")) || (ModeOf(name("locked/w.png")) & 07777) != 0640)
            return 5;
        // A new file cannot be made there.
        if (save("locked/new.png"))
            return 6;
        // The refused save must not leave an empty new.png or a temporary file, neither here nor
        // in the parent folder.
        if (FolderEntries(name("locked")) != std::set<std::string>{"w.png"})
            return 7;
        if (FolderEntries(home) != std::set<std::string>{"ro.png", "locked"})
            return 8;
        ::chmod(name("locked").c_str(), 0755);
        return 0;
    });
    EXPECT_EQ(failed, 0) << "check " << failed << " failed in the child";
}

TEST_F(Writers, ProgressRisesToTheEndAndCancelKeepsTheOldFile)
{
    const TBitmapRes p = Picture(64, 40, 24);
    // Wraps the writers in one signature so that the same checks run on each. Both PNG and both
    // JPEG variants are listed, as interlaced and progressive files must report progress properly
    // too.
    const struct {
        const char *Name;
        std::function<bool(const QString &, TSaveContext *)> Save;
    } writers[] = {
        {"bmp", [&](const QString &N, TSaveContext *C) { return SaveBmp(p, N, C); }},
        {"png", [&](const QString &N, TSaveContext *C) { return SavePng(p, N, 6, false, C); }},
        {"interlaced png", [&](const QString &N, TSaveContext *C) { return SavePng(p, N, 6, true, C); }},
        {"baseline jpg", [&](const QString &N, TSaveContext *C) { return SaveJpeg(p, N, 90, false, false, C); }},
        {"progressive jpg", [&](const QString &N, TSaveContext *C) { return SaveJpeg(p, N, 90, true, false, C); }},
    };
    const QString name = QString::fromStdString(Path("picture"));
    for (const auto &w : writers) {
        SCOPED_TRACE(w.Name);
        std::vector<std::pair<int64_t, int64_t>> reports;
        TSaveContext context;
        // The callback's result decides whether the save goes on: true continues, false cancels.
        context.Progress = [&](int64_t Done, int64_t Total) {
            reports.emplace_back(Done, Total);
            return true;
        };
        ASSERT_TRUE(w.Save(name, &context));
        EXPECT_EQ(context.Failure, TSaveFailure::None);
        ASSERT_GE(reports.size(), 2u);
        // Done may repeat but not fall, and Total must be the same in every report, or a progress
        // bar would jump back. The last report has to reach Total exactly.
        for (size_t i = 1; i < reports.size(); ++i) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
            EXPECT_EQ(reports[i].second, reports[0].second);
        }
        EXPECT_EQ(reports.back().first, reports.back().second);

        WriteText(Path("picture"), "old");
        int calls = 0;
        // Allows the first report and refuses the second, so the cancel arrives after the save has
        // begun. The earlier content must still be there and no temporary file beside it.
        context.Progress = [&](int64_t, int64_t) { return ++calls < 2; };
        EXPECT_FALSE(w.Save(name, &context));
        // The context was used for a successful save before, so Failure has to change from None to
        // Cancelled here.
        EXPECT_EQ(context.Failure, TSaveFailure::Cancelled);
        EXPECT_EQ(ReadText(Path("picture")), "old");
        EXPECT_EQ(FolderEntries(Root), std::set<std::string>{"picture"});
    }
    // The clipboard's bytes can be cancelled too.
    TSaveContext context;
    // Refuses the very first report. BmpBytes has no file to protect and signals the cancel by an
    // empty result together with Failure.
    context.Progress = [](int64_t, int64_t) { return false; };
    EXPECT_TRUE(BmpBytes(p, &context).isEmpty());
    EXPECT_EQ(context.Failure, TSaveFailure::Cancelled);
}

TEST_F(Writers, ProgressiveJpegNeedsMemoryForItsCoefficientsAndSaysSo)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer allocators abort on a failed allocation instead of failing it";
#else
    // 6000 x 6000: 108 MB of pixels; a progressive file needs as much again for its coefficients,
    // a baseline one only a few rows.
    const int failed = InChild([&]() -> int {
        TBitmapRes p;
        // Allocated before the limit is set, so the pixels count as already in use and only the
        // writer's own memory has to fit into the rest.
        p.Image = QImage(6000, 6000, QImage::Format_RGB888);
        if (p.Image.isNull())
            return 100;
        p.Image.fill(QColor(20, 120, 220));
        rlimit limit{};
        // Leaves 64 MiB beyond what is in use now: plenty for the few rows of a baseline file, too
        // little for the 108 MB or more that progressive coefficients take.
        limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + (64ull << 20);
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            return 101;
        const QString base = QString::fromStdString(Path("baseline.jpg")),
                      progressive = QString::fromStdString(Path("progressive.jpg"));
        TSaveContext context;
        // Runs first and under the same limit. Its success proves that the failure of the
        // progressive save comes from the coefficients and not from a limit that is too tight for
        // any save.
        if (!SaveJpeg(p, base, 90, false, false, &context))
            return 1;
        if (SaveJpeg(p, progressive, 90, true, false, &context))
            return 2;
        // The reason must be Memory, so that the user is not told of a file problem, and the
        // failed save must leave no file under the target name.
        if (context.Failure != TSaveFailure::Memory)
            return 3;
        if (QFile::exists(progressive))
            return 4;
        return 0;
    });
    EXPECT_EQ(failed, 0) << "check " << failed << " failed in the child";
#endif
}

} // namespace
