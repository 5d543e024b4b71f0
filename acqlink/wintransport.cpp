/*
 * Passes messages between programs of one user over Unix domain sockets, where a window is a
 * listening socket whose file name is its handle. A sender opens a new connection for one frame
 * and reads one answer back. At the receiver, Qt notifiers lead from accepting through collecting
 * the frame to the handler, or to a stored property or text for the two reserved requests. A
 * thread that waits for an answer serves its own windows through the same steps, so two programs
 * can send to each other. The window list is kept per thread: create and destroy a window on the
 * same one.
 */
#include "acqlink/wintransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <list>
#include <utility>

namespace wintransport {

namespace {

// Owns one file descriptor.
class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd &&other) noexcept : FFd(other.Release()) {}
    TFd &operator=(TFd &&other) noexcept
    {
        if (this != &other) {
            Reset();
            FFd = other.Release();
        }
        return *this;
    }
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }
    void Reset()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

private:
    int FFd = -1;
};

std::atomic<long long> gSendTimeoutMs{3000};
// Incoming connections that never send a whole frame are dropped after this long.
constexpr auto IncomingTimeout = std::chrono::seconds(5);

// Writes the lowest `bytes` bytes of value, least significant first, whatever the byte order of
// the machine. 1030 is 0x0406, so four bytes give 06 04 00 00.
void PutLE(std::uint8_t *out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t GetLE(const std::uint8_t *in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return value;
}

// Checks one directory level: ours, a real directory (no symbolic link), nobody else may enter.
bool PrivateDirectory(const std::string &path, std::string &error)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a directory fails S_ISDIR below,
    // where stat would have followed it.
    if (::lstat(path.c_str(), &st) != 0) {
        error = "Cannot inspect " + path + ": " + std::strerror(errno);
        return false;
    }
    // The mask 077 covers the bits of the group and of others: mode 0755 leaves 055 and is
    // refused, mode 0700 leaves 0.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        error = path + " is not a private directory of this user (owner and mode 0700 expected)";
        return false;
    }
    return true;
}

