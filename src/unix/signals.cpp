// The signal table of the key wait, its handlers, and the masks that say when they may run.

#include "unix/signals.h"

#include "unix/terminal_mode.h"

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace console {
namespace {

extern "C" void onEndingSignal(int signal);
extern "C" void onStopSignal(int signal);
extern "C" void onContinue(int signal);
extern "C" void onRefusedCall(int signal);
extern "C" void onNotice(int signal);

struct HandledSignal {
    int signal;
    void (*handler)(int);
    struct sigaction previous;
    bool installed;       // false for a signal ignored when we started: it stays ignored
    bool blockedAtStart;  // the kernel would not send it then, nor stop us with it
};

// Room for every ending signal, the three stops, SIGCONT and kNotice. Written only before the
// handlers are installed.
constexpr std::size_t kTableSize = std::extent_v<decltype(SignalList::signals)> + 5;
HandledSignal g_table[kTableSize];
std::size_t g_tableCount = 0;
sigset_t g_handledSet;  // every signal of the table, blocked in each handler: they never nest

// How many times the process has been continued; tells a stop that happened from one discarded.
volatile std::sig_atomic_t g_continues = 0;
// How many times the system has told us that input came to the terminal.
volatile std::sig_atomic_t g_inputNotices = 0;
// The parent that started us, and whether it has ended since.
pid_t g_parent = 0;
volatile std::sig_atomic_t g_parentEnded = 0;

// ---- The handlers. All of this part is async-signal-safe: besides the terminal's own
// (terminal_mode.h), it calls sigaction, sigprocmask, raise and getppid, and nothing else.

void setAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = g_handledSet;
    // No SA_RESTART: a handled signal ends the wait's call, and the wait takes the terminal
    // again before it waits on.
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

void setMaskOf(int signal, int how) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(how, &only, nullptr);
}

// From a handler of the signal: lets its default action (to end the process, or to stop it)
// happen now. Every other handled signal stays blocked meanwhile: a kill that comes while we
// are stopped acts once we go on, as for any stopped process.
void takeDefaultAction(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
    setMaskOf(signal, SIG_UNBLOCK);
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
    cutShortTheRead();
}

// Also after a stop we could not see coming (SIGSTOP). It ends the wait, which then takes the
// terminal again.
extern "C" void onContinue(int) {
    const KeptErrno kept;
    g_continues = g_continues + 1;
    cutShortTheRead();
}

// A stop that was ignored or blocked at the start, caught for one call: the call fails, and
// nothing stops.
extern "C" void onRefusedCall(int) {}

// Input has come: it ends the wait, which looks whether it was ours to read. Or the parent that
// started us has ended: if that was a script that started us with "&", its shell is taking the
// terminal back, and keeps the settings it then finds as its own. We are still in the
// foreground: give the terminal back now, before the shell looks, and let the wait see.
extern "C" void onNotice(int) {
    const KeptErrno kept;
    g_inputNotices = g_inputNotices + 1;
    if (!g_parentEnded && getppid() != g_parent) {
        giveTerminalBack();
        g_parentEnded = 1;
    }
}

// ---- The table, built and taken down on the main path.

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
    // So is kNotice, which only the system sends us, as asked, while we wait.
    entry.installed = signal == SIGCONT || signal == kNotice ||
                      entry.previous.sa_handler != SIG_IGN;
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

SignalList endingSignals() {
    SignalList list{};
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
        list.add(signal);
    }
    addPlatformEndingSignals(list);
    return list;
}

void startHandlingSignals() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    g_tableCount = 0;
    g_parent = getppid();
    g_parentEnded = 0;
    sigemptyset(&g_handledSet);
    const SignalList ending = endingSignals();
    for (std::size_t i = 0; i < ending.count; ++i) {
        add(ending.signals[i], onEndingSignal, before);
    }
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        add(signal, onStopSignal, before);
    }
    add(SIGCONT, onContinue, before);
    add(kNotice, onNotice, before);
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
    sigdelset(&whileWaiting_, kNotice);
    whileReading_ = whileWaiting_;
    sigaddset(&whileReading_, kNotice);
}

HandledSignalsBlocked::~HandledSignalsBlocked() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

HandledSignalsBlocked::LetIn::LetIn(const HandledSignalsBlocked& blocked) {
    sigprocmask(SIG_SETMASK, &blocked.whileReading_, nullptr);
}

HandledSignalsBlocked::LetIn::~LetIn() {
    sigprocmask(SIG_BLOCK, &g_handledSet, nullptr);
}

StopLetIn::StopLetIn(int stop) : stop_(stop) {
    if (entryFor(stop) == nullptr) {
        stop_ = 0;
        return;
    }
    caughtForTheCallAlone_ = !sentByTheKernel(stop);
    if (caughtForTheCallAlone_) {
        setAction(stop, onRefusedCall);
    }
    setMaskOf(stop, SIG_UNBLOCK);
}

StopLetIn::~StopLetIn() {
    if (stop_ == 0) {
        return;
    }
    setMaskOf(stop_, SIG_BLOCK);
    if (caughtForTheCallAlone_) {
        const HandledSignal* entry = entryFor(stop_);
        if (entry->installed) {
            setAction(stop_, entry->handler);
        } else {
            sigaction(stop_, &entry->previous, nullptr);
        }
    }
}

long continues() {
    return g_continues;
}

namespace {

bool pending(int signal) {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

}  // namespace

bool continuePending() {
    return pending(SIGCONT);
}

long inputNotices() {
    return g_inputNotices;
}

bool parentEnded() {
    return g_parentEnded != 0;
}

bool parentEndedSince() {
    return getppid() != g_parent;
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
