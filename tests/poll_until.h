#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

// Asks `done` until it says yes or the limit has passed, and at least once; whether it said yes.
// `done` is told the time left, so that a wait of its own (a poll on a descriptor) ends with the
// limit; between asks there is a short pause, so that a check of something that does not wait
// costs little.
inline bool pollUntil(std::chrono::milliseconds limit,
                      const std::function<bool(std::chrono::milliseconds left)>& done,
                      std::chrono::microseconds pause = std::chrono::milliseconds(2)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
        if (done(left)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pause);
    }
}
