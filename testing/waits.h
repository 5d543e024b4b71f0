#pragma once
// How long a test waits for an event (a signal, a file state, a process's exit, a peer's answer)
// before it calls the wait a hang. Every wait ends as soon as its event comes; the bound only
// turns a hang into a failure with a message before CTest's own limit kills the program. Shared
// and sanitizer machines run many times slower than a desk, so the bound is minutes, and
// KF_TEST_WAIT_SCALE (a positive factor) stretches it further on a machine that needs more.
//
// Header only: the test programs of every folder and the fuzz replays use it without a library.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace testwait {

inline std::chrono::milliseconds HangBound()
{
    using namespace std::chrono_literals;
    double scale = 1.0;
    if (const char *text = std::getenv("KF_TEST_WAIT_SCALE")) {
        char *end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && *end == '\0' && value > 0.0 && value <= 1000.0)
            scale = value;
    }
    return std::chrono::milliseconds(static_cast<long long>(180000.0 * scale));
}

// The bound for Qt calls that take milliseconds as an int.
inline int HangBoundMs()
{
    return static_cast<int>(std::min<long long>(HangBound().count(), 0x7FFFFFFF));
}

// For states that give no signal (a file another process writes, a child's exit seen without
// reaping it): checks done() every few milliseconds until it holds or the hang bound passed.
// Returns done().
inline bool PollUntil(const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + HangBound();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace testwait
