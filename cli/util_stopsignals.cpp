/*
 * A stop signal travels from the handler through a non-blocking pipe to a socket notifier, whose
 * activation runs Drain and then the callback as ordinary event-loop code. The pipe and the saved
 * handlers are globals because a signal handler receives no object pointer.
 */
#include "cli/util_stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int StopPipe[2] = {-1, -1};
struct sigaction PreviousInt;
struct sigaction PreviousTerm;

extern "C" void StopSignalHandler(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe only means that a stop is already pending.
    [[maybe_unused]] const ssize_t written = ::write(StopPipe[1], &byte, 1);
    errno = savedErrno;
}
} // namespace

TStopSignals::TStopSignals(std::function<void(int)> onStop, QObject *parent) : QObject(parent), OnStop(std::move(onStop))
{
    // O_NONBLOCK lets the read loop in Drain end on an empty pipe and keeps the handler from
    // blocking on a full one.
    if (::pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    Notifier = std::make_unique<QSocketNotifier>(StopPipe[0], QSocketNotifier::Read);
    connect(Notifier.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = StopSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &PreviousInt);
    sigaction(SIGTERM, &action, &PreviousTerm);
    InstalledFlag = true;
}

TStopSignals::~TStopSignals()
{
    if (!InstalledFlag)
        return;
    // The old handlers return before the pipe closes, so later signals do not write to a closed
    // descriptor.
    sigaction(SIGINT, &PreviousInt, nullptr);
    sigaction(SIGTERM, &PreviousTerm, nullptr);
    Notifier.reset();
    ::close(StopPipe[0]);
    ::close(StopPipe[1]);
    StopPipe[0] = StopPipe[1] = -1;
}

void TStopSignals::Drain()
{
    unsigned char byte = 0;
    int last = 0;
    // Queued signals collapse into one call with the last number: SIGINT (2) followed by SIGTERM
    // (15) gives OnStop(15).
    while (::read(StopPipe[0], &byte, 1) == 1)
        last = byte;
    if (last != 0 && OnStop)
        OnStop(last);
}