// Fills in the address of a window's socket file, the directory plus the handle in decimal. False
// for a handle of 0 or below, an unusable directory or a path that does not fit with its closing
// zero; address is then left as it was.
bool MakeAddress(TWindowHandle window, sockaddr_un &address, std::string *path = nullptr)
{
    const std::string dir = WindowDirectory();
    if (dir.empty() || window <= 0)
        return false;
    const std::string name = dir + "/" + std::to_string(window);
    if (name.size() >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (path)
        *path = name;
    return true;
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The message being handled on this thread, innermost last, for ReplyMessage.
struct TCurrentRequest {
    int Fd = -1;
    bool Answered = false;
    // The request that was being handled when this one came in: a handler that sends a message can
    // be called again while it waits. The entries live on the stack of Serve.
    TCurrentRequest *Outer = nullptr;
};
thread_local TCurrentRequest *tCurrentRequest = nullptr;

bool WriteAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would by
        // default end the program. MSG_DONTWAIT keeps a peer that does not read from blocking us.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // a fresh socket's buffer takes a whole answer; anything else is a gone peer
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Frames

std::int64_t PropertyId(std::string_view name)
{
    if (name == "OrvaneWinID")
        return 1;
    if (name == "OrvaneVersionID")
        return 2;
    if (name == "RespondAddress")
        return 3;
    return 0;
}

// Msg lies at byte 0, WParam at 4 and LParam at 12, without padding. The unsigned casts keep the
// bit pattern, so -2 is sent as FE followed by seven FF.
void EncodeFrame(const TMessageFrame &frame, std::uint8_t (&out)[FrameSize])
{
    PutLE(out, frame.Msg, 4);
    PutLE(out + 4, static_cast<std::uint64_t>(frame.WParam), 8);
    PutLE(out + 12, static_cast<std::uint64_t>(frame.LParam), 8);
}

bool DecodeFrame(const std::uint8_t *data, std::size_t size, TMessageFrame &frame)
{
    if (data == nullptr || size < FrameSize)
        return false;
    frame.Msg = static_cast<std::uint32_t>(GetLE(data, 4));
    frame.WParam = static_cast<std::int64_t>(GetLE(data + 4, 8));
    frame.LParam = static_cast<std::int64_t>(GetLE(data + 12, 8));
    return true;
}

void EncodeAnswer(std::int64_t answer, std::uint8_t (&out)[AnswerSize]) { PutLE(out, static_cast<std::uint64_t>(answer), 8); }

std::int64_t DecodeAnswer(const std::uint8_t (&in)[AnswerSize]) { return static_cast<std::int64_t>(GetLE(in, 8)); }

bool DecodeWindowText(const std::uint8_t *data, std::size_t size, std::string &text)
{
    // This check must come first: it keeps the subtraction size - AnswerSize below from wrapping
    // around.
    if (data == nullptr || size < AnswerSize)
        return false;
    const std::int64_t length = static_cast<std::int64_t>(GetLE(data, 8));
    if (length < 0 || length > static_cast<std::int64_t>(MaxWindowText) ||
        size - AnswerSize < static_cast<std::size_t>(length))
        return false;
    text.assign(reinterpret_cast<const char *>(data + AnswerSize), static_cast<std::size_t>(length));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Directory, credentials

std::string WindowDirectory(std::string *error)
{
    std::string err;
    std::string base;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        base = std::string(runtime) + "/orvane";
    } else {
        base = "/tmp/orvane-" + std::to_string(::geteuid());
    }
    // The outer level is checked first, because whoever can write there could replace the inner
    // one. The error text comes from the level that failed.
    if (PrivateDirectory(base, err) && PrivateDirectory(base + "/windows", err))
        return base + "/windows";
    if (error)
        *error = err;
    return {};
}

std::chrono::milliseconds SendTimeout() { return std::chrono::milliseconds(gSendTimeoutMs.load()); }

void SetSendTimeout(std::chrono::milliseconds timeout) { gSendTimeoutMs.store(std::max<long long>(1, timeout.count())); }

bool PeerUidAllowed(uid_t peer, uid_t own) { return peer == own; }

bool CheckPeerCredentials(int fd, uid_t own)
{
    // The kernel supplies the peer's user id, so it does not rest on anything the peer sends. A
    // failed query counts as a refusal.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    return PeerUidAllowed(credentials.uid, own);
}

// ---------------------------------------------------------------------------------------------
// The window

struct TWindowSocket::TImpl {
    struct TConnection {
        TFd Fd;
        std::uint8_t Buffer[FrameSize] = {};
        std::size_t Filled = 0;
        std::int64_t DeadlineMs = 0;
        // Declared after Fd so that it is destroyed first: the notifier must not watch a
        // descriptor that is already closed, whose number may be in use again.
        std::unique_ptr<QSocketNotifier> Notifier;
    };

    THandler Handler;
    TWindowHandle Handle = 0;
    std::string Path;
    std::string Error;
    TFd Listen;
    std::unique_ptr<QSocketNotifier> ListenNotifier;
    std::unique_ptr<QTimer> SweepTimer;
    std::list<TConnection> Connections;
    std::map<std::string, std::int64_t, std::less<>> Properties;
    std::string Text;
    TImpl *NextWindow = nullptr; // the windows of one thread form a list

    void AcceptAll();
    void Watch(TConnection &connection);
    void ReadConnection(int fd);
    void Serve(TConnection connection);
    std::int64_t Reserved(const TMessageFrame &frame, std::vector<std::uint8_t> &extra) const;
    void Sweep();
};

namespace {
// The windows of this thread. A plain pointer, not a container, so that windows destroyed
// late at program exit do not touch a list that is already gone.
thread_local TWindowSocket::TImpl *tFirstWindow = nullptr;
std::atomic<unsigned> gWindowCounter{0};

// Compares addresses without following impl, so it may be asked about a window that is already
// destroyed.
bool Registered(const TWindowSocket::TImpl *impl)
{
    for (const TWindowSocket::TImpl *w = tFirstWindow; w != nullptr; w = w->NextWindow)
        if (w == impl)
            return true;
    return false;
}
} // namespace

void TWindowSocket::TImpl::AcceptAll()
{
    for (;;) {
        const int fd = ::accept4(Listen.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: nothing more waiting
        }
        TFd connection(fd);
        if (!CheckPeerCredentials(fd, ::geteuid()))
            continue; // another user's program: closed unanswered
        Connections.emplace_back();
        Connections.back().Fd = std::move(connection);
        // Counted from acceptance and not moved on by partial data, so a peer cannot hold a
        // connection open by sending byte after byte.
        Connections.back().DeadlineMs = NowMs() + std::chrono::milliseconds(IncomingTimeout).count();
        Watch(Connections.back());
    }
}

void TWindowSocket::TImpl::Watch(TConnection &connection)
{
    connection.Notifier = std::make_unique<QSocketNotifier>(connection.Fd.Get(), QSocketNotifier::Read);
    const int fd = connection.Fd.Get();
    // The lambda keeps the number, not a reference: the poll loop in Exchange may have served and
    // removed the connection by the time the notifier fires, and the lookup in ReadConnection
    // covers that.
    QObject::connect(connection.Notifier.get(), &QSocketNotifier::activated, [this, fd] { ReadConnection(fd); });
    // Starting an active timer would begin its interval anew, and steady traffic could then put
    // off the sweep for good.
    if (SweepTimer && !SweepTimer->isActive())
        SweepTimer->start();
}

void TWindowSocket::TImpl::ReadConnection(int fd)
{
    auto it = std::find_if(Connections.begin(), Connections.end(), [fd](const TConnection &c) { return c.Fd.Get() == fd; });
    if (it == Connections.end())
        return;
    // Reads until the frame is whole or the socket is empty. A later event goes on at Filled:
    // after 3 bytes of a frame, the next recv asks for FrameSize - 3.
    for (;;) {
        const ssize_t n = ::recv(fd, it->Buffer + it->Filled, FrameSize - it->Filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) { // closed before a whole frame, or broken: forget it
            Connections.erase(it);
            return;
        }
        it->Filled += static_cast<std::size_t>(n);
        if (it->Filled == FrameSize)
            break;
    }
    // Taken out of the list before the handler runs, so that neither Sweep nor a nested poll loop
    // can reach it, and moved to a local so that it outlives the window.
    TConnection connection = std::move(*it);
    Connections.erase(it);
    connection.Notifier.reset();
    Serve(std::move(connection)); // may destroy this window: nothing of it is touched afterwards
}

std::int64_t TWindowSocket::TImpl::Reserved(const TMessageFrame &frame, std::vector<std::uint8_t> &extra) const
{
    if (frame.Msg == RequestProperty) {
        // Properties are stored by name and requested by number, hence the search. A name that
        // PropertyId does not know has number 0, and the test for 0 keeps a request for 0 from
        // finding it.
        for (const auto &[name, value] : Properties)
            if (PropertyId(name) == frame.WParam && frame.WParam != 0)
                return value;
        return 0;
    }
    extra.assign(Text.begin(), Text.end());
    return static_cast<std::int64_t>(Text.size());
}

void TWindowSocket::TImpl::Serve(TConnection connection)
{
    TMessageFrame frame;
    DecodeFrame(connection.Buffer, FrameSize, frame);
    std::uint8_t answer[AnswerSize];
    if (frame.Msg == RequestProperty || frame.Msg == RequestWindowText) {
        std::vector<std::uint8_t> extra;
        EncodeAnswer(Reserved(frame, extra), answer);
        // Length and text go out together: for the text ok that is 10 bytes, the number 2 in eight
        // bytes and then the two letters.
        extra.insert(extra.begin(), answer, answer + AnswerSize);
        WriteAll(connection.Fd.Get(), extra.data(), extra.size());
        return;
    }
    TCurrentRequest request;
    request.Fd = connection.Fd.Get();
    request.Outer = tCurrentRequest;
    // From here ReplyMessage answers this request. The old pointer must come back after the
    // handler in any case, or it would point to a dead local; the catch below covers exceptions of
    // every type.
    tCurrentRequest = &request;
    std::int64_t result = 0;
    THandler handler = Handler; // the window may go away inside the handler
    try {
        result = handler(frame.Msg, frame.WParam, frame.LParam);
    } catch (...) {
        result = 0;
    }
    tCurrentRequest = request.Outer;
    if (!request.Answered) {
        EncodeAnswer(result, answer);
        WriteAll(connection.Fd.Get(), answer, AnswerSize);
    }
}

void TWindowSocket::TImpl::Sweep()
{
    const std::int64_t now = NowMs();
    // Erasing a connection closes its socket, so the peer sees the end without an answer. With one
    // sweep a second while the event loop runs, the drop comes after 5 to about 6 seconds.
    Connections.remove_if([now](const TConnection &c) { return c.DeadlineMs <= now; });
    if (Connections.empty() && SweepTimer)
        SweepTimer->stop();
}

// On failure Handle stays 0, Error says why and the window joins no list. On success other
// programs can connect even before this returns; they wait in the backlog until this thread runs
// its event loop or waits in Exchange.
TWindowSocket::TWindowSocket(THandler handler) : FImpl(std::make_unique<TImpl>())
{
    FImpl->Handler = std::move(handler);
    const std::string dir = WindowDirectory(&FImpl->Error);
    if (dir.empty())
        return;
    // Each process has 4096 numbers of its own: process 1000 has 4096001 to 4100096, and process
    // 1001 begins at 4100097. The added 1 starts each range above a multiple of 4096. After 4096
    // windows the numbers start again.
    const TWindowHandle handle =
        static_cast<TWindowHandle>(::getpid()) * 4096 + static_cast<TWindowHandle>(gWindowCounter++ % 4096) + 1;
    std::string path;
    sockaddr_un address{};
    if (!MakeAddress(handle, address, &path)) {
        FImpl->Error = "The window directory path is too long for a socket";
        return;
    }
    // Bound and listening under a name that enumeration ignores, then renamed into place, so
    // that a window is never seen half set up.
    const std::string temporary = dir + "/.new-" + std::to_string(handle);
    sockaddr_un tempAddress = address;
    if (temporary.size() >= sizeof(tempAddress.sun_path)) {
        FImpl->Error = "The window directory path is too long for a socket";
        return;
    }
    std::memcpy(tempAddress.sun_path, temporary.c_str(), temporary.size() + 1);
    TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) {
        FImpl->Error = std::string("Cannot create a socket: ") + std::strerror(errno);
        return;
    }
    ::unlink(temporary.c_str());
    // rename replaces a file already at path in one step, such as one left by an ended process
    // with the same number.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr *>(&tempAddress), sizeof(tempAddress)) != 0 ||
        ::listen(fd.Get(), 64) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        FImpl->Error = "Cannot set up the window socket " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return;
    }
    FImpl->Handle = handle;
    FImpl->Path = path;
    FImpl->Listen = std::move(fd);
    FImpl->ListenNotifier = std::make_unique<QSocketNotifier>(FImpl->Listen.Get(), QSocketNotifier::Read);
    TImpl *impl = FImpl.get();
    QObject::connect(FImpl->ListenNotifier.get(), &QSocketNotifier::activated, [impl] { impl->AcceptAll(); });
    FImpl->SweepTimer = std::make_unique<QTimer>();
    FImpl->SweepTimer->setInterval(1000);
    QObject::connect(FImpl->SweepTimer.get(), &QTimer::timeout, [impl] { impl->Sweep(); });
    impl->NextWindow = tFirstWindow;
    tFirstWindow = impl;
}

