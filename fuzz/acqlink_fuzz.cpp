// Bytes from another program: request frames, window-text answers, orvane.ini text, and a raw
// connection to a live window that sends them as they come.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "acqlink/inifile.h"
#include "acqlink/wintransport.h"
#include "testing/waits.h"

using namespace wintransport;

namespace {

struct TFixture {
    TFixture()
    {
        // A private window directory, so nothing of the user's own session is touched.
        char folder[] = "/tmp/kf-acqlink-fuzz-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            std::abort();
        Folder = folder;
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
        static int argc = 1;
        static char name[] = "acqlink_fuzz";
        static char *argv[] = {name, nullptr};
        Application = std::make_unique<QCoreApplication>(argc, argv);
        Window = std::make_unique<TWindowSocket>([](std::uint32_t msg, std::int64_t w, std::int64_t l) {
            // Wrapping sum: parameters come straight from the fuzzed bytes.
            return static_cast<std::int64_t>(std::uint64_t{msg} + static_cast<std::uint64_t>(w) + static_cast<std::uint64_t>(l));
        });
        Window->SetText("fuzz");
        if (!Window->Valid())
            std::abort();
        // Our own window answers the check below at once; only a window that the bytes have
        // hung runs into this, so it is the bound that only catches a hang, not one that a
        // loaded machine can miss.
        SetSendTimeout(testwait::HangBound());
    }
    ~TFixture()
    {
        Window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    std::string Folder;
    std::unique_ptr<QCoreApplication> Application;
    std::unique_ptr<TWindowSocket> Window;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static TFixture fixture;

    TMessageFrame frame;
    if (DecodeFrame(data, size, frame)) {
        std::uint8_t again[FrameSize];
        EncodeFrame(frame, again);
        if (std::memcmp(again, data, FrameSize) != 0)
            std::abort();
    }
    std::string text;
    if (DecodeWindowText(data, size, text) && text.size() > MaxWindowText)
        std::abort();
    std::string value;
    FindIniValue(std::string(reinterpret_cast<const char *>(data), size), "MessageCommunication", "TRAFile", value);

    // The same bytes on a connection to a live window; it must stay able to answer.
    const std::string path = WindowDirectory() + "/" + std::to_string(fixture.Window->Handle());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
        if (size > 0)
            (void)::send(fd, data, std::min<size_t>(size, 4096), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        if (SendMessage(fixture.Window->Handle(), 1030, 1, 2) != 1033)
            std::abort();
    }
    if (fd >= 0)
        ::close(fd);
    return 0;
}
