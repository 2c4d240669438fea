// The signal table of the key wait, its handlers, and the masks that say when they may run.

#include "unix/signals.h"

#include "unix/terminal_mode.h"

#include <cerrno>
#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include <unistd.h>

namespace console {
namespace {

extern "C" void onEndingSignal(int signal);
extern "C" void onStopSignal(int signal);
extern "C" void onContinue(int signal);
extern "C" void onRefusedCall(int signal);
extern "C" void onNotice(int signal, siginfo_t* info, void* context);
extern "C" void onWake(int signal, siginfo_t* info, void* context);

struct HandledSignal {
    int signal;
    void (*handler)(int);
    void (*informedHandler)(int, siginfo_t*, void*);  // instead, where the handler needs to know who sent it
    struct sigaction previous;
    bool installed;       // false for a signal ignored when we started: it stays ignored
    bool blockedAtStart;  // the kernel would not send it then, nor stop us with it
};

// Room for every ending signal, the three stops, SIGCONT, kNotice and kWake. Written only before
// the handlers are installed.
constexpr std::size_t kTableSize = std::extent_v<decltype(SignalList::signals)> + 6;
HandledSignal g_table[kTableSize];
std::size_t g_tableCount = 0;
sigset_t g_handledSet;  // every signal of the table, blocked in each handler: they never nest

int g_terminal = -1;
pid_t g_parent = 0;  // the parent that started us

// What the handlers note, and takeCaught() reads and clears, with them blocked.
volatile std::sig_atomic_t g_ending = 0;
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_input = 0;
volatile std::sig_atomic_t g_parentEnded = 0;
bool g_parentEndTaken = false;  // the loop has been told of it: once is all

// ---- The handlers note what came, and cut a read in line short so that the loop acts on it.
// They call only getppid and what cutShortTheRead calls (fcntl), and keep errno.

class KeptErrno {
  public:
    KeptErrno() : saved_(errno) {}
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;
    ~KeptErrno() { errno = saved_; }