TWindowSocket::~TWindowSocket()
{
    // Taken out of the list before anything is freed, so Registered answers false from then on.
    // Walking the links rather than the windows lets the first entry be removed like the others.
    for (TImpl **link = &tFirstWindow; *link != nullptr; link = &(*link)->NextWindow) {
        if (*link == FImpl.get()) {
            *link = FImpl->NextWindow;
            break;
        }
    }
    if (!FImpl->Path.empty())
        ::unlink(FImpl->Path.c_str());
}

bool TWindowSocket::Valid() const { return FImpl->Handle != 0; }
TWindowHandle TWindowSocket::Handle() const { return FImpl->Handle; }
const std::string &TWindowSocket::ErrorText() const { return FImpl->Error; }

void TWindowSocket::SetProperty(std::string_view name, std::int64_t value)
{
    FImpl->Properties.insert_or_assign(std::string(name), value);
}

void TWindowSocket::RemoveProperty(std::string_view name)
{
    auto it = FImpl->Properties.find(name);
    if (it != FImpl->Properties.end())
        FImpl->Properties.erase(it);
}

std::optional<std::int64_t> TWindowSocket::Property(std::string_view name) const
{
    auto it = FImpl->Properties.find(name);
    if (it == FImpl->Properties.end())
        return std::nullopt;
    return it->second;
}

