#pragma once
// Messagers: clients of the acquisition's message scheduler. Each owns a hidden window
// (wintransport::TWindowSocket) that the scheduler finds through the window list and to which
// it sends its messages.
//
// Threads: a messager is created, used and destroyed on one thread, the main thread, which runs
// the Qt event loop; all handlers (and so all events of derived classes) run there, inside the
// loop. Every send is synchronous and waits at most wintransport::SendTimeout().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "acqlink/windowlist.h"
#include "acqlink/wintransport.h"

class TNotifier;

// Message numbers of the scheduler protocol. msAck is the answer that means "done".
constexpr std::uint32_t msRegister = 1025;     // client -> scheduler: client handle, 0
constexpr std::uint32_t msAck = 1026;
constexpr std::uint32_t msUnregister = 1027;   // client -> scheduler: client handle, 0
constexpr std::uint32_t msReconnect = 1028;    // scheduler -> client
constexpr std::uint32_t msDisconnect = 1029;   // scheduler -> client
constexpr std::uint32_t msAlive = 1030;        // scheduler -> client
constexpr std::uint32_t msCreatingFile = 1035; // scheduler -> receiver
constexpr std::uint32_t msRestarted = 1036;
constexpr std::uint32_t msResumed = 1037;
constexpr std::uint32_t msSuspended = 1038;
constexpr std::uint32_t msRunning = 1041;      // second parameter: number of sets
constexpr std::uint32_t msRequestState = 1044; // client -> scheduler: client kind, 0
// Messages in this range go to the messager's handlers; all others get the default answer 0.
constexpr std::uint32_t msFirstUser = 1025;
constexpr std::uint32_t msLastUser = 1174;

// The protocol version this client speaks: V1.2.
constexpr std::uint16_t MessagerVersion = 0x0102;

// Kind numbers 0...8 and their names ("Undefined", "Scheduler", "S-PRI", ..., "AcqClient");
// an unknown kind gives "Undefined".
std::string KindName(int kind);
// "V<high byte>.<low byte>", e.g. 0x0102 gives "V1.2".
std::string VersionText(std::uint16_t version);

// The application title: the window text of every messager and the start of the version
// message. "Orvane TR-Kelpfeat" unless a program sets its own (the simulator does).
const std::string &ApplicationTitle();
void SetApplicationTitle(std::string title);

class TMessager {
public:
    TMessager();
    virtual ~TMessager();
    TMessager(const TMessager &) = delete;
    TMessager &operator=(const TMessager &) = delete;

    TWindowHandle Handle() const; // 0 when the window could not be created
    bool Active() const { return FActive; }
    std::uint8_t Kind() const { return FKind; }
    void SetWinID(std::int32_t id); // the window's "OrvaneWinID"

protected:
    // The handler of one message number in msFirstUser...msLastUser; nullopt when this
    // messager has none (the answer is then 0). An exception thrown here makes the answer 0.
    // Overrides call the base for numbers they do not handle. The base answers msAlive.
    virtual std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam);
    wintransport::TWindowSocket &Window() { return *FWindow; }
    std::uint8_t FKind = 0;

private:
    std::int64_t WindowProc(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam);
    bool FActive = false;
    std::unique_ptr<wintransport::TWindowSocket> FWindow;
};

// A messager that registers with the scheduler.
//  - not wanting a connection: after construction or Disconnect(true);
//  - wanting one, not registered: no scheduler, version mismatch, or after msDisconnect;
//  - registered: SchedulerEntry() present and Connected().
class TUserMessager : public TMessager {
public:
    TUserMessager();
    ~TUserMessager() override; // Disconnect(true)

    // Registers with the scheduler. False without a message when none runs; false with the
    // version message (through the notifier) when its version is not 0102h.
    bool Connect();
    // Unregisters when registered; true when the scheduler acknowledged. clearWish also drops
    // the wish to be connected, so a later msReconnect is refused.
    virtual bool Disconnect(bool clearWish);
    // Sends msg with Kind() and lparam to the scheduler; true on msAck. A failure clears
    // Connected() but keeps the entry. False when not registered.
    bool SendToScheduler(std::uint32_t msg, std::int64_t lparam);

    bool Connected() const { return FConnected; }
    bool WantsConnection() const { return FWantsConnection; }
    const TWindowEntry *SchedulerEntry() const { return FSchedulerEntry.get(); }

    // Where the version message goes; without one it goes to standard error.
    void SetNotifier(TNotifier *notifier) { FNotifier = notifier; }

protected:
    std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) override;

private:
    std::unique_ptr<TWindowEntry> FSchedulerEntry;
    bool FConnected = false;
    bool FWantsConnection = false;
    TNotifier *FNotifier = nullptr;
};
