#pragma once

// What the key wait needs of the system that differs between POSIX systems: how to wait for the
// terminal with a time limit (wait_ppoll.cpp; wait_pselect.cpp where poll does not serve
// terminals, as on macOS); and which signals end a process, how input is noticed, how the
// parent's end is told and how a read in line is bounded (platform_linux.cpp, or
// platform_macos.cpp where the system has none of these).

#include "unix/wait_machine.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iterator>
#include <optional>

#include <time.h>

namespace console {

// The signal with which the system tells us that input has come to the terminal, whoever then
// reads it (askForNotices). Ignored by default, so that a stray one ends nothing; and one that
// the system did not send is no notice.
inline constexpr int kNotice = SIGURG;

// Waits until the descriptor has something to read, or has hung up (the read then finds the
// end), at most `limit` if one is given (a negative descriptor: for a signal or the limit
// alone), with `whileWaiting` as the signal mask meanwhile. The mask is set and taken back
// atomically with the wait, so a signal blocked outside it can be handled only during the wait,
// never just before it begins.
Waited waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                    const sigset_t& whileWaiting);

// Asks the system to send us kNotice whenever input comes to the terminal, whoever then reads
// it, so that a wait can tell that another reader took a byte it never saw; and wakeSignal()
// when the parent that started us ends. Where the system cannot, nothing changes.
void askForNotices(int terminal);

// Whether askForNotices gets notices of input from this system.
bool sendsNotices();

// The signal of our own with which the system wakes us: a read in line's bound over, or the
// parent's end. Sent by anyone else, it is the ending signal it always is. 0 where there is none.
int wakeSignal();

// Bounds the read in line that is about to begin: a signal of ours comes once `limit` is over,
// and cuts it short. None: no bound. Where no bound can be had, the read is not bounded.
void boundTheRead(std::optional<std::chrono::milliseconds> limit);

// What a signal that the system sent tells, from what it carries.
enum class Wake {
    Nothing,      // nothing of ours: the signal is what it always is
    ReadBound,    // the bound of a read in line is over
    MaybeParent,  // the parent's end, if the parent is gone
};
Wake wakeOf(int signal, const siginfo_t& info);
// Whether the system itself sent this kNotice, for input on the terminal.
bool isInputNotice(const siginfo_t& info, int terminal);

// The signals that a handler can catch and whose default action ends the process. A signal that
// finds the list full, or has no room in the notes, is left out.
struct SignalList {
    int signals[kSignalRoom];
    std::size_t count;

    void add(int signal) {
        if (count < std::size(signals) && signal > 0 && signal < kSignalRoom) {
            signals[count++] = signal;
        }
    }
};
// The platform's own, beside those every POSIX system has.
void addPlatformEndingSignals(SignalList& list);

// For the wait files: a wait's limit as the system takes it.
inline timespec asTimespec(std::chrono::milliseconds limit) {
    const long long milliseconds = limit.count() > 0 ? limit.count() : 0;
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
    timeout.tv_nsec = static_cast<long>(milliseconds % 1000 * 1000000);
    return timeout;
}

inline Waited waitedOf(int ready, int error) {
    if (ready > 0) {
        return Waited::Ready;
    }
    if (ready == 0) {
        return Waited::TimeUp;
    }
    return error == EINTR ? Waited::Interrupted : Waited::Failed;
}

}  // namespace console