void TWindowSocket::SetText(std::string text)
{
    if (text.size() > MaxWindowText) {
        // Cut at a character boundary, so that the text stays valid UTF-8.
        std::size_t length = MaxWindowText;
        // text[length] is the first byte to be cut off, and 10 in its top two bits marks the
        // inside of a character. With 253 letters and then E2 82 AC, positions 255 and 254 are
        // such bytes, so the cut moves to 253 and drops the whole character.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
        text.resize(length);
    }
    FImpl->Text = std::move(text);
}

const std::string &TWindowSocket::Text() const { return FImpl->Text; }

bool ReplyMessage(std::int64_t answer)
{
    if (tCurrentRequest == nullptr || tCurrentRequest->Answered)
        return false;
    TCurrentRequest &request = *tCurrentRequest;
    // Set before writing, so that Serve sends nothing more even when the write fails.
    request.Answered = true;
    std::uint8_t bytes[AnswerSize];
    EncodeAnswer(answer, bytes);
    WriteAll(request.Fd, bytes, AnswerSize);
    ::shutdown(request.Fd, SHUT_RDWR); // the sender sees its answer and the end at once
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sending

namespace {

// Connects to a window, bounded by the deadline, and checks that it belongs to us.
TFd ConnectWindow(TWindowHandle window, std::int64_t deadlineMs)
{
    sockaddr_un address{};
    if (!MakeAddress(window, address))
        return {};
    TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return {};
    // A blocking connect waits for room in a full backlog no longer than the send timeout.
    const std::int64_t remaining = std::max<std::int64_t>(1, deadlineMs - NowMs());
    // A zero timeval would mean no limit, which is why the remainder is at least 1 ms. 1500 ms
    // become 1 second and 500000 microseconds.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(remaining / 1000);
    tv.tv_usec = static_cast<suseconds_t>((remaining % 1000) * 1000);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof(address));
    } while (rc != 0 && errno == EINTR && NowMs() < deadlineMs);
    if (rc != 0)
        return {};
    if (!CheckPeerCredentials(fd.Get(), ::geteuid()))
        return {};
    // From here on the waiting is done by poll, which watches our own windows too.
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK);
    return fd;
}

