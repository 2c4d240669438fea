#pragma once

// What the key wait needs of the system that differs between POSIX systems.

#include <chrono>
#include <cstddef>

namespace console {

// True once the descriptor has a byte to read; false if none came within the limit.
bool waitReadable(int descriptor, std::chrono::milliseconds limit);

// The signals that a handler can catch and whose default action ends the process.
struct SignalList {
    int signals[96];
    std::size_t count;
};
SignalList endingSignals();

}  // namespace console
