#pragma once
// Turns SIGINT and SIGTERM into a call on the main thread: the handler only writes one byte to
// a pipe (async-signal-safe); a QSocketNotifier in the event loop reads it and calls OnStop.
// One instance at a time; the previous handlers are restored at destruction.
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class TStopSignals : public QObject {
public:
    explicit TStopSignals(std::function<void(int signal)> onStop, QObject *parent = nullptr);
    ~TStopSignals() override;
    // False if the pipe or the handlers could not be set up.
    bool Installed() const { return InstalledFlag; }
    // Handles a stop that is pending now, for callers between two event loops.
    void Poll() { Drain(); }

private:
    void Drain();

    std::function<void(int)> OnStop;
    std::unique_ptr<QSocketNotifier> Notifier;
    bool InstalledFlag = false;
};