// Serves one pending event of this thread's windows, found by poll; false if none is ready.
struct TServed {
    // One watched descriptor of our own windows. Entry i - 1 belongs to entry i of the poll array,
    // whose entry 0 is the connection to the receiver.
    TWindowSocket::TImpl *Impl;
    int Fd;
    bool Listening;
};

// One request/answer exchange. wantText: the answer is a window text (length and bytes).
std::optional<std::vector<std::uint8_t>> Exchange(TWindowHandle window, const TMessageFrame &frame, bool wantText)
{
    const std::int64_t deadline = NowMs() + SendTimeout().count();
    TFd fd = ConnectWindow(window, deadline);
    if (fd.Get() < 0)
        return std::nullopt;
    std::uint8_t bytes[FrameSize];
    EncodeFrame(frame, bytes);
    if (!WriteAll(fd.Get(), bytes, FrameSize))
        return std::nullopt;
    std::vector<std::uint8_t> answer;
    for (;;) {
        // Worked out anew each round: 8 bytes at first, and for a text 8 plus its length once that
        // is known. For the text ok the first recv takes at most 8 bytes and a later one at most
        // 2.
        std::size_t need = AnswerSize;
        if (wantText && answer.size() >= AnswerSize) {
            const std::int64_t length = static_cast<std::int64_t>(GetLE(answer.data(), 8));
            if (length < 0 || length > static_cast<std::int64_t>(MaxWindowText))
                return std::nullopt;
            need = AnswerSize + static_cast<std::size_t>(length);
        }
        if (answer.size() >= need) {
            answer.resize(need);
            return answer;
        }
        // The deadline is looked at between rounds, so a handler served below uses up the same
        // time and can run past it.
        const std::int64_t remaining = deadline - NowMs();
        if (remaining <= 0)
            return std::nullopt;
        // While we wait, our own windows keep answering, as in a synchronous send that
        // dispatches the messages sent to the waiting thread.
        std::vector<pollfd> fds{{fd.Get(), POLLIN, 0}};
        std::vector<TServed> served;
        for (TWindowSocket::TImpl *impl = tFirstWindow; impl != nullptr; impl = impl->NextWindow) {
            if (impl->Listen.Get() >= 0) {
                fds.push_back({impl->Listen.Get(), POLLIN, 0});
                served.push_back({impl, impl->Listen.Get(), true});
            }
            for (const auto &connection : impl->Connections) {
                fds.push_back({connection.Fd.Get(), POLLIN, 0});
                served.push_back({impl, connection.Fd.Get(), false});
            }
        }
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(remaining, 1000)));
        if (ready < 0 && errno != EINTR)
            return std::nullopt;
        if (ready <= 0)
            continue;
        // The answer goes before requests from others, so a busy window cannot hold up a finished
        // exchange.
        if (fds[0].revents != 0) {
            std::uint8_t chunk[AnswerSize + MaxWindowText];
            const ssize_t n = ::recv(fd.Get(), chunk, need - answer.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return std::nullopt; // closed without (a whole) answer
            answer.insert(answer.end(), chunk, chunk + n);
            continue;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const TServed &item = served[i - 1];
            if (!Registered(item.Impl))
                break;
            if (item.Listening)
                item.Impl->AcceptAll();
            else
                item.Impl->ReadConnection(item.Fd);
            break; // handlers may have changed the windows: poll afresh
        }
    }
}

} // namespace

