// The key wait on a POSIX terminal, reading the controlling terminal as the Windows console's
// _getch does: no echo, no Enter, the whole key consumed, and the terminal's settings given back
// on every way out. HACKING.md sets out the rules this file keeps.

#include "console.h"

#include "unix/key_decoder.h"
#include "unix/platform.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <optional>
#include <type_traits>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// ---- State shared with the signal handlers. Written only while every handled signal is
// blocked, so a handler always sees it whole.

int g_terminal = -1;
termios g_found{};  // the settings as we found them: what we give back, every time
// The terminal holds our settings: we wrote them and have not given the terminal back since.
volatile std::sig_atomic_t g_changed = 0;
// How many times the process has been continued; tells a stop that happened from one discarded.
volatile std::sig_atomic_t g_continues = 0;

enum class Role { Ending, Stopping, Continuing };

struct HandledSignal {
    int signal;
    Role role;
    struct sigaction previous;
    bool installed;  // false for a signal that was ignored when we started: it stays ignored
};

// Room for every ending signal, the three stops and SIGCONT.
HandledSignal g_handled[std::extent_v<decltype(console::SignalList::signals)> + 4];
std::size_t g_handledCount = 0;
sigset_t g_handledSet;  // every signal of g_handled, blocked in each handler: they never nest

bool inForeground(int terminal) {
    return tcgetpgrp(terminal) == getpgrp();
}

// All that follows down to the handlers is async-signal-safe: tcgetpgrp, getpgrp, tcsetattr,
// sigaction, sigprocmask and raise are, and nothing else is called.

// The terminal is only ever written while our process group has it in the foreground.
void giveTerminalBack() {
    if (g_changed && inForeground(g_terminal)) {
        tcsetattr(g_terminal, TCSANOW, &g_found);
        g_changed = 0;
    }
}

void setAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = g_handledSet;
    // No SA_RESTART: the waits are never restarted anyway. A handled signal ends the wait, and
    // the wait loop puts the wait mode back before it waits on.
    sigaction(signal, &action, nullptr);
}

extern "C" void onEndingSignal(int signal);
extern "C" void onStopSignal(int signal);
extern "C" void onContinue(int signal);

void installOurs() {
    for (std::size_t i = 0; i < g_handledCount; ++i) {
        const HandledSignal& handled = g_handled[i];
        if (handled.installed) {
            setAction(handled.signal, handled.role == Role::Ending     ? onEndingSignal
                                      : handled.role == Role::Stopping ? onStopSignal
                                                                       : onContinue);
        }
    }
}

void restorePrevious() {
    for (std::size_t i = 0; i < g_handledCount; ++i) {
        if (g_handled[i].installed) {
            sigaction(g_handled[i].signal, &g_handled[i].previous, nullptr);
        }
    }
}

// Keeps errno as the interrupted code had it.
class KeptErrno {
  public:
    KeptErrno() : saved_(errno) {}
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;
    ~KeptErrno() { errno = saved_; }

  private:
    int saved_;
};

// From a handler of the signal: lets its default action (to end the process, or to stop it)
// happen now. Every other handled signal stays blocked meanwhile: a kill that comes while we
// are stopped acts once we go on, as for any stopped process.
void takeDefaultAction(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Gives the terminal back, then dies of the same signal, so the parent sees how we ended.
extern "C" void onEndingSignal(int signal) {
    const KeptErrno kept;
    giveTerminalBack();
    takeDefaultAction(signal);
}

// Ctrl+Z, or SIGTTIN or SIGTTOU: the terminal goes back to the shell while we are stopped, and
// the wait loop takes it again once we go on. If the stop is discarded (an orphaned process
// group) we simply go on.
extern "C" void onStopSignal(int signal) {
    const KeptErrno kept;
    giveTerminalBack();
    takeDefaultAction(signal);
    setAction(signal, onStopSignal);
}

// Also after a stop we could not see coming (SIGSTOP). It ends the wait, and the wait loop puts
// the wait mode back.
extern "C" void onContinue(int) {
    g_continues = g_continues + 1;  // nothing here touches errno
}

// ---- The wait itself, outside the handlers.

// Blocks every handled signal for as long as it lives.
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked() { sigprocmask(SIG_BLOCK, &g_handledSet, &before_); }
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    ~HandledSignalsBlocked() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

    // The mask as it was: what to wait with.
    const sigset_t& before() const { return before_; }

    // Lets the signals that have come meanwhile be handled now, then blocks them again.
    void letPendingAct() const {
        sigprocmask(SIG_SETMASK, &before_, nullptr);
        sigprocmask(SIG_BLOCK, &g_handledSet, nullptr);
    }

  private:
    sigset_t before_;
};

void addHandled(int signal, Role role) {
    HandledSignal& handled = g_handled[g_handledCount++];
    handled.signal = signal;
    handled.role = role;
    sigaction(signal, nullptr, &handled.previous);
    // A signal ignored by whoever started us (nohup, trap '' INT) stays ignored.
    handled.installed = handled.previous.sa_handler != SIG_IGN;
    sigaddset(&g_handledSet, signal);
}

void startHandlingSignals(int terminal, const termios& found) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    g_terminal = terminal;
    g_found = found;
    g_changed = 0;
    g_handledCount = 0;
    sigemptyset(&g_handledSet);
    const console::SignalList ending = console::endingSignals();
    for (std::size_t i = 0; i < ending.count; ++i) {
        addHandled(ending.signals[i], Role::Ending);
    }
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        addHandled(signal, Role::Stopping);
    }
    addHandled(SIGCONT, Role::Continuing);
    installOurs();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void stopHandlingSignals() {
    const HandledSignalsBlocked blocked;
    giveTerminalBack();
    restorePrevious();
}  // a signal that came meanwhile acts now, as it would have without us

