#pragma once

// What the key wait needs of the system that differs between POSIX systems: how to wait for the
// terminal with a time limit (wait_ppoll.cpp; wait_pselect.cpp where poll does not serve
// terminals, as on macOS); which signals end a process, and how input is noticed
// (platform_*.cpp), with the bound of a read in line.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include <time.h>

namespace console {

// Where one step of the wait leaves it: on to the next step (for a read: with a byte), back to
// the top of the loop to look at the terminal again, or at the end, the terminal gone.
enum class Step { Next, Again, Gone };

// Waits until the descriptor has something to read, or has hung up (the read then finds the
// end), at most `limit` if one is given, with `whileWaiting` as the signal mask meanwhile. The
// mask is set and taken back atomically with the wait, so a signal blocked outside it can be
// handled only during the wait, never just before it begins. Next when there is something to
// read; Again when the limit is over or a signal came; Gone when the wait fails.
Step waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                  const sigset_t& whileWaiting);

// Asks the system to send us kNotice whenever input comes to the terminal, whoever then reads
// it, so that a wait can tell that another reader took a byte it never saw; and kWake when the
// parent that started us ends. Where the system cannot, nothing changes.
void askForNotices(int terminal);

// Bounds the read in line that is about to begin: kWake comes once `limit` is over, and cuts
// it short. None: no bound. Where the system cannot, the read is not bounded.
void boundTheRead(std::optional<std::chrono::milliseconds> limit);

// For the wait files: a wait's limit as the system takes it, and what a wait's result means.
inline timespec asTimespec(std::chrono::milliseconds limit) {
    const long long milliseconds = limit.count() > 0 ? limit.count() : 0;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_nsec = static_cast<long>(milliseconds % 1000 * 1000000);
    return timeout;
}

inline Step stepOf(int ready, int error) {
    if (ready > 0) {
        return Step::Next;
    }
    return ready == 0 || error == EINTR ? Step::Again : Step::Gone;
}

}  // namespace console
