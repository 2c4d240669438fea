#include "unix/platform.h"
#include "unix/signals.h"

#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace console {

// For input: the signal first, so that no SIGIO (which ends a process) is ever sent; then the
// owner, which turning O_ASYNC on sets to the terminal's foreground group, is made us alone. The
// descriptor is ours alone: closing it ends the notices. A parent that has ended before we
// asked is told of at once.
void askForNotices(int terminal) {
    const int flags = fcntl(terminal, F_GETFL);
    if (flags != -1 && fcntl(terminal, F_SETSIG, kNotice) == 0 &&
        fcntl(terminal, F_SETFL, flags | O_ASYNC) == 0) {
        fcntl(terminal, F_SETOWN, getpid());
    }
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, kWake) == 0 && getppid() != parent) {
        raise(kWake);
    }
}

// The kernel's own notices carry the reason (POLL_IN, ...) and the descriptor: a process can
// send another no positive code.
bool isInputNotice(const siginfo_t& info, int terminal) {
    return info.si_code > 0 && info.si_fd == terminal;
}

bool isReadBound(const siginfo_t& info) {
    return info.si_code == SI_TIMER;
}

void boundTheRead(std::optional<std::chrono::milliseconds> limit) {
    static timer_t timer;
    static bool made = false;
    if (!made) {
        if (!limit) {
            return;
        }
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = kWake;
        made = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
        if (!made) {
            return;
        }
    }
    itimerspec once{};
    once.it_value = asTimespec(limit.value_or(std::chrono::milliseconds(0)));
    if (limit && once.it_value.tv_sec == 0 && once.it_value.tv_nsec == 0) {
        once.it_value.tv_nsec = 1;  // zero would disarm it
    }
    timer_settime(timer, 0, &once, nullptr);
}

void addPlatformEndingSignals(SignalList& list) {
    for (const int signal : {SIGIO, SIGPWR}) {
        list.add(signal);
    }
#ifdef SIGSTKFLT  // not on every processor
    list.add(SIGSTKFLT);
#endif
#ifdef SIGEMT  // MIPS, SPARC and Alpha only
    list.add(SIGEMT);
#endif
    // The C library keeps the real-time signals below SIGRTMIN for itself: they cannot be
    // handled, and end the process with the terminal as it is.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        list.add(signal);
    }
}

}  // namespace console
