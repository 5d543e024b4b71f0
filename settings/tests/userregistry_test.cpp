// The settings store on disk: defaults, typed values, failures and what is (not) written.
#include "settings/userregistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
const std::string Section = "Orvane TR-Kelpfeat";
// Must match the path that OpenSection builds from Section, since the tests both write this header
// by hand and expect it in the output.
const std::string SectionHeader = "[HKEY_CURRENT_USER\\Software\\Orvane\\Orvane TR-Kelpfeat]";

// Gives each test a store of its own in a fresh temporary folder. This works because the store's
// path is worked out from XDG_CONFIG_HOME on every call, so setting the variable before the first
// access is enough.
class UserRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place with the name it picked, so the string has to be
        // writable and is used as the path afterwards.
        std::string pattern = (fs::temp_directory_path() / "kf-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Root = pattern;
        ::setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
        StoreFile = Root / "Orvane" / "registry.reg";
        // If the redirection did not take, this fatal failure keeps the test body from running
        // against the user's real settings.
        ASSERT_EQ(UserRegistryFileName(), StoreFile.string());
    }
    void TearDown() override
    {
        // Errors are dropped because many tests never create the folder. Owner access is restored
        // first, as remove_all could not empty a folder it may not enter.
        std::error_code ignored;
        fs::permissions(Root / "Orvane", fs::perms::owner_all, ignored);
        fs::remove_all(Root, ignored);
    }

    // Writes the bytes directly, with no lock and no rename. The temporary stream is closed at the
    // end of the statement, so the text is on file before the next read.
    void writeStore(const std::string &text)
    {
        fs::create_directories(StoreFile.parent_path());
        std::ofstream(StoreFile, std::ios::binary) << text;
    }
    // Returns the raw bytes, or an empty string if the file does not exist.
    std::string readStore() const
    {
        std::ifstream in(StoreFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A store with the section and the given value lines.
    void writeSection(const std::string &lines) { writeStore("REGEDIT4\n\n" + SectionHeader + "\n" + lines); }

    fs::path Root;
    fs::path StoreFile;
};

TEST_F(UserRegistryTest, EmptyStoreGivesDefaultsAndReadingCreatesNothing)
{
    EXPECT_EQ(ReadUserString(Section, "LastFile", "<none>"), "<none>");
    EXPECT_EQ(ReadUserInteger(Section, "WindowSamples", 256), 256);
    EXPECT_FALSE(ReadUserBool(Section, "UseCutOffLimits", false));
    EXPECT_EQ(ReadUserFloat(Section, "CutOffLimitmV", 0.0f), 0.0f);
    TUserRegistry registry("General Settings");
    // With canCreate false, a missing section makes the call return false and must leave not even
    // the folder behind, which the next line checks.
    EXPECT_FALSE(registry.OpenSubKey("Bitmap Export", TUserRegistry::ReadAccess, false));
    EXPECT_FALSE(fs::exists(Root / "Orvane"));

    // The same with a store that exists but lacks the section: it is not touched.
    writeStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\Other]\n");
    const std::string before = readStore();
    EXPECT_EQ(ReadUserInteger(Section, "WindowSamples", 256), 256);
    EXPECT_EQ(readStore(), before);
}

