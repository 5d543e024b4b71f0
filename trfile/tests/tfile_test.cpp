/*
 * Checks the file class by its numeric error codes and texts, its position and its sharing between
 * several openers. Most tests work on real files in a temporary folder; one uses a memory source
 * whose length can be capped. An operation reports failure by returning false and leaves the
 * reason in ErrorCode, which a later successful Seek resets to 0 but Close does not touch. Open or
 * Rewrite must succeed before reads, writes, seeks and truncation work.
 */
#include "trfile/tfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "trfile/tests/fixtures.h"

namespace {

TEST(TFile, OpenWithoutNameFailsWithCodeTwo)
{
    for (const char *name : {"", "<none>"}) {
        TFile file(name);
        EXPECT_FALSE(file.Open(fmReadShareAll)) << name;
        EXPECT_EQ(file.ErrorCode(), 2) << name;
        EXPECT_EQ(file.ErrorText(), "Open without file name specified.");
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(TFile, OpenFailuresTellMissingFromUnopenable)
{
    TTempDir dir;
    // Missing file and directory: not found. A socket exists but cannot be opened: access error.
    TFile missing(dir.File("missing.tra"));
    EXPECT_FALSE(missing.Open(fmReadShareAll));
    EXPECT_EQ(missing.ErrorCode(), 4);
    EXPECT_EQ(missing.ErrorText(), "File " + dir.File("missing.tra") + " : File not found!");

    TFile directory(dir.Path().string());
    EXPECT_FALSE(directory.Open(fmReadShareAll));
    EXPECT_EQ(directory.ErrorCode(), 4);

    const std::string socketPath = dir.File("sock");
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket's entry in the folder; nobody needs to listen on it.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    TFile socketFile(socketPath);
    EXPECT_FALSE(socketFile.Open(fmReadShareAll));
    EXPECT_EQ(socketFile.ErrorCode(), 16);
    EXPECT_FALSE(socketFile.IsOpen());
    ::close(s);

    // A FIFO without a writer: refused at once instead of waiting.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // An open for reading that blocked here would hang the test rather than fail it.
    TFile fifo(dir.File("fifo"));
    EXPECT_FALSE(fifo.Open(fmReadShareAll));
    EXPECT_EQ(fifo.ErrorCode(), 16);
}

TEST(TFile, InvalidModesAreRefused)
{
    TTempDir dir;
    WriteWholeFile(dir.File("a"), {1, 2, 3});
    // The file exists, so code 11 can only come from the mode, not from a failed lookup.
    for (int mode : {3, 0x53, 0x43, 0x100}) {
        TFile file(dir.File("a"));
        EXPECT_FALSE(file.Open(mode)) << mode;
        EXPECT_EQ(file.ErrorCode(), 11) << mode;
    }
}

TEST(TFile, OperationsOnClosedFileFailWithCodeOne)
{
    TFile file("/nonexistent/x");
    char buffer[4] = {};
    EXPECT_FALSE(file.Seek(0, 0));
    EXPECT_EQ(file.ErrorCode(), 1);
    // This path cannot be opened, so the file stays closed and the code moves away from 1.
    // Otherwise the 1 left by the previous operation would satisfy the next check by itself.
    file.Open(fmReadShareAll); // sets another code first
    EXPECT_FALSE(file.Read(buffer, 4));
    EXPECT_EQ(file.ErrorCode(), 1);
    file.Open(fmReadShareAll);
    EXPECT_FALSE(file.Write(buffer, 4));
    EXPECT_EQ(file.ErrorCode(), 1);
    file.Open(fmReadShareAll);
    EXPECT_FALSE(file.Truncate());
    EXPECT_EQ(file.ErrorCode(), 1);
    EXPECT_EQ(file.ErrorText(), "Fatal: File /nonexistent/x : Tried to access file without open!");
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(file.ErrorCode(), 1); // Close leaves the code alone
}

TEST(TFile, ShortReadKeepsTheBytesThatWereThere)
{
    TTempDir dir;
    WriteWholeFile(dir.File("a"), {10, 20, 30});
    TFile file(dir.File("a"));
    ASSERT_TRUE(file.Open(fmReadShareAll));
    uint8_t buffer[8] = {};
    ASSERT_TRUE(file.Seek(0, 1));
    // Two bytes remain after position 1: both are delivered, yet asking for 8 still counts as a
    // failure.
    EXPECT_FALSE(file.Read(buffer, 8));
    EXPECT_EQ(file.ErrorCode(), 19);
    EXPECT_EQ(file.ErrorText(), "Read error on file " + dir.File("a"));
    EXPECT_EQ(buffer[0], 20);
    EXPECT_EQ(buffer[1], 30);
    EXPECT_TRUE(file.Seek(0, 0));
    EXPECT_EQ(file.ErrorCode(), 0);
    // A position before the start is refused with the seek code, on a file that is open and was
    // just sought successfully.
    EXPECT_FALSE(file.Seek(0, -1));
    EXPECT_EQ(file.ErrorCode(), 20);
}

TEST(TFile, ShortWriteFailsWithCodeTwentyOne)
{
    auto source = std::make_shared<TMemoryFileIO>();
    // With room for 6 bytes the first write of 4 fits; the second stores 2 of its 4 and fails, and
    // those 2 stay in the source.
    source->SetMaxLength(6);
    TFile file("mem", source);
    ASSERT_TRUE(file.Open(fmReadWriteShareAll));
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(file.Write(bytes, 4));
    EXPECT_FALSE(file.Write(bytes, 4));
    EXPECT_EQ(file.ErrorCode(), 21);
    EXPECT_EQ(source->Bytes().size(), 6u);
}

TEST(TFile, WriteReadTruncateAndResetOnRealFile)
{
    TTempDir dir;
    TFile file(dir.File("w"));
    ASSERT_TRUE(file.Rewrite());
    const char text[] = "abcdefgh";
    ASSERT_TRUE(file.Write(text, 8));
    ASSERT_TRUE(file.Seek(0, 5));
    // Truncate cuts at the current position, so the Seek to 5 decides the new length.
    EXPECT_TRUE(file.Truncate());
    EXPECT_EQ(std::filesystem::file_size(dir.File("w")), 5u);
    // On an open file Reset goes back to the start and keeps the contents.
    EXPECT_TRUE(file.Reset());
    EXPECT_EQ(file.Position(), 0);
    char back[5] = {};
    ASSERT_TRUE(file.Read(back, 5));
    // The buffer has no terminator, hence the explicit length.
    EXPECT_EQ(std::string(back, 5), "abcde");
    file.Close();
    EXPECT_TRUE(file.Reset()); // closed: opens with read and write, full sharing
    EXPECT_TRUE(file.IsOpen());
}

TEST(TFile, RewriteEmptiesInPlaceWhileAReaderHoldsTheFile)
{
    TTempDir dir;
    const std::string path = dir.File("f");
    WriteWholeFile(path, std::vector<uint8_t>(100, 7));
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    TFile reader(path);
    ASSERT_TRUE(reader.Open(fmReadShareAll));
    TFile writer(path);
    ASSERT_TRUE(writer.Rewrite());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode shows that the file was emptied, not replaced; a replacement would leave the
    // reader on the old file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 0);
    // The reader follows the same file: what the writer adds, it sees.
    ASSERT_TRUE(writer.Write("xy", 2));
    char back[2] = {};
    // The reader has not moved from position 0, which is where the writer put its two bytes.
    ASSERT_TRUE(reader.Read(back, 2));
    EXPECT_EQ(std::string(back, 2), "xy");
}

TEST(TFile, SecondWriterIsRefusedWithShareErrorAndCannotEmptyTheFile)
{
    TTempDir dir;
    const std::string path = dir.File("f");
    WriteWholeFile(path, std::vector<uint8_t>(10, 1));
    TFile first(path);
    ASSERT_TRUE(first.Open(fmReadWriteShareRead));

    TFile second(path);
    // The first writer does not share writing, so a second one gets the share error while the
    // first is open.
    EXPECT_FALSE(second.Open(fmReadWriteShareRead));
    EXPECT_EQ(second.ErrorCode(), 13);
    EXPECT_EQ(second.ErrorText(), "File " + path + " : Share Error.");
    // Rewrite has to be refused before it empties anything; truncating first and checking
    // afterwards would destroy the first writer's data.
    EXPECT_FALSE(second.Rewrite());
    EXPECT_EQ(std::filesystem::file_size(path), 10u); // nothing lost
    // Readers, and writers that share writing, take no lock.
    TFile reader(path);
    EXPECT_TRUE(reader.Open(fmReadShareAll));
    TFile sharing(path);
    EXPECT_TRUE(sharing.Open(fmReadWriteShareAll));

    first.Close();
    // Closing the first writer gives up its claim, and the object refused twice before can now
    // open.
    EXPECT_TRUE(second.Open(fmReadWriteShareRead));
}

TEST(TFile, PositionsBeyondFourGigabytes)
{
    TTempDir dir;
    TFile file(dir.File("sparse"));
    ASSERT_TRUE(file.Rewrite());
    // 5 GiB + 3 is 5368709123; cut to 32 bits it would become 1 GiB + 3. The 5 is widened before
    // the shift because the result does not fit an int.
    const int64_t far = (int64_t(5) << 30) + 3;
    // Seeking past the end is allowed; it is the write there that extends the file.
    ASSERT_TRUE(file.Seek(0, far));
    if (!file.Write("far", 3))
        GTEST_SKIP() << "the temporary folder holds no file this large";
    EXPECT_EQ(file.Length(), far + 3);
    ASSERT_TRUE(file.Seek(0, far));
    char back[3] = {};
    ASSERT_TRUE(file.Read(back, 3));
    EXPECT_EQ(std::string(back, 3), "far");
}

TEST(TFile, ErrorTexts)
{
    // Never opened: the text depends on the code and the name alone. Codes 10, 28 and 30 have no
    // text, and 23 and 25 leave out the name.
    TFile file("n");
    const std::pair<int, const char *> texts[] = {
        {0, ""},
        {3, "Fatal: File n : File not open."},
        {7, "File n : Access denied!"},
        {10, ""},
        {13, "File n : Share Error."},
        {20, "Random access error (seek) on file n"},
        {21, "Write error on file n"},
        {23, "Not enough free space on current disk."},
        {24, "Unexpected end of file in n detected."},
        {25, "Not enough memory available!"},
        {27, "File n : Disk is write protected!"},
        {28, ""},
        {30, ""},
    };
    for (const auto &[code, text] : texts)
        EXPECT_EQ(file.ErrorTextFor(uint8_t(code)), text) << code;
}

TEST(TFile, MapOSErrorByMeaning)
{
    TFile file("n");
    // System error on the left, the class's code on the right. EAGAIN gives 13, the share error a
    // second writer gets, and ENOENT gives 4, the code for a missing file.
    const std::pair<int, int> map[] = {
        {0, 0},       {ENOENT, 4},  {ENOTDIR, 5}, {EMFILE, 6},  {EACCES, 7},  {EBADF, 8},
        {EINVAL, 11}, {ENXIO, 12},  {EAGAIN, 13}, {ENOLCK, 14}, {EROFS, 27},  {EIO, 16},
    };
    for (const auto &[os, code] : map)
        EXPECT_EQ(file.MapOSError(os), code) << os;
}

} // namespace
