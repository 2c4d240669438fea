#include "unix/platform.h"
#include "unix/signals.h"

#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace console {
namespace {

// How a read in line is bounded: by a timer of our own, which sends the wake signal; or, where
// the system will not make one (no room for its queued signal: ulimit -i 0), by the process's
// alarm clock, where nobody else has set it and SIGALRM is let in, which then sends SIGALRM as
// the kernel's own.
enum class Bound { Untried, Timer, Alarm, None };
Bound g_bound = Bound::Untried;  // read by the handler, written before any bound is set
timer_t g_timer;

// With neither, a program that puts line mode back later may leave the wait reading in line
// mode: say so, once. A failed write of it has nowhere else to be told.
void sayTheReadIsUnbounded() {
    // "payreport: 터미널을 읽는 시간을 제한할 수 없습니다." (the time a read of the terminal
    // takes cannot be bounded)
    static const char line[] = "payreport: \xC5\xCD\xB9\xCC\xB3\xCE\xC0\xBB \xC0\xD0\xB4\xC2 "
                               "\xBD\xC3\xB0\xA3\xC0\xBB \xC1\xA6\xC7\xD1\xC7\xD2 \xBC\xF6 "
                               "\xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9.\n";
    const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    static_cast<void>(written);
}

Bound makeTheBound() {
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = wakeSignal();
    if (timer_create(CLOCK_MONOTONIC, &event, &g_timer) == 0) {
        return Bound::Timer;
    }
    itimerval alarm{};
    if (getitimer(ITIMER_REAL, &alarm) == 0 && alarm.it_value.tv_sec == 0 &&
        alarm.it_value.tv_usec == 0 && handledAndLetIn(SIGALRM)) {
        return Bound::Alarm;
    }
    sayTheReadIsUnbounded();
    return Bound::None;
}

}  // namespace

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
    if (prctl(PR_SET_PDEATHSIG, wakeSignal()) == 0 && getppid() != parent) {
        raise(wakeSignal());
    }
}

// The first real-time signal: nothing sends it by itself, so that neither a child we were left
// nor a stray SIGCHLD ever cuts a read in line short.
bool sendsNotices() {
    return true;
}

int wakeSignal() {
    return SIGRTMIN;
}

// The kernel's own notices carry the reason (POLL_IN, ...) and the descriptor: a process can
// send another no positive code.
bool isInputNotice(const siginfo_t& info, int terminal) {
    return info.si_code > 0 && info.si_fd == terminal;
}

// Our timer's signal carries SI_TIMER; the alarm clock's SIGALRM SI_KERNEL, which no process
// can send. Anything else of the wake signal's may be the parent's end, which the parent shows.
Wake wakeOf(int signal, const siginfo_t& info) {
    if (signal == wakeSignal()) {
        return info.si_code == SI_TIMER ? Wake::ReadBound : Wake::MaybeParent;
    }
    if (signal == SIGALRM && g_bound == Bound::Alarm && info.si_code == SI_KERNEL) {
        return Wake::ReadBound;
    }
    return Wake::Nothing;
}

void boundTheRead(std::optional<std::chrono::milliseconds> limit) {
    if (g_bound == Bound::Untried) {
        if (!limit) {
            return;
        }
        g_bound = makeTheBound();
    }
    const timespec after = asTimespec(limit.value_or(std::chrono::milliseconds(0)));
    switch (g_bound) {
    case Bound::Timer: {
        itimerspec once{};
        once.it_value = after;
        if (limit && after.tv_sec == 0 && after.tv_nsec == 0) {
            once.it_value.tv_nsec = 1;  // zero would disarm it
        }
        timer_settime(g_timer, 0, &once, nullptr);
        return;
    }
    case Bound::Alarm: {
        itimerval once{};
        once.it_value.tv_sec = after.tv_sec;
        once.it_value.tv_usec = static_cast<suseconds_t>(after.tv_nsec / 1000);
        if (limit && once.it_value.tv_sec == 0 && once.it_value.tv_usec == 0) {
            once.it_value.tv_usec = 1;
        }
        setitimer(ITIMER_REAL, &once, nullptr);
        return;
    }
    case Bound::Untried:
    case Bound::None:
        break;
    }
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
