// The socket transport: frame layout, bad peers and bad frames, the window directory.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "acqlink/tests/testsupport.h"
#include "acqlink/wintransport.h"

using namespace wintransport;

namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
    // The timeout is one value for the whole process, so a test that shortens it must not pass it
    // on to the next.
    void TearDown() override { SetSendTimeout(std::chrono::seconds(3)); }
    TTestFolders Folders;
};

// A raw socket bound at the place of window `handle`, for peers that misbehave.
int BindRaw(TWindowHandle handle, bool listen)
{
    // The same layout as in MakeAddress: the directory, then the handle in decimal. Closing the
    // descriptor leaves the file behind, as a program that was killed would.
    const std::string path = WindowDirectory() + "/" + std::to_string(handle);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // Without listen the kernel refuses connections to the file; with it they are taken into the
    // backlog even though nobody accepts them.
    if (listen) {
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    return fd;
}

// A raw client connection to a window.
int ConnectRaw(TWindowHandle handle)
{
    const std::string path = WindowDirectory() + "/" + std::to_string(handle);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    return fd;
}

TEST(Frames, LittleEndianLayout)
{
    const std::uint8_t expected[FrameSize] = {
        0x29, 0x04, 0x00, 0x00,                         // 1065
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, // INT64_MIN + 1
        0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, // -2
    };
    std::uint8_t bytes[FrameSize];
    EncodeFrame(TMessageFrame{1065, INT64_MIN + 1, -2}, bytes);
    EXPECT_EQ(std::memcmp(bytes, expected, FrameSize), 0);

    TMessageFrame frame;
    ASSERT_TRUE(DecodeFrame(expected, FrameSize, frame));
    EXPECT_EQ(frame.Msg, 1065u);
    EXPECT_EQ(frame.WParam, INT64_MIN + 1);
    EXPECT_EQ(frame.LParam, -2);
    // One byte short is refused, as is an empty buffer; frame is left alone in both cases.
    EXPECT_FALSE(DecodeFrame(expected, FrameSize - 1, frame));
    EXPECT_FALSE(DecodeFrame(nullptr, 0, frame));

    const std::uint8_t answer[AnswerSize] = {0x02, 0x04, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DecodeAnswer(answer), 1026);
}

TEST(Frames, WindowTextAnswers)
{
    // Each case is an eight-byte length followed by the text. The length may be at most 255 and
    // must not exceed the number of bytes that follow. The last case is shorter than the length
    // field itself.
    struct TCase {
        std::vector<std::uint8_t> Bytes;
        bool Ok;
        std::string Text;
    } cases[] = {
        {{2, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'}, true, "ok"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, true, ""},
        {{3, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'}, false, ""},          // shorter than it says
        {{0, 1, 0, 0, 0, 0, 0, 0}, false, ""},                    // 256: over the limit
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, ""}, // negative
        {{1, 0, 0}, false, ""},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(DecodeWindowText(c.Bytes.data(), c.Bytes.size(), text), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(text, c.Text);
        }
    }
}

TEST_F(TransportTest, PropertiesTextAndMessages)
{
    // Sender and window share one thread and no event loop runs here: the requests below are
    // answered because Exchange polls the thread's own windows while it waits.
    std::vector<TMessageFrame> got;
    TWindowSocket window([&](std::uint32_t msg, std::int64_t w, std::int64_t l) {
        got.push_back({msg, w, l});
        return w + l;
    });
    ASSERT_TRUE(window.Valid()) << window.ErrorText();
    window.SetProperty("OrvaneWinID", 22);
    window.SetText(std::string(300, 'x'));
    EXPECT_EQ(GetWindowProperty(window.Handle(), "OrvaneWinID"), 22);
    EXPECT_EQ(GetWindowProperty(window.Handle(), "OrvaneVersionID"), 0); // unset reads 0
    EXPECT_EQ(GetWindowProperty(window.Handle(), "NoSuchProperty"), std::nullopt);
    EXPECT_EQ(GetWindowText(window.Handle()), std::string(255, 'x'));
    window.SetText(std::string(254, 'x') + "\xC3\xA4"); // a two-byte character across the limit
    EXPECT_EQ(GetWindowText(window.Handle()), std::string(254, 'x'));
    window.RemoveProperty("OrvaneWinID");
    EXPECT_EQ(GetWindowProperty(window.Handle(), "OrvaneWinID"), 0);
    EXPECT_EQ(SendMessage(window.Handle(), 1050, 40, 2), 42);
    ASSERT_EQ(got.size(), 1u); // property and text requests never reach the handler
    EXPECT_EQ(EnumerateWindows(), std::vector<TWindowHandle>{window.Handle()});
}

TEST_F(TransportTest, DeadAndHungPeersFailWithinTheTimeout)
{
    // Two calls of about 300 ms at most for each peer stay well below the 3 seconds checked.
    SetSendTimeout(std::chrono::milliseconds(300));
    const int dead = BindRaw(777001, false); // a socket file nobody listens on
    const int hung = BindRaw(777002, true);  // listens, never accepts, never answers
    using Clock = std::chrono::steady_clock;
    // 777003 has no file at all, so its connect fails at once like that of the refused 777001;
    // just 777002 uses up the timeout.
    for (TWindowHandle peer : {TWindowHandle{777001}, TWindowHandle{777002}, TWindowHandle{777003}}) {
        const auto start = Clock::now();
        EXPECT_EQ(SendMessage(peer, 1030, 0, 0), std::nullopt) << peer;
        EXPECT_EQ(GetWindowText(peer), std::nullopt) << peer;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << peer;
    }
    // Enumeration skips the dead one (and clears it away) but lists the hung one.
    EXPECT_EQ(EnumerateWindows(), std::vector<TWindowHandle>{777002});
    EXPECT_FALSE(std::filesystem::exists(WindowDirectory() + "/777001"));
    ::close(dead);
    ::close(hung);
}

TEST_F(TransportTest, ShortAndOddFramesDoNoHarm)
{
    int calls = 0;
    // The running count is the answer, so each answer tells in which order its frame was served.
    TWindowSocket window([&](std::uint32_t, std::int64_t, std::int64_t) { return ++calls; });
    ASSERT_TRUE(window.Valid());

    const int idle = ConnectRaw(window.Handle()); // connects and stays silent
    const int shortFrame = ConnectRaw(window.Handle());
    // Three bytes and then the end: ReadConnection keeps them, gets 0 from a later recv and drops
    // the connection without calling the handler.
    ASSERT_EQ(::write(shortFrame, "\x1e\x04\x00", 3), 3);
    ::close(shortFrame);
    const int longFrame = ConnectRaw(window.Handle());
    // The frame is followed by 7 zero bytes that ReadConnection does not read, since it asks for
    // no more than the rest of one frame.
    std::uint8_t bytes[FrameSize + 7] = {};
    EncodeFrame(TMessageFrame{1030, 0, 0}, reinterpret_cast<std::uint8_t(&)[FrameSize]>(bytes));
    ASSERT_EQ(::write(longFrame, bytes, sizeof(bytes)), static_cast<ssize_t>(sizeof(bytes)));

    // Served while we wait: the short frame is dropped, the long one's tail ignored.
    EXPECT_EQ(SendMessage(window.Handle(), 1030, 0, 0), 2);
    // Exchange serves one ready connection per round, in the order of acceptance, so the long
    // frame was counted first and its answer is already waiting for this blocking read.
    std::uint8_t answer[AnswerSize] = {};
    ASSERT_EQ(::read(longFrame, answer, AnswerSize), static_cast<ssize_t>(AnswerSize));
    EXPECT_EQ(DecodeAnswer(answer), 1);
    EXPECT_EQ(calls, 2);
    ::close(longFrame);
    ::close(idle);
}

TEST_F(TransportTest, EarlyReplyReleasesTheSender)
{
    bool repliedTwice = true;
    TWindowSocket window([&](std::uint32_t, std::int64_t, std::int64_t) {
        // The first reply marks the request as answered, and the second call then finds nothing
        // left to answer.
        EXPECT_TRUE(ReplyMessage(1026));
        repliedTwice = ReplyMessage(5);
        return 7; // discarded: the answer is already out
    });
    EXPECT_EQ(SendMessage(window.Handle(), 1041, 0, 0), 1026);
    EXPECT_FALSE(repliedTwice);
    EXPECT_FALSE(ReplyMessage(1)); // outside a handler
}

TEST_F(TransportTest, HandlerExceptionAnswersZero)
{
    // The return type is spelled out because a body that just throws would make the lambda return
    // void.
    TWindowSocket window([](std::uint32_t, std::int64_t, std::int64_t) -> std::int64_t { throw std::runtime_error("x"); });
    // The sender gets a real 0, which it cannot tell from a handler that returned 0.
    EXPECT_EQ(SendMessage(window.Handle(), 1030, 0, 0), 0);
}

TEST(PeerCheck, OnlyTheSameUser)
{
    EXPECT_TRUE(PeerUidAllowed(1000, 1000));
    // Even the superuser is refused: the ids must be equal.
    EXPECT_FALSE(PeerUidAllowed(0, 1000));
    EXPECT_FALSE(PeerUidAllowed(1001, 1000));
    // Both ends of the pair belong to this process, so the peer's user id is our own.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(CheckPeerCredentials(pair[0], ::geteuid()));
    EXPECT_FALSE(CheckPeerCredentials(pair[0], ::geteuid() + 1)); // as if we were another user
    EXPECT_FALSE(CheckPeerCredentials(-1, ::geteuid()));
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST_F(TransportTest, UntrustedDirectoryIsNotUsed)
{
    const std::string orvane = Folders.Root() + "/runtime/orvane";
    ASSERT_EQ(::mkdir(orvane.c_str(), 0755), 0); // others may enter: not ours alone
    std::string error;
    // An unusable directory gives an empty string, and the rest follows from it: no window is set
    // up and nothing is enumerated.
    EXPECT_EQ(WindowDirectory(&error), "");
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
    TWindowSocket window([](std::uint32_t, std::int64_t, std::int64_t) { return 0; });
    EXPECT_FALSE(window.Valid());
    EXPECT_TRUE(EnumerateWindows().empty());

    ASSERT_EQ(::rmdir(orvane.c_str()), 0);
    ASSERT_EQ(::symlink("/tmp", orvane.c_str()), 0); // a link is not trusted either
    EXPECT_EQ(WindowDirectory(), "");
    ::unlink(orvane.c_str());

    // With the link gone, one call creates both levels with mode 0700.
    const std::string created = WindowDirectory();
    ASSERT_EQ(created, orvane + "/windows");
    struct stat st {};
    ASSERT_EQ(::stat(created.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TransportTest, FallbackDirectoryWithoutRuntimeDir)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    // The user id in the name keeps users apart in the shared /tmp. The call also creates the
    // directories there.
    EXPECT_EQ(WindowDirectory(), "/tmp/orvane-" + std::to_string(::geteuid()) + "/windows");
}

} // namespace
