// The REGEDIT4 text form: which lines are values of which type, and which are kept as text.
#include "settings/regstore.h"

#include <gtest/gtest.h>

namespace {
// Written without the root, as lookups expect, and naming the same key as the header that
// storeWith writes.
const std::string Key = "Software\\Orvane\\Sec";

// Wraps one value line in the smallest store that holds it. The result is both the input to Parse
// and the expected output of Serialize, so it must use the exact layout that Serialize produces:
// "\n" line ends and one blank line after the signature.
std::string storeWith(const std::string &valueLine)
{
    return "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\n" + valueLine + "\n";
}

// Only the member that belongs to type is compared: dword for DWord, text for both string types,
// bytes for the rest. When parsed is false, the members after it are ignored.
struct TParseCase {
    const char *line;
    bool parsed;
    TRegType type;
    uint32_t dword;
    const char *text;
    std::vector<uint8_t> bytes;
};

TEST(RegStoreTest, ValueLinesParseByType)
{
    // The number forms are bounded on both sides: "2a" is short but gives 42, while no digits,
    // nine digits or an "0x" prefix are refused. Typed hex is decoded by its number: hex(4) bytes
    // 2a,00,00,00 are read low byte first and give 42, and hex(1) bytes 61,00,62 end at the NUL
    // and give "a". hex(7) keeps its bytes, the trailing zeros included.
    const TParseCase cases[] = {
        {R"("v"=dword:0000002a)", true, TRegType::DWord, 42, "", {}},
        {R"("v"=DWORD:FFFFFFFF)", true, TRegType::DWord, 0xFFFFFFFFu, "", {}},
        {R"("v"=dword:2a)", true, TRegType::DWord, 42, "", {}},
        {R"("v"=dword:)", false, {}, 0, "", {}},
        {R"("v"=dword:123456789)", false, {}, 0, "", {}},
        {R"("v"=dword:0x2a)", false, {}, 0, "", {}},
        {R"("v"="text")", true, TRegType::String, 0, "text", {}},
        {R"("v" = "spaced" )", true, TRegType::String, 0, "spaced", {}},
        {R"("v"="C:\\dir\\ and \"q\"")", true, TRegType::String, 0, R"(C:\dir\ and "q")", {}},
        {R"("v"="unterminated)", false, {}, 0, "", {}},
        {R"("v"="text" junk)", false, {}, 0, "", {}},
        {R"("v"=hex:)", true, TRegType::Binary, 0, "", {}},
        {R"("v"=hex:01,ff, 2)", true, TRegType::Binary, 0, "", {0x01, 0xff, 0x02}},
        {R"("v"=hex:123)", false, {}, 0, "", {}},
        {R"("v"=hex:01,,02)", false, {}, 0, "", {}},
        {R"("v"=hex:zz)", false, {}, 0, "", {}},
        {R"("v"=hex(2):25,48,25,00)", true, TRegType::ExpandString, 0, "%H%", {}},
        {R"("v"=hex(1):61,00,62)", true, TRegType::String, 0, "a", {}},
        {R"("v"=hex(4):2a,00,00,00)", true, TRegType::DWord, 42, "", {}},
        {R"("v"=hex(7):61,00,00)", true, TRegType::Other, 0, "", {0x61, 0, 0}},
        {R"("v"=hex(:00)", false, {}, 0, "", {}},
        {R"("v"=-)", false, {}, 0, "", {}},
        {R"("v")", false, {}, 0, "", {}},
        {R"(v=dword:1)", false, {}, 0, "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        TRegStore store = TRegStore::Parse(storeWith(c.line));
        auto value = store.FindValue(Key, "v");
        // A line that does not parse must be invisible to lookup. The ASSERT also ends the test on
        // a mismatch, so the dereferences below never meet an empty optional.
        ASSERT_EQ(value.has_value(), c.parsed);
        if (!c.parsed)
            continue;
        EXPECT_EQ(value->Type, c.type);
        if (c.type == TRegType::DWord) {
            EXPECT_EQ(value->DWord, c.dword);
        } else if (c.type == TRegType::String || c.type == TRegType::ExpandString) {
            EXPECT_EQ(value->Text, c.text);
        } else {
            EXPECT_EQ(value->Bytes, c.bytes);
        }
        // Untouched lines come back byte for byte.
        EXPECT_EQ(store.Serialize(), storeWith(c.line));
    }
}

TEST(RegStoreTest, LookupIsCaseInsensitiveAndTheLastCopyWins)
{
    // Two blocks spell the same path in different case and so act as one key, with the later block
    // winning. The input has CRLF line ends, while the expected output further down has plain
    // "\n".
    TRegStore store = TRegStore::Parse("REGEDIT4\r\n\r\n"
                                       "[hkey_current_user\\SOFTWARE\\orvane\\SEC]\r\n"
                                       "\"Value\"=dword:00000001\r\n"
                                       "@=\"default\"\r\n"
                                       "[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\r\n"
                                       "\"VALUE\"=dword:00000002\r\n");
    ASSERT_TRUE(store.FindValue(Key, "value"));
    EXPECT_EQ(store.FindValue(Key, "value")->DWord, 2u);
    // The empty name finds the "@" line, which stands in the first block only, so lookup has to go
    // through both blocks.
    ASSERT_TRUE(store.FindValue(Key, ""));
    EXPECT_EQ(store.FindValue(Key, "")->Text, "default");
    EXPECT_TRUE(store.KeyExists("software\\orvane"));
    // "Orv" is a prefix of the text "Orvane" but not a whole path component, so a plain string
    // prefix test would fail here.
    EXPECT_FALSE(store.KeyExists("Software\\Orv"));

    // Setting replaces the copy in effect and drops the shadowed one.
    TRegValue three;
    three.Type = TRegType::DWord;
    three.DWord = 3;
    store.SetValue(Key, "Value", three);
    // The new line takes the place of the copy in the second block and is spelled "Value", as
    // passed to SetValue, not "VALUE" as it was read. The first block loses its copy but keeps its
    // header and its default value.
    EXPECT_EQ(store.Serialize(), "REGEDIT4\n\n"
                                 "[hkey_current_user\\SOFTWARE\\orvane\\SEC]\n"
                                 "@=\"default\"\n"
                                 "[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\n"
                                 "\"Value\"=dword:00000003\n");
}

TEST(RegStoreTest, ContinuedHexLinesAreJoinedAndKept)
{
    // The hex value breaks off with a backslash at the line end and goes on after two spaces.
    // "After" shows that parsing resumes at the right line once the continuation has been joined.
    const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\n"
                             "\"Bin\"=hex:01,02,\\\n  03,04\n"
                             "\"After\"=dword:00000007\n";
    TRegStore store = TRegStore::Parse(text);
    ASSERT_TRUE(store.FindValue(Key, "Bin"));
    EXPECT_EQ(store.FindValue(Key, "Bin")->Bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    ASSERT_TRUE(store.FindValue(Key, "After"));
    EXPECT_EQ(store.FindValue(Key, "After")->DWord, 7u);
    EXPECT_EQ(store.Serialize(), text);
}

TEST(RegStoreTest, ForeignAndDamagedLinesSurviveAChange)
{
    // Mixes what Parse cannot use with what it can: a comment, a foreign root, a bad number and
    // raw control and non-UTF-8 bytes. None of it may be lost or altered when another value is
    // added.
    const std::string text = "REGEDIT4\n"
                             "; a comment\n"
                             "\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Sec]\n"
                             "\"Machine\"=dword:00000001\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\n"
                             "\"Broken\"=dword:zz\n"
                             "garbage \x01\xff line\n"
                             "\"Kept\"=\"x\"\n"
                             "\n";
    TRegStore store = TRegStore::Parse(text);
    EXPECT_FALSE(store.FindValue(Key, "Machine")); // another root is not ours to read
    TRegValue v;
    v.Type = TRegType::String;
    v.Text = "new";
    store.SetValue(Key, "Added", v);
    // The added line follows the last value of its block and goes before the blank line that ends
    // it, so blocks stay separated.
    EXPECT_EQ(store.Serialize(), "REGEDIT4\n"
                                 "; a comment\n"
                                 "\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Sec]\n"
                                 "\"Machine\"=dword:00000001\n"
                                 "\n"
                                 "[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\n"
                                 "\"Broken\"=dword:zz\n"
                                 "garbage \x01\xff line\n"
                                 "\"Kept\"=\"x\"\n"
                                 "\"Added\"=\"new\"\n"
                                 "\n");
}

TEST(RegStoreTest, AKeyKnownOnlyThroughItsSubkeyGetsABlockForItsValues)
{
    // Only the deepest key has a block, yet every key above it exists through it. CreateKey
    // therefore finds nothing to add and returns false.
    TRegStore store = TRegStore::Parse("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Sec\\Sub]\n");
    EXPECT_TRUE(store.KeyExists(Key));
    EXPECT_FALSE(store.CreateKey("Software\\Orvane\\Sec\\Sub"));
    TRegValue v;
    v.Type = TRegType::DWord;
    v.DWord = 1;
    store.SetValue(Key, "v", v);
    // SetValue appends a block for the key itself after a blank line. No blocks appear for
    // Software or Software\Orvane, as these already exist through their subkeys.
    EXPECT_EQ(store.Serialize(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Sec\\Sub]\n\n"
                                 "[HKEY_CURRENT_USER\\Software\\Orvane\\Sec]\n\"v\"=dword:00000001\n");
}

TEST(RegStoreTest, TextsThatWouldBreakTheLineFormatGoInHex)
{
    TRegStore store;
    TRegValue v;
    v.Type = TRegType::String;
    // Written plainly between quotes, this text would close the string, open a new key block and
    // add a value to it. Reading the output back must give one value with the same text and no
    // such key.
    v.Text = "a\"\n[HKEY_CURRENT_USER\\Software\\Orvane\\Evil]\n\"x\"=dword:1";
    store.SetValue(Key, "Name", v);
    TRegStore reread = TRegStore::Parse(store.Serialize());
    ASSERT_TRUE(reread.FindValue(Key, "Name"));
    EXPECT_EQ(reread.FindValue(Key, "Name")->Text, v.Text);
    EXPECT_FALSE(reread.KeyExists("Software\\Orvane\\Evil"));
}

TEST(RegStoreTest, KeyPathsAndNamesAreChecked)
{
    EXPECT_TRUE(TRegStore::ValidKeyPath("Software\\Orvane\\General Settings\\Bitmap Export"));
    // An empty path, an empty component in the middle, a trailing backslash and a line break are
    // each refused, while spaces inside a component are allowed.
    EXPECT_FALSE(TRegStore::ValidKeyPath(""));
    EXPECT_FALSE(TRegStore::ValidKeyPath("Software\\\\Orvane"));
    EXPECT_FALSE(TRegStore::ValidKeyPath("Software\\Orvane\\"));
    EXPECT_FALSE(TRegStore::ValidKeyPath("Software\\Or\nvane"));
    // The empty name is valid because it stands for the default value "@".
    EXPECT_TRUE(TRegStore::ValidValueName(""));
    EXPECT_FALSE(TRegStore::ValidValueName("a\nb"));
    EXPECT_FALSE(TRegStore::ValidValueName("\xff"));
}

TEST(RegStoreTest, InvalidUtf8BecomesReplacementCharacters)
{
    // U+FFFD in UTF-8. The number of replacements matters as well: C0 and AF each give one, while
    // the three bytes of the surrogate and the four bytes above 10FFFFh each shrink to a single
    // one.
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(SanitizeUtf8("a\xC3\xA4z"), "a\xC3\xA4z");                 // valid two bytes
    EXPECT_EQ(SanitizeUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");     // valid four bytes
    EXPECT_EQ(SanitizeUtf8("a\xFFz"), "a" + fffd + "z");                 // never a lead byte
    EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), fffd + fffd);                    // overlong form
    EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), fffd);                       // surrogate
    EXPECT_EQ(SanitizeUtf8("\xE2\x82"), fffd);                           // cut short at the end
    EXPECT_EQ(SanitizeUtf8("\xF4\x90\x80\x80"), fffd);                   // above 10FFFFh
}
} // namespace
