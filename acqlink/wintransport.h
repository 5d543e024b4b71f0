#pragma once
// Hidden top-level windows, window properties and synchronous window messages between the
// programs of one user, realised with Unix domain stream sockets. This is the only platform
// layer of the acquisition link; everything above it speaks in window handles and messages.
//
// A "window" is a listening socket named by its handle (a decimal number) in the window
// directory ($XDG_RUNTIME_DIR/orvane/windows/, else /tmp/orvane-<uid>/windows/, mode 0700 and
// owned by us). A request is one little-endian frame: message number (u32), first parameter
// (i64), second parameter (i64); the answer is one i64. Properties and the window text are
// asked for with the reserved request numbers below, which lie outside the user-message range
// 1025...1174 and never reach a window's handler.
//
// Threads: a TWindowSocket belongs to the thread that created it, which must run a Qt event
// loop; its handler is called on that thread only. SendMessage may be called on any thread;
// on a thread that owns windows it also serves their incoming messages while it waits, as a
// synchronous send does on the original platform, so two programs that message each other
// from inside handlers do not deadlock.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wintransport {

using TWindowHandle = std::int64_t; // 0: no window

struct TMessageFrame {
    std::uint32_t Msg = 0;
    std::int64_t WParam = 0;
    std::int64_t LParam = 0;
};
constexpr std::size_t FrameSize = 20;
constexpr std::size_t AnswerSize = 8;

// Reserved request numbers, answered by the transport itself.
constexpr std::uint32_t RequestProperty = 1;   // WParam: property id; answer: its value, 0 if unset
constexpr std::uint32_t RequestWindowText = 2; // answer: i64 length (0...255), then that many bytes
constexpr std::size_t MaxWindowText = 255;

// The named properties that can be asked for across processes; id 0 means unknown.
std::int64_t PropertyId(std::string_view name);

void EncodeFrame(const TMessageFrame &frame, std::uint8_t (&out)[FrameSize]);
// False when fewer than FrameSize bytes are given; extra bytes are ignored.
bool DecodeFrame(const std::uint8_t *data, std::size_t size, TMessageFrame &frame);
void EncodeAnswer(std::int64_t answer, std::uint8_t (&out)[AnswerSize]);
std::int64_t DecodeAnswer(const std::uint8_t (&in)[AnswerSize]);
// The window text answer: false unless it is a length in 0...255 followed by that many bytes.
bool DecodeWindowText(const std::uint8_t *data, std::size_t size, std::string &text);

// The window directory, created on first use. Empty, with *error set, when it cannot be
// created or an existing one is not a directory of ours with mode 0700 (it is then not used,
// so nobody else can plant windows for us).
std::string WindowDirectory(std::string *error = nullptr);

// How long a send waits for its answer; a failure or a timeout counts as no answer.
std::chrono::milliseconds SendTimeout();
void SetSendTimeout(std::chrono::milliseconds timeout);

// The handles of all windows that accept connections, ascending; stale sockets are skipped.
std::vector<TWindowHandle> EnumerateWindows();

// Sends a message and waits for its answer; nullopt when the window does not exist, refuses,
// belongs to another user, times out or answers with a short frame.
std::optional<std::int64_t> SendMessage(TWindowHandle window, std::uint32_t msg, std::int64_t wparam,
                                        std::int64_t lparam);
// A property of another (or our own) window; nullopt when the window does not answer.
std::optional<std::int64_t> GetWindowProperty(TWindowHandle window, std::string_view name);
std::optional<std::string> GetWindowText(TWindowHandle window);

// Whether a connection's peer may talk to us: same user id only.
bool PeerUidAllowed(uid_t peer, uid_t own);
// Reads the peer's credentials of a connected socket (SO_PEERCRED) and applies PeerUidAllowed.
bool CheckPeerCredentials(int fd, uid_t own);

// Inside a handler: answers the message being handled now, before the handler returns, so the
// sender goes on at once (the early reply). The handler's own result is then discarded. False
// outside a handler or when the message was already answered.
bool ReplyMessage(std::int64_t answer);

// One hidden window. Valid() is false when the directory or the socket could not be set up;
// such a window receives nothing and is not listed. Not copyable; destruction removes the socket.
class TWindowSocket {
public:
    using THandler = std::function<std::int64_t(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)>;

    explicit TWindowSocket(THandler handler);
    ~TWindowSocket();
    TWindowSocket(const TWindowSocket &) = delete;
    TWindowSocket &operator=(const TWindowSocket &) = delete;

    bool Valid() const;
    TWindowHandle Handle() const;
    const std::string &ErrorText() const;

    void SetProperty(std::string_view name, std::int64_t value);
    void RemoveProperty(std::string_view name);
    std::optional<std::int64_t> Property(std::string_view name) const;
    void SetText(std::string text); // cut to MaxWindowText bytes
    const std::string &Text() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

} // namespace wintransport
