// The signal table of the key wait and its handlers.

#include "unix/signals.h"

#include "unix/platform.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include <unistd.h>

namespace console {
namespace {

// ---- State shared with the handlers. Written only while every handled signal is blocked, so
// a handler always sees it whole.

int g_terminal = -1;
termios g_found{};    // the settings the terminal had when the wait last took it
termios g_written{};  // the wait mode as the terminal took it when the wait last wrote it
// The terminal may hold the wait mode: set before the wait mode is written, cleared when the
// found settings are given back.
volatile std::sig_atomic_t g_changed = 0;
// How many times the process has been continued; tells a stop that happened from one discarded.
volatile std::sig_atomic_t g_continues = 0;

extern "C" void onEndingSignal(int signal);
extern "C" void onStopSignal(int signal);
extern "C" void onContinue(int signal);

struct HandledSignal {
    int signal;
    void (*handler)(int);
    struct sigaction previous;
    bool installed;        // false for a signal ignored when we started: it stays ignored
    bool blockedAtStart;   // the kernel would not send it then, nor stop us with it
};

// Room for every ending signal, the three stops and SIGCONT.
constexpr std::size_t kTableSize = std::extent_v<decltype(SignalList::signals)> + 4;
HandledSignal g_table[kTableSize];
std::size_t g_tableCount = 0;
sigset_t g_handledSet;  // every signal of the table, blocked in each handler: they never nest

// All that follows down to the end of the handlers is async-signal-safe: tcgetattr, tcgetpgrp,
// getpgrp, tcsetattr, cfgetispeed, cfgetospeed, memcmp, sigaction, sigprocmask and raise are,
// and nothing else is called.

void setAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = g_handledSet;
    // No SA_RESTART: the waits are never restarted anyway. A handled signal ends the wait, and
    // the wait takes the terminal again before it waits on.
    sigaction(signal, &action, nullptr);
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
// the wait takes it again once we go on. If the stop is discarded (an orphaned process group)
// we simply go on.
extern "C" void onStopSignal(int signal) {
    const KeptErrno kept;
    giveTerminalBack();
    takeDefaultAction(signal);
    setAction(signal, onStopSignal);
}

// Also after a stop we could not see coming (SIGSTOP). It ends the wait, which then takes the
// terminal again.
extern "C" void onContinue(int) {
    g_continues = g_continues + 1;  // nothing here touches errno
}

void add(int signal, void (*handler)(int), const sigset_t& blocked) {
    if (g_tableCount == kTableSize) {
        return;
    }
    HandledSignal& entry = g_table[g_tableCount++];
    entry.signal = signal;
    entry.handler = handler;
    sigaction(signal, nullptr, &entry.previous);
    // A signal ignored by whoever started us (nohup, trap '' INT) stays ignored. SIGCONT is
    // handled whatever was done with it: it continues us in any case, and the wait must know.
    entry.installed = signal == SIGCONT || entry.previous.sa_handler != SIG_IGN;
    entry.blockedAtStart = sigismember(&blocked, signal) == 1;
    sigaddset(&g_handledSet, signal);
}

const HandledSignal* entryFor(int signal) {
    for (std::size_t i = 0; i < g_tableCount; ++i) {
        if (g_table[i].signal == signal) {
            return &g_table[i];
        }
    }
    return nullptr;
}

// Whether the kernel would stop a background job with this signal: it does not where whoever
// started us ignored or blocked it.
bool sentByTheKernel(int stop) {
    const HandledSignal* entry = entryFor(stop);
    return entry != nullptr && entry->installed && !entry->blockedAtStart;
}

}  // namespace

bool holdsWrittenMode(const termios& settings) {
    return g_changed && sameSettings(settings, g_written);
}

void giveTerminalBack() {
    if (!g_changed) {
        return;
    }
    termios now{};
    if ((tcgetattr(g_terminal, &now) == 0 && holdsWrittenMode(now)) ||
        tcgetpgrp(g_terminal) == getpgrp()) {
        tcsetattr(g_terminal, TCSANOW, &g_found);
        g_changed = 0;
    }
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void startHandlingSignals(int terminal) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    g_terminal = terminal;
    g_changed = 0;
    g_tableCount = 0;
    sigemptyset(&g_handledSet);
    const SignalList ending = endingSignals();
    for (std::size_t i = 0; i < ending.count; ++i) {
        add(ending.signals[i], onEndingSignal, before);
    }
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        add(signal, onStopSignal, before);
    }
    add(SIGCONT, onContinue, before);
    for (std::size_t i = 0; i < g_tableCount; ++i) {
        if (g_table[i].installed) {
            setAction(g_table[i].signal, g_table[i].handler);
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void stopHandlingSignals() {
    const HandledSignalsBlocked blocked;
    giveTerminalBack();
    for (std::size_t i = 0; i < g_tableCount; ++i) {
        if (g_table[i].installed) {
            sigaction(g_table[i].signal, &g_table[i].previous, nullptr);
        }
    }
}  // a signal that came meanwhile acts now, as it would have without us

HandledSignalsBlocked::HandledSignalsBlocked() {
    sigprocmask(SIG_BLOCK, &g_handledSet, &before_);
    whileWaiting_ = before_;
    sigdelset(&whileWaiting_, SIGCONT);
}

HandledSignalsBlocked::~HandledSignalsBlocked() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void HandledSignalsBlocked::letPendingAct() const {
    sigprocmask(SIG_SETMASK, &whileWaiting_, nullptr);
    sigprocmask(SIG_BLOCK, &g_handledSet, nullptr);
}

void noteTerminalTaken(const termios& found) {
    g_found = found;
    g_changed = 1;
}

void noteWaitModeWritten(const termios& written) {
    g_written = written;
}

HandledSignalsBlocked::StopLetIn::StopLetIn(int stop) {
    sigemptyset(&only_);
    if (sentByTheKernel(stop)) {
        sigaddset(&only_, stop);
    }
    sigprocmask(SIG_UNBLOCK, &only_, nullptr);
}

HandledSignalsBlocked::StopLetIn::~StopLetIn() {
    sigprocmask(SIG_BLOCK, &only_, nullptr);
}

long continues() {
    return g_continues;
}

int backgroundStop() {
    for (const int stop : {SIGTTOU, SIGTTIN}) {
        if (sentByTheKernel(stop)) {
            return stop;
        }
    }
    return 0;
}

}  // namespace console
