#pragma once

// What the key wait needs of the system that differs between POSIX systems.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>

namespace console {

enum class Readiness { Readable, TimedOut, Interrupted, Failed };

// Waits until the descriptor has something to read (or has hung up), at most `limit` if one is
// given, with `whileWaiting` as the signal mask meanwhile. The mask is set and taken back
// atomically with the wait, so a signal blocked outside it can be handled only during the wait,
// never just before it begins: then it says Interrupted.
Readiness waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                       const sigset_t& whileWaiting);

// The signals that a handler can catch and whose default action ends the process.
struct SignalList {
    int signals[96];
    std::size_t count;
};
SignalList endingSignals();

}  // namespace console