  private:
    int saved_;
};

extern "C" void onEndingSignal(int signal) {
    const KeptErrno kept;
    if (g_ending == 0) {
        g_ending = signal;
    }
    cutShortTheRead();
}

// Ctrl+Z, or SIGTTIN or SIGTTOU.
extern "C" void onStopSignal(int signal) {
    const KeptErrno kept;
    g_stop = signal;
    cutShortTheRead();
}

// Also after a stop we could not see coming (SIGSTOP): the loop takes the terminal again. A stop
// noted before it is over, as the kernel discards a pending stop for a continue.
extern "C" void onContinue(int) {
    const KeptErrno kept;
    g_continued = 1;
    g_stop = 0;
    cutShortTheRead();
}

// A stop that was ignored or blocked at the start, caught for one call: the call fails, and
// nothing stops.
extern "C" void onRefusedCall(int) {}

// Not cutting the read short: a read in line holds this signal back, and any other wait ends.
extern "C" void onNotice(int, siginfo_t* info, void*) {
    if (isInputNotice(*info, g_terminal)) {
        g_input = 1;
    }
}

// The bound of a read in line is over; or the parent has ended, as the parent itself shows. A
// SIGCHLD for anything else (a child that whoever exec'd us left us) changes nothing.
extern "C" void onWake(int, siginfo_t* info, void*) {
    const KeptErrno kept;
    if (isReadBound(*info)) {
        cutShortTheRead();
    } else if (g_parentEnded == 0 && getppid() != g_parent) {
        g_parentEnded = 1;
        cutShortTheRead();
    }
}

// ---- The table, built and taken down on the main path.

void setAction(const HandledSignal& entry, void (*handler)(int)) {
    struct sigaction action {};
    if (handler == nullptr && entry.informedHandler != nullptr) {
        action.sa_sigaction = entry.informedHandler;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = handler != nullptr ? handler : entry.handler;
    }
    action.sa_mask = g_handledSet;
    // No SA_RESTART: a handled signal ends the wait's call, and the loop acts on it.
    sigaction(entry.signal, &action, nullptr);
}

void setMaskOf(int signal, int how) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(how, &only, nullptr);
}

void add(int signal, void (*handler)(int), void (*informedHandler)(int, siginfo_t*, void*),
         const sigset_t& blocked) {
    if (g_tableCount == kTableSize) {
        return;
    }
    HandledSignal& entry = g_table[g_tableCount++];
    entry.signal = signal;
    entry.handler = handler;
    entry.informedHandler = informedHandler;
    sigaction(signal, nullptr, &entry.previous);
    // A signal ignored by whoever started us (nohup, trap '' INT) stays ignored. SIGCONT is
    // handled whatever was done with it: it continues us in any case, and the wait must know.
    // So are kNotice and kWake, which the system sends us, as asked, while we wait.
    entry.installed = signal == SIGCONT || signal == kNotice || signal == kWake ||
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

void setDefaultAction(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
}

// Whether any of the signals waits to be handled.
bool pending(std::initializer_list<int> signals) {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    for (const int signal : signals) {
        if (sigismember(&pending, signal) == 1) {
            return true;
        }
    }
    return false;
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

void startHandlingSignals(int terminal) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    g_terminal = terminal;
    g_tableCount = 0;
    g_parent = getppid();
    g_ending = g_stop = g_continued = g_input = g_parentEnded = 0;
    g_parentEndTaken = false;
    sigemptyset(&g_handledSet);
    const SignalList ending = endingSignals();
    for (std::size_t i = 0; i < ending.count; ++i) {
        add(ending.signals[i], onEndingSignal, nullptr, before);
    }
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        add(signal, onStopSignal, nullptr, before);
    }
    add(SIGCONT, onContinue, nullptr, before);
    add(kNotice, nullptr, onNotice, before);
    add(kWake, nullptr, onWake, before);
    for (std::size_t i = 0; i < g_tableCount; ++i) {
        if (g_table[i].installed) {
            setAction(g_table[i], nullptr);
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void stopHandlingSignals() {
    const HandledSignalsBlocked blocked;
    for (std::size_t i = 0; i < g_tableCount; ++i) {
        if (g_table[i].installed) {
            sigaction(g_table[i].signal, &g_table[i].previous, nullptr);
        }
    }
}  // a signal that came meanwhile acts now, as it would have without us

Caught takeCaught() {
    Caught caught;
    caught.ending = g_ending;
    caught.stop = g_stop;
    caught.continued = g_continued != 0;
    caught.input = g_input != 0;
    caught.parentEnded = g_parentEnded != 0 && !g_parentEndTaken;
    g_parentEndTaken = g_parentEnded != 0;
    g_stop = g_continued = g_input = 0;
    return caught;
}

HandledSignalsBlocked::HandledSignalsBlocked() {
    sigprocmask(SIG_BLOCK, &g_handledSet, &before_);
    whileWaiting_ = before_;
    for (const int signal : {SIGCONT, kNotice, kWake}) {
        sigdelset(&whileWaiting_, signal);
    }
    whileReading_ = whileWaiting_;
    sigaddset(&whileReading_, kNotice);
    sigaddset(&whileReading_, SIGCONT);
}

HandledSignalsBlocked::~HandledSignalsBlocked() {
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

void HandledSignalsBlocked::letPendingAct() const {
    sigprocmask(SIG_SETMASK, &whileWaiting_, nullptr);
    sigprocmask(SIG_BLOCK, &g_handledSet, nullptr);
}

HandledSignalsBlocked::LetIn::LetIn(const HandledSignalsBlocked& blocked) {
    sigprocmask(SIG_SETMASK, &blocked.whileReading_, nullptr);
}

HandledSignalsBlocked::LetIn::~LetIn() {
    sigprocmask(SIG_BLOCK, &g_handledSet, nullptr);
}

StopLetIn::StopLetIn(int stop) : stop_(stop) {
    const HandledSignal* entry = entryFor(stop);
    if (entry == nullptr) {
        stop_ = 0;
        return;
    }
    caughtForTheCallAlone_ = !sentByTheKernel(stop);
    if (caughtForTheCallAlone_) {
        setAction(*entry, onRefusedCall);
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
            setAction(*entry, nullptr);
        } else {
            sigaction(stop_, &entry->previous, nullptr);
        }
    }
}

// Every other handled signal stays blocked meanwhile: a kill that comes while we are stopped
// acts once we go on, as for any stopped process.
void dieOf(int signal) {
    setDefaultAction(signal);
    raise(signal);
    setMaskOf(signal, SIG_UNBLOCK);
}

void stopWith(int signal) {
    if (pending({SIGCONT})) {
        return;  // the stop is over already: raised now, it would discard that continue
    }
    setDefaultAction(signal);
    raise(signal);
    setMaskOf(signal, SIG_UNBLOCK);
    setMaskOf(signal, SIG_BLOCK);
    if (const HandledSignal* entry = entryFor(signal); entry != nullptr) {
        setAction(*entry, nullptr);
    }
}

bool stopOrContinuePending() {
    return pending({SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU});
}

void forgetPendingNotice() {
    if (!pending({kNotice})) {
        return;
    }
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, kNotice);
    const timespec now{};
    sigtimedwait(&notice, nullptr, &now);
}

bool parentLedOurGroup() {
    return g_parent == getpgrp();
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
