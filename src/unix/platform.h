#pragma once

// What the key wait needs of the system that differs between POSIX systems.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <optional>

#include <time.h>

namespace console {

enum class Readiness { Readable, HungUp, TimedOut, Interrupted, Failed };

// Waits until the descriptor has something to read or has hung up, at most `limit` if one is
// given, with `whileWaiting` as the signal mask meanwhile. The mask is set and taken back
// atomically with the wait, so a signal blocked outside it can be handled only during the wait,
// never just before it begins: then it says Interrupted.
Readiness waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                       const sigset_t& whileWaiting);

// The signals that a handler can catch and whose default action ends the process. A signal that
// finds the list full is left out, whatever the system's number of signals.
struct SignalList {
    int signals[128];
    std::size_t count;

    void add(int signal) {
        if (count < std::size(signals)) {
            signals[count++] = signal;
        }
    }
};
SignalList endingSignals();

// For the platform files: a wait's limit as the system takes it, and what a wait's result means.
inline timespec asTimespec(std::chrono::milliseconds limit) {
    const long long milliseconds = limit.count() > 0 ? limit.count() : 0;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_nsec = static_cast<long>(milliseconds % 1000 * 1000000);
    return timeout;
}

inline Readiness readinessOf(int ready, int error) {
    if (ready > 0) {
        return Readiness::Readable;
    }
    if (ready == 0) {
        return Readiness::TimedOut;
    }
    return error == EINTR ? Readiness::Interrupted : Readiness::Failed;
}

}  // namespace console
