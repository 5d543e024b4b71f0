/*
 * Implements the client side of the scheduler protocol on top of a hidden window. Incoming
 * messages pass from the window through WindowProc, which filters them, to the virtual
 * HandleMessage, where each class handles its own numbers and hands the rest to its base. Outgoing
 * requests go to the scheduler entry that Connect stores, and msAck is the only answer that counts
 * as success. FWantsConnection outlives a lost registration, so that the scheduler can later ask
 * the client to register again.
 */
#include "acqlink/messager.h"

#include <array>
#include <cstdio>

#include "trfile/notifier.h"

namespace {
std::string &TitleStorage()
{
    // Local static, so the title exists at first use, even from a constructor that runs during
    // static initialisation.
    static std::string title = "Orvane TR-Kelpfeat";
    return title;
}
} // namespace

std::string KindName(int kind)
{
    static const std::array<const char *, 9> names = {"Undefined", "Scheduler", "S-PRI", "S-TRA", "S-TRF",
                                                      "R-PRI",     "R-TRA",     "R-TRF", "AcqClient"};
    if (kind < 0 || kind >= static_cast<int>(names.size()))
        return names[0];
    return names[static_cast<std::size_t>(kind)];
}

std::string VersionText(std::uint16_t version)
{
    // Both bytes are printed as decimal numbers: 0x010A gives "V1.10".
    return "V" + std::to_string(version >> 8) + "." + std::to_string(version & 0xFF);
}

const std::string &ApplicationTitle() { return TitleStorage(); }

void SetApplicationTitle(std::string title) { TitleStorage() = std::move(title); }

// ---------------------------------------------------------------------------------------------

TMessager::TMessager()
{
    FKind = 0;
    FActive = true;
    // The callback holds a plain pointer to this object, so the object must not move, and the
    // window must go before it does.
    FWindow = std::make_unique<wintransport::TWindowSocket>(
        [this](std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) { return WindowProc(msg, wparam, lparam); });
    FWindow->SetProperty("OrvaneWinID", 0);
    FWindow->SetProperty("RespondAddress", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)));
    FWindow->SetText(ApplicationTitle());
}

TMessager::~TMessager()
{
    // Cleared first, so that a message arriving while the window is taken down gets 0 and does not
    // reach a handler.
    FActive = false;
    FWindow->RemoveProperty("RespondAddress");
    FWindow.reset();
}

TWindowHandle TMessager::Handle() const { return FWindow->Handle(); }

void TMessager::SetWinID(std::int32_t id) { FWindow->SetProperty("OrvaneWinID", id); }

// Stops exceptions from handlers here; the sender then gets 0, which it cannot tell from an
// unhandled message.
std::int64_t TMessager::WindowProc(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    if (msg < msFirstUser || msg > msLastUser || !FActive)
        return 0; // what the default window procedure answers to a message it does not know
    try {
        return HandleMessage(msg, wparam, lparam).value_or(0);
    } catch (...) {
        return 0;
    }
}

std::optional<std::int64_t> TMessager::HandleMessage(std::uint32_t msg, std::int64_t, std::int64_t)
{
    if (msg == msAlive)
        return msAck;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

TUserMessager::TUserMessager() = default;

TUserMessager::~TUserMessager()
{
    // Runs while the base class still owns the window, since unregistering sends its handle. The
    // qualified name says plainly that overrides in derived classes, already destroyed, take no
    // part.
    TUserMessager::Disconnect(true);
    Window().RemoveProperty("OrvaneWinID");
}

bool TUserMessager::Connect()
{
    RefreshWindowList();
    Disconnect(false);
    // Set before the search, so that a client that finds no scheduler still accepts a msReconnect
    // from one started later.
    FWantsConnection = true;
    const TWindowHandle scheduler = FindScheduler();
    if (scheduler == 0)
        return false;
    const auto version = wintransport::GetWindowProperty(scheduler, "OrvaneVersionID");
    if (!version)
        return false; // it went away between the search and the question
    if (*version == MessagerVersion) {
        // The entry stays even when the registration is not acknowledged. SendToScheduler then
        // refuses because FConnected is false, while Disconnect still sends msUnregister.
        FSchedulerEntry = std::make_unique<TWindowEntry>(1, true, scheduler);
        const auto answer = wintransport::SendMessage(scheduler, msRegister, Handle(), 0);
        FConnected = answer && *answer == msAck;
        return FConnected;
    }
    const std::string text = ApplicationTitle() + " (Messager " + VersionText(MessagerVersion) +
                             ") is not compatible to the current version of Message Scheduler " + " (Messager " +
                             VersionText(static_cast<std::uint16_t>(*version)) + ")." + "\r" +
                             "No online support available.";
    if (FNotifier != nullptr)
        FNotifier->ShowMessage(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    return false;
}

bool TUserMessager::Disconnect(bool clearWish)
{
    bool result = false;
    if (FSchedulerEntry) {
        const auto answer = wintransport::SendMessage(FSchedulerEntry->Handle, msUnregister, Handle(), 0);
        result = answer && *answer == msAck;
        // Dropped whatever the answer was, so a second call sends nothing and returns false.
        FSchedulerEntry.reset();
    }
    FConnected = false;
    if (clearWish)
        FWantsConnection = false;
    return result;
}

bool TUserMessager::SendToScheduler(std::uint32_t msg, std::int64_t lparam)
{
    if (!FSchedulerEntry || !FConnected)
        return false;
    const auto answer = wintransport::SendMessage(FSchedulerEntry->Handle, msg, Kind(), lparam);
    const bool success = answer && *answer == msAck;
    // Combined with the old value rather than assigned, so that a connection cleared while the
    // send was waiting is not marked as connected again.
    FConnected = FConnected && success;
    return success;
}

std::optional<std::int64_t> TUserMessager::HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam)
{
    switch (msg) {
    case msReconnect:
        if (!FWantsConnection)
            return 0;
        // Connect starts by refreshing the window list, so a restarted scheduler with a new handle
        // can be found.
        return Connect() ? msAck : 0;
    case msDisconnect:
        // Keeps the wish, so a later msReconnect works. The answer is msAck only if the scheduler
        // acknowledged the msUnregister sent from within this handler.
        return Disconnect(false) ? msAck : 0;
    default:
        return TMessager::HandleMessage(msg, wparam, lparam);
    }
}