TEST_F(UserRegistryTest, FirstSaveCreatesTheKeysAndStoresTypedValues)
{
    // The first write creates the section and the two keys above it in one save. The later ones
    // find the section and only append their line.
    EXPECT_TRUE(WriteUserString(Section, "LastFile", "/data/test.tra"));
    EXPECT_TRUE(WriteUserInteger(Section, "TriggerOffset", -5));
    EXPECT_TRUE(WriteUserBool(Section, "UseCutOffLimits", true));
    EXPECT_TRUE(WriteUserFloat(Section, "CutOffLimitmV", 0.0125f));
    // 0.0125f widened to a double is 0x3F899999A0000000 (not the double nearest to 0.0125).
    EXPECT_EQ(readStore(), "REGEDIT4\n\n"
                           "[HKEY_CURRENT_USER\\Software]\n\n"
                           "[HKEY_CURRENT_USER\\Software\\Orvane]\n\n" +
                               SectionHeader + "\n"
                               "\"LastFile\"=\"/data/test.tra\"\n"
                               "\"TriggerOffset\"=dword:fffffffb\n"
                               "\"UseCutOffLimits\"=dword:00000001\n"
                               "\"CutOffLimitmV\"=hex:00,00,00,a0,99,99,89,3f\n");
    EXPECT_EQ(ReadUserString(Section, "LastFile", "<none>"), "/data/test.tra");
    EXPECT_EQ(ReadUserInteger(Section, "TriggerOffset", 0), -5);
    EXPECT_TRUE(ReadUserBool(Section, "UseCutOffLimits", false));
    // Exact comparison is right here: every float has an exact double, so widening and narrowing
    // give back the same value.
    EXPECT_EQ(ReadUserFloat(Section, "CutOffLimitmV", 0.0f), 0.0125f);

    // Saving again changes values in place.
    EXPECT_TRUE(WriteUserInteger(Section, "TriggerOffset", 7));
    EXPECT_EQ(ReadUserInteger(Section, "TriggerOffset", 0), 7);
    const std::string text = readStore();
    EXPECT_EQ(text.find("fffffffb"), std::string::npos);
    // The changed value still stands before the one written after it, so it was replaced where it
    // was and not appended.
    EXPECT_LT(text.find("TriggerOffset"), text.find("UseCutOffLimits"));
    struct stat info {};
    ASSERT_EQ(::stat(StoreFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // per-user settings stay private
}

TEST_F(UserRegistryTest, StoredValuesAreReadAsTheirTypesSay)
{
    // The last two are doubles with the low byte first: 0x7FF0000000000000 is infinity, and
    // 0x47F0000000000000 has exponent 1151 - 1023 = 128, just past the float range.
    writeSection("\"Bool2\"=dword:00000002\n"
                 "\"Bool0\"=dword:00000000\n"
                 "\"Expand\"=hex(2):25,48,4f,4d,45,25,2f,78,00\n"
                 "\"Umlaut\"=\"/data/\xC3\xA4.tra\"\n"
                 "\"Damaged\"=\"/data/\xFF.tra\"\n"
                 "\"Huge\"=hex:00,00,00,00,00,00,f0,7f\n"
                 "\"Big\"=hex:00,00,00,00,00,00,f0,47\n");
    // Any nonzero number counts as true, not just 1.
    EXPECT_TRUE(ReadUserBool(Section, "Bool2", false));
    EXPECT_FALSE(ReadUserBool(Section, "Bool0", true));
    EXPECT_EQ(ReadUserString(Section, "Expand", ""), "%HOME%/x"); // not expanded
    EXPECT_EQ(ReadUserString(Section, "Umlaut", ""), "/data/\xC3\xA4.tra");
    // The stray FF byte is replaced when the value is read; reading leaves the file itself as it
    // is.
    EXPECT_EQ(ReadUserString(Section, "Damaged", ""), "/data/\xEF\xBF\xBD.tra");
    EXPECT_EQ(ReadUserFloat(Section, "Huge", 0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ReadUserFloat(Section, "Big", 0.0f), std::numeric_limits<float>::infinity()); // 2^128
}

TEST_F(UserRegistryTest, WrongTypesFailAsTheRoutinesPromise)
{
    writeSection("\"Text\"=\"12\"\n"
                 "\"Word\"=dword:0000000c\n"
                 "\"Short\"=hex:00,00,00,00\n"
                 "\"Long\"=hex:00,00,00,00,00,00,00,00,00\n"
                 "\"Multi\"=hex(7):61,00,00\n");
    // Integers fall back to the default.
    EXPECT_EQ(ReadUserInteger(Section, "Text", 3), 3);
    EXPECT_EQ(ReadUserInteger(Section, "Short", 3), 3);
    // Booleans, floats and texts raise the registry error.
    struct TCase {
        std::function<void()> read;
        std::string message;
    };
    // For floats the message depends on the size: four bytes are too few for a double and count as
    // a wrong type, while nine bytes are too many and count as failed data.
    const TCase cases[] = {
        {[] { ReadUserBool(Section, "Text", false); }, "Invalid data type for 'Text'"},
        {[] { ReadUserFloat(Section, "Word", 0); }, "Invalid data type for 'Word'"},
        {[] { ReadUserFloat(Section, "Short", 0); }, "Invalid data type for 'Short'"},
        {[] { ReadUserFloat(Section, "Long", 0); }, "Failed to get data for 'Long'"},
        {[] { ReadUserString(Section, "Word", ""); }, "Invalid data type for 'Word'"},
        {[] { ReadUserString(Section, "Multi", ""); }, "Invalid data type for 'Multi'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.read();
            ADD_FAILURE() << "no error raised";
        } catch (const ERegistryException &e) {
            // The exact text is compared, so the wording of these messages is part of the
            // contract.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST_F(UserRegistryTest, SubKeyOfASharedSectionThroughTheAccessor)
{
    {
        TUserRegistry registry("General Settings");
        EXPECT_EQ(registry.CompanyKey(), "Orvane");
        EXPECT_EQ(registry.SectionKey(), "General Settings");
        // Neither the section nor the subkey exists yet, and canCreate covers both.
        ASSERT_TRUE(registry.OpenSubKey("Bitmap Export", TUserRegistry::WriteAccess, true));
        EXPECT_EQ(registry.CurrentPath(), "Software\\Orvane\\General Settings\\Bitmap Export");
        registry.WriteInteger("Width", 640);
        registry.WriteFloat("Resolution", 300.5);
        // The line break cannot stand in a quoted value line, so this also checks that such a text
        // survives the way to disk and back.
        registry.WriteString("Name", "line1\nline2");
    }
    // A second accessor sees the values because each write has saved the file before it returns;
    // nothing waits for the first accessor to be closed or destroyed.
    TUserRegistry reader("General Settings");
    ASSERT_TRUE(reader.OpenSubKey("Bitmap Export", TUserRegistry::ReadAccess, false));
    EXPECT_EQ(reader.ReadIntegerDef("Width", 0), 640);
    EXPECT_EQ(reader.ReadFloatDef("Resolution", 0), 300.5);
    EXPECT_TRUE(reader.ReadBoolDef("Absent", true));
    EXPECT_EQ(reader.ReadString("Name"), "line1\nline2");
    EXPECT_TRUE(reader.ValueExists("width"));
    // An accessor opened for reading does not write.
    EXPECT_THROW(reader.WriteInteger("Width", 1), ERegistryException);
    EXPECT_EQ(reader.ReadIntegerDef("Width", 0), 640);
}

TEST_F(UserRegistryTest, UnwritableStoreFailsWithoutDamage)
{
    // A file where the store's folder should be: the section cannot be created.
    std::ofstream(Root / "Orvane") << "not a folder";
    // Creation fails before there is an open section, so the result is false and no error is
    // raised. The folder step accepts the existing name; opening the lock file below a plain file
    // is what fails.
    EXPECT_FALSE(WriteUserInteger(Section, "TriggerOffset", 1));
    EXPECT_EQ(ReadUserInteger(Section, "TriggerOffset", 9), 9);
    fs::remove(Root / "Orvane");

    // The section exists but the store cannot be replaced (its lock cannot be taken): the value
    // cannot be set, the old store stays as it was.
    writeSection("\"TriggerOffset\"=dword:00000002\n");
    // A folder under the lock's name cannot be opened for writing. Opening the section still
    // succeeds, since reading takes no lock, so the failure comes up in the write itself and is
    // raised instead of returned.
    fs::create_directory(Root / "Orvane" / "registry.reg.lock");
    const std::string before = readStore();
    try {
        WriteUserInteger(Section, "TriggerOffset", 1);
        ADD_FAILURE() << "no error raised";
    } catch (const ERegistryException &e) {
        EXPECT_STREQ(e.what(), "Failed to set data for 'TriggerOffset'");
    }
    EXPECT_EQ(readStore(), before);
    // Reading needs no lock, so the old value stays available while saving is impossible.
    EXPECT_EQ(ReadUserInteger(Section, "TriggerOffset", 9), 2);
}

TEST_F(UserRegistryTest, ForeignFilesInPlaceOfTheStoreGiveDefaults)
{
    fs::create_directories(StoreFile.parent_path());
    // A FIFO must not block the program; a directory or an oversized file is not a store.
    ASSERT_EQ(::mkfifo(StoreFile.c_str(), 0600), 0);
    // The FIFO has no writer, so a plain blocking open would wait here forever. Once opened, it is
    // refused for not being a regular file, for reading and for saving alike.
    EXPECT_EQ(ReadUserInteger(Section, "WindowSamples", 256), 256);
    EXPECT_FALSE(WriteUserInteger(Section, "WindowSamples", 1));
    fs::remove(StoreFile);

    {
        std::ofstream out(StoreFile, std::ios::binary);
        // The start of the file is a well-formed store with the value 16. Getting 256 back shows
        // that it was refused for its size and not for its content.
        out << "REGEDIT4\n\n" << SectionHeader << "\n\"WindowSamples\"=dword:00000010\n";
        // Seeking past the end leaves a hole, so the file counts as 65 MiB plus one byte, above
        // the 64 MiB limit, with hardly any data written.
        out.seekp(65 * 1024 * 1024);
        out << ';';
    }
    EXPECT_EQ(ReadUserInteger(Section, "WindowSamples", 256), 256);
    EXPECT_FALSE(WriteUserInteger(Section, "WindowSamples", 1)); // never overwritten
    EXPECT_EQ(fs::file_size(StoreFile), 65u * 1024 * 1024 + 1);
}

TEST_F(UserRegistryTest, ConcurrentProcessesLoseNoValue)
{
    // Four processes with 15 saves each make 60 values. Every name is unique and its value is c *
    // 100 + i, so process 2 writes 203 under P2V3 and a mixed-up value would show.
    constexpr int Children = 4;
    constexpr int ValuesEach = 15;
    std::vector<pid_t> pids;
    for (int c = 0; c < Children; ++c) {
        // All children start without a store, so they also race to create the folder and the
        // section.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status and leaves by _exit, so it runs neither the
        // fixture's TearDown, which would delete the shared folder, nor the test framework's own
        // shutdown.
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < ValuesEach; ++i) {
                const std::string name = "P" + std::to_string(c) + "V" + std::to_string(i);
                // The call stands before "&& ok" so that an earlier failure does not skip the
                // remaining saves.
                ok = WriteUserInteger(Section, name, c * 100 + i) && ok;
                // Every read in between sees a complete store.
                ok = ReadUserInteger(Section, name, -1) == c * 100 + i && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Only after all children have ended is the final store checked; a save based on an outdated
    // copy would have dropped another process's values.
    for (int c = 0; c < Children; ++c)
        for (int i = 0; i < ValuesEach; ++i)
            EXPECT_EQ(ReadUserInteger(Section, "P" + std::to_string(c) + "V" + std::to_string(i), -1), c * 100 + i);
    // No temporary files are left behind.
    int files = 0;
    // Counts names that begin with "registry.reg." and do not end in ".lock". The store itself
    // lacks the trailing dot and is not counted.
    for (const auto &entry : fs::directory_iterator(StoreFile.parent_path()))
        files += entry.path().filename().string().rfind("registry.reg.", 0) == 0 && entry.path().extension() != ".lock";
    EXPECT_EQ(files, 0);
}
TEST_F(UserRegistryTest, WriterKilledWhileSavingLeavesACompleteStore)
{
    // One kill comes right after the first save and one after 25. Both rounds use the same store,
    // so the names carry the count to keep their values apart.
    for (int signalAfter : {1, 25}) {
        SCOPED_TRACE(signalAfter);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The loop has no end: the child keeps saving until it is killed, so the signal can
            // hit any stage of a save.
            for (int i = 0;; ++i) {
                WriteUserInteger(Section, "K" + std::to_string(signalAfter) + "V" + std::to_string(i), i);
                // One byte tells the parent that this many saves have returned; the child then
                // goes straight on saving.
                if (i + 1 == signalAfter)
                    (void)!::write(ready[1], "x", 1);
            }
        }
        ::close(ready[1]);
        char byte;
        // Blocks until that byte arrives. The parent has closed its own write end, so a child that
        // died early would end the read with 0 instead of leaving it waiting.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::kill(child, SIGKILL);
        ::close(ready[0]);
        int status = 0;
        // Waiting for the child to be gone ensures that it can no longer change the store while
        // the values are counted.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // Whatever moment the kill hit, the store holds an unbroken run of values from the first.
        int present = 0;
        // Counts up from 0 until a value is missing. The default -1 never equals the counter, so a
        // missing value always ends the loop.
        while (ReadUserInteger(Section, "K" + std::to_string(signalAfter) + "V" + std::to_string(present), -1) == present)
            ++present;
        // Every save reported before the kill must be there; more may have finished since.
        EXPECT_GE(present, signalAfter);
        // Looks one past the first missing value: if V0 to V2 are present and V3 is not, V4 must
        // be missing too, or a save was lost in between.
        EXPECT_EQ(ReadUserInteger(Section, "K" + std::to_string(signalAfter) + "V" + std::to_string(present + 1), -1), -1);
    }
    // The next save clears away a temporary file the killed writer may have left.
    EXPECT_TRUE(WriteUserBool(Section, "After", true));
    // Beside the store only the lock file may remain, since saving never removes that.
    for (const auto &entry : fs::directory_iterator(StoreFile.parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "registry.reg" || name == "registry.reg.lock") << name;
    }
}
} // namespace