bool setSettings(int terminal, const termios& settings) {
    while (tcsetattr(terminal, TCSANOW, &settings) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// No echo and one byte at a time, with Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O taken as keys like any
// other; Ctrl+C, Ctrl+\ and Ctrl+Z work as before. Keys typed ahead are kept: one of them ends
// the wait at once.
constexpr tcflag_t kLocalFlagsOff = ICANON | ECHO | IEXTEN;
constexpr tcflag_t kInputFlagsOff = IXON;

termios waitingMode(const termios& found) {
    termios waiting = found;
    waiting.c_lflag &= ~kLocalFlagsOff;
    waiting.c_iflag &= ~kInputFlagsOff;
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    return waiting;
}

// tcsetattr succeeds when any of the changes took, so look at what the terminal now has.
bool inWaitingMode(int terminal) {
    termios now{};
    return tcgetattr(terminal, &now) == 0 && (now.c_lflag & kLocalFlagsOff) == 0 &&
           (now.c_iflag & kInputFlagsOff) == 0 && now.c_cc[VMIN] == 1 && now.c_cc[VTIME] == 0;
}

enum class Mode { Waiting, Refused, InBackground };

bool continuePending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

// A shell puts its own settings back while we are stopped, by SIGSTOP too, which can come
// between our write and our look. A try that a stop disturbed (a continue is pending) is made
// again; only tries that nothing disturbed count towards the terminal refusing the mode.
Mode enterWaitingMode(const termios& waiting, const HandledSignalsBlocked& blocked) {
    constexpr int kTries = 3;
    for (int tries = 0; tries < kTries;) {
        if (!inForeground(g_terminal)) {
            return Mode::InBackground;
        }
        g_changed = 1;
        if (setSettings(g_terminal, waiting) && inWaitingMode(g_terminal)) {
            return Mode::Waiting;
        }
        if (continuePending()) {
            blocked.letPendingAct();
        } else {
            ++tries;
        }
    }
    setSettings(g_terminal, g_found);
    g_changed = 0;
    return Mode::Refused;
}

bool installedFor(int signal) {
    for (std::size_t i = 0; i < g_handledCount; ++i) {
        if (g_handled[i].signal == signal) {
            return g_handled[i].installed;
        }
    }
    return false;
}

// In the background a job that needs its terminal stops until the shell hands it over (fg), as
// the kernel stops one that writes the terminal's settings (SIGTTOU) or, where that is ignored,
// reads it (SIGTTIN). False when no stop came of it: both ignored, or the process group is
// orphaned and the kernel discards its stops.
bool stopUntilContinued(const HandledSignalsBlocked& blocked) {
    const int stop = installedFor(SIGTTOU) ? SIGTTOU : SIGTTIN;
    if (!installedFor(stop)) {
        return false;
    }
    const std::sig_atomic_t continues = g_continues;
    kill(0, stop);
    blocked.letPendingAct();
    return g_continues != continues;
}

// The bytes that follow a key's first, each waited for with the signals let in as in the wait.
class TerminalBytes final : public console::ByteSource {
  public:
    TerminalBytes(int terminal, const sigset_t& whileWaiting)
        : terminal_(terminal), whileWaiting_(whileWaiting) {}

    std::optional<unsigned char> next(std::chrono::milliseconds limit) override {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + limit;
        console::Readiness ready = console::Readiness::Interrupted;
        while (ready == console::Readiness::Interrupted) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ready = console::waitReadable(terminal_, left, whileWaiting_);
        }
        unsigned char byte = 0;
        if (ready == console::Readiness::Readable && read(terminal_, &byte, 1) == 1) {
            return byte;
        }
        return std::nullopt;
    }

  private:
    int terminal_;
    const sigset_t& whileWaiting_;
};

// The first byte of the key, then the rest of it; -1 at once if there is no console to wait on.
// Handlers run only inside the waits, whose mask lets them in atomically: a stop can never come
// between taking the terminal and waiting on it, to leave the wait without its mode.
int waitForKey(int terminal, const termios& waiting) {
    const HandledSignalsBlocked blocked;
    for (;;) {
        switch (enterWaitingMode(waiting, blocked)) {
        case Mode::Waiting:
            break;
        case Mode::Refused:
            return -1;  // a terminal that cannot be put in the needed mode is no console
        case Mode::InBackground:
            if (!stopUntilContinued(blocked)) {
                return -1;
            }
            continue;
        }
        switch (console::waitReadable(terminal, std::nullopt, blocked.before())) {
        case console::Readiness::Readable:
            break;
        case console::Readiness::Interrupted:
            continue;  // stopped and continued, or only signalled: take the terminal again
        case console::Readiness::TimedOut:
        case console::Readiness::Failed:
            return -1;
        }
        if (!inForeground(terminal)) {
            continue;  // the input is the foreground job's, not ours
        }
        unsigned char first = 0;
        if (read(terminal, &first, 1) != 1) {
            return -1;  // hung up
        }
        TerminalBytes rest(terminal, blocked.before());
        console::consumeRestOfKey(first, rest);
        return first;
    }
}

}  // namespace

int console::_getch() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return -1;  // no controlling terminal: nobody to wait for
    }
    int key = -1;
    termios found{};
    if (tcgetattr(terminal, &found) == 0) {
        startHandlingSignals(terminal, found);
        key = waitForKey(terminal, waitingMode(found));
        stopHandlingSignals();
    }
    close(terminal);
    return key;
}