// An empty result stands for no answer at all; 0 is an answer like any other, and also what a
// throwing handler gives.
std::optional<std::int64_t> SendMessage(TWindowHandle window, std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    auto answer = Exchange(window, TMessageFrame{msg, wparam, lparam}, false);
    if (!answer)
        return std::nullopt;
    std::uint8_t bytes[AnswerSize];
    std::copy_n(answer->begin(), AnswerSize, bytes);
    return DecodeAnswer(bytes);
}

std::optional<std::int64_t> GetWindowProperty(TWindowHandle window, std::string_view name)
{
    const std::int64_t id = PropertyId(name);
    if (id == 0)
        return std::nullopt;
    return SendMessage(window, RequestProperty, id, 0);
}

std::optional<std::string> GetWindowText(TWindowHandle window)
{
    auto answer = Exchange(window, TMessageFrame{RequestWindowText, 0, 0}, true);
    std::string text;
    if (!answer || !DecodeWindowText(answer->data(), answer->size(), text))
        return std::nullopt;
    return text;
}

std::vector<TWindowHandle> EnumerateWindows()
{
    std::vector<TWindowHandle> result;
    const std::string dir = WindowDirectory();
    if (dir.empty())
        return result;
    std::unique_ptr<DIR, int (*)(DIR *)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing)
        return result;
    std::vector<TWindowHandle> candidates;
    while (const dirent *entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        // Up to 18 digits fit a 64-bit number, so stoll cannot overflow. The temporary names of
        // windows being set up begin with a dot and drop out here.
        if (name.empty() || name.size() > 18 || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const TWindowHandle handle = std::stoll(name);
        if (handle > 0)
            candidates.push_back(handle);
    }
    // readdir gives no fixed order; sorting makes the result the same for the same windows, lowest
    // handle first.
    std::sort(candidates.begin(), candidates.end());
    for (TWindowHandle handle : candidates) {
        sockaddr_un address{};
        std::string path;
        if (!MakeAddress(handle, address, &path))
            continue;
        TFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (fd.Get() < 0)
            continue;
        const int rc = ::connect(fd.Get(), reinterpret_cast<sockaddr *>(&address), sizeof(address));
        // EAGAIN means a full backlog: somebody listens but has not accepted yet. The probe sends
        // no frame and closes at the end of the round; a window that accepts it sees the end and
        // forgets it.
        if (rc == 0 || errno == EAGAIN) {
            result.push_back(handle);
        } else if (errno == ECONNREFUSED) {
            // Nobody listens: the window of a program that ended without cleaning up.
            ::unlink(path.c_str());
        }
    }
    return result;
}

} // namespace wintransport
