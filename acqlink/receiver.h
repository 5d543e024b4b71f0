#pragma once
// The receivers of the scheduler's notifications about the acquisition's current file.
//
// Threads: as every messager, a receiver lives on the main thread; each notification is
// handled inside the main thread's event loop while the scheduler waits for the answer, and
// the On... events are called there, synchronously. An event may pump the event loop; a
// running notification that arrives meanwhile is dropped (it is answered msAck at once).
// Events may throw: the notification is then answered 0 (the running one stays msAck).
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "acqlink/messager.h"

// Status words by index 0...5: "[checking]", "[creating file]", "[restarted]", "[resumed]",
// "[running]", "[suspended]".
extern const std::array<std::string, 6> StatusTexts;
constexpr int StatusChecking = 0, StatusCreatingFile = 1, StatusRestarted = 2, StatusResumed = 3,
              StatusRunning = 4, StatusSuspended = 5;

// The canonical form of a file name for comparison with the published one: the absolute path
// with symbolic links, "." and ".." resolved, letter case kept (names that differ in case are
// different files here). A name that does not exist gives "". When the last path component
// holds "*" or "?", only the directory is resolved and the pattern appended unchanged.
std::string NormalizeFileName(const std::string &name);

class TReceiverMessager : public TUserMessager {
public:
    TReceiverMessager(); // "OrvaneWinID" 20

    // WatchedFile = NormalizeFileName(name) ("<none>" stays "<none>"), UpdateMatch, and
    // RequestState when WatchedFile changed.
    void SetWatchedFile(const std::string &name);
    // Online = Connected and AcquisitionFile != "<none>" and AcquisitionFile == WatchedFile.
    bool UpdateMatch();
    // Asks the scheduler to repeat the current state (msRequestState); the answer comes later
    // as a notification.
    bool RequestState();
    // Reads IniKey from orvane.ini into AcquisitionFile ("<none>" when missing), then
    // UpdateMatch. False (AcquisitionFile unchanged) when the file cannot be read.
    bool ReadAcquisitionFile();

    const std::string &AcquisitionFile() const { return FAcquisitionFile; }
    const std::string &WatchedFile() const { return FWatchedFile; }
    const std::string &IniKey() const { return FIniKey; }
    bool Online() const { return FOnline; }
    bool ResumedFlag() const { return FResumedFlag; }

    // Called on the main thread after the matching notification has been taken in; Online()
    // then tells whether it concerns the watched file.
    std::function<void()> OnCreatingFile;
    std::function<void()> OnRestarted;
    std::function<void()> OnResumed;
    std::function<void()> OnSuspended;
    std::function<void(std::int32_t count)> OnRunning; // count: sets the acquisition reports

protected:
    std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) override;
    // The whole resumed handling; throws when the initialisation file cannot be read.
    void HandleResumed();
    std::string FIniKey = "UnknownFileType";
    bool FRunningEntered = false; // re-entry guard of the running notification

private:
    void HandleState(bool resumed, const std::function<void()> &event);
    std::string FAcquisitionFile = "<none>";
    std::string FWatchedFile = "<none>";
    bool FOnline = false;
    bool FResumedFlag = false;
};

// The receiver for transient data files: kind 6 ("R-TRA"), "OrvaneWinID" 22, IniKey "TRAFile",
// and the running notification (msRunning, released with msAck before it is handled).
class TTRAReceiver : public TReceiverMessager {
public:
    TTRAReceiver();

protected:
    std::optional<std::int64_t> HandleMessage(std::uint32_t msg, std::int64_t wparam, std::int64_t lparam) override;
};
