#include "acqlink/receiver.h"

#include <climits>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "acqlink/inifile.h"

const std::array<std::string, 6> StatusTexts = {"[checking]", "[creating file]", "[restarted]",
                                                "[resumed]",  "[running]",       "[suspended]"};

namespace {
const char *const NoFile = "<none>";

// realpath() as a string; empty when the path does not exist or cannot be resolved.
std::string ResolvedPath(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}
} // namespace

std::string NormalizeFileName(const std::string &name)
{
    if (name.empty())
        return {};
    const auto slash = name.rfind('/');
    const std::string lastPart = slash == std::string::npos ? name : name.substr(slash + 1);
    if (lastPart.find_first_of("*?") == std::string::npos)
        return ResolvedPath(name);
    // A pattern: resolve the folder, keep the pattern as it was given.
    const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : name.substr(0, slash));
    const std::string resolved = ResolvedPath(folder);
    if (resolved.empty())
        return {};
    return (resolved == "/" ? resolved : resolved + "/") + lastPart;
}

// ---------------------------------------------------------------------------------------------

TReceiverMessager::TReceiverMessager() { SetWinID(20); }

void TReceiverMessager::SetWatchedFile(const std::string &name)
{
    // "<none>" is the name of no file; it is kept as it is rather than resolved.
    const std::string normalized = name == NoFile ? std::string(NoFile) : NormalizeFileName(name);
    const bool changed = normalized != FWatchedFile;
    FWatchedFile = normalized;
    UpdateMatch();
    if (changed)
        RequestState();
}

bool TReceiverMessager::UpdateMatch()
{
    // An empty name (a watched file that does not exist, or an empty published value) never
    // matches, or two unset names would count as the acquisition writing our file.
    FOnline = Connected() && FAcquisitionFile != NoFile && !FAcquisitionFile.empty() && FWatchedFile != NoFile &&
              FAcquisitionFile == FWatchedFile;
    return FOnline;
}

bool TReceiverMessager::RequestState() { return SendToScheduler(msRequestState, 0); }

bool TReceiverMessager::ReadAcquisitionFile()
{
    std::string value;
    bool found = false;
    if (!ReadIniValue(OrvaneIniPath(), "MessageCommunication", FIniKey, value, found))
        return false;
    FAcquisitionFile = found ? value : std::string(NoFile);
    UpdateMatch();
    return true;
}

void TReceiverMessager::HandleState(bool resumed, const std::function<void()> &event)
{
    FResumedFlag = resumed;
    if (!ReadAcquisitionFile())
        throw std::runtime_error("the initialisation file cannot be read");
    if (event)
        event();
}

void TReceiverMessager::HandleResumed() { HandleState(true, OnResumed); }

std::optional<std::int64_t> TReceiverMessager::HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    switch (msg) {
    case msCreatingFile:
        HandleState(false, OnCreatingFile);
        return msAck;
    case msRestarted:
        HandleState(true, OnRestarted);
        return msAck;
    case msResumed:
        HandleResumed();
        return msAck;
    case msSuspended:
        HandleState(false, OnSuspended);
        return msAck;
    default:
        return TUserMessager::HandleMessage(msg, wparam, lparam);
    }
}

// ---------------------------------------------------------------------------------------------

TTRAReceiver::TTRAReceiver()
{
    SetWinID(22);
    FKind = 6;
    FIniKey = "TRAFile";
}

std::optional<std::int64_t> TTRAReceiver::HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    if (msg != msRunning)
        return TReceiverMessager::HandleMessage(msg, wparam, lparam);
    // The scheduler is released first: it must not wait for a handler that may pump messages.
    wintransport::ReplyMessage(msAck);
    if (FRunningEntered)
        return msAck;
    FRunningEntered = true;
    struct TLeave {
        bool &Flag;
        ~TLeave() { Flag = false; }
    } leave{FRunningEntered};
    try {
        if (!ResumedFlag())
            HandleResumed();
        if (OnRunning) {
            const std::int64_t count = std::clamp<std::int64_t>(lparam, 0, std::numeric_limits<std::int32_t>::max());
            OnRunning(static_cast<std::int32_t>(count));
        }
    } catch (...) {
        // Already answered; a failure here only ends this notification's handling.
    }
    return msAck;
}
