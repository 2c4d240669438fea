// The signal table of the key wait, by signal number, its one handler, and the masks that say
// when it may run.

#include "unix/signals.h"

#include "unix/platform.h"
#include "unix/terminal_mode.h"

#include <cerrno>
#include <cstddef>
#include <initializer_list>

#include <unistd.h>

namespace console {
namespace {

extern "C" void onSignal(int signal, siginfo_t* info, void* context);

// What a handled signal is to the wait.
enum class Role { None, Ending, Stop, Continue, Notice };

struct HandledSignal {
    Role role = Role::None;
    struct sigaction previous {};
    bool installed = false;       // false for a signal ignored when we started: it stays ignored
    bool blockedAtStart = false;  // the kernel would not send it then, nor stop us with it
    // Caught for one call that the kernel is to refuse a background job: it notes nothing.
    volatile std::sig_atomic_t forTheCallAlone = 0;
};

// Written only before the handler is installed, but for forTheCallAlone.
HandledSignal g_table[kSignalRoom];
sigset_t g_handledSet;  // every signal of the table, blocked in the handler: it never nests

pid_t g_parent = 0;  // the parent that started us

// What the handler notes, and takeNoted() reads and clears, with the signals blocked.
volatile std::sig_atomic_t g_order = 0;
volatile std::sig_atomic_t g_firstCame[kSignalRoom];
volatile std::sig_atomic_t g_lastCame[kSignalRoom];
volatile std::sig_atomic_t g_input = 0;
volatile std::sig_atomic_t g_readBound = 0;
volatile std::sig_atomic_t g_parentChanged = 0;

class KeptErrno {
  public:
    KeptErrno() : saved_(errno) {}
    KeptErrno(const KeptErrno&) = delete;
    KeptErrno& operator=(const KeptErrno&) = delete;
    ~KeptErrno() { errno = saved_; }

  private:
    int saved_;
};

// Notes what came, and cuts a read in line short so that the loop acts on it; but for input,
// which a read in line holds back. It calls only getppid and what cutShortTheRead calls (fcntl),
// and keeps errno.
extern "C" void onSignal(int signal, siginfo_t* info, void*) {
    const KeptErrno kept;
    if (signal <= 0 || signal >= kSignalRoom || g_table[signal].forTheCallAlone != 0) {
        return;
    }
    const Role role = g_table[signal].role;
    if (role == Role::Notice) {
        if (isInputNotice(*info, terminal())) {
            g_input = 1;
        }
        return;
    }
    switch (wakeOf(signal, *info)) {
    case Wake::ReadBound:
        g_readBound = 1;
        cutShortTheRead();
        return;
    case Wake::MaybeParent:
        if (getppid() != g_parent) {
            g_parentChanged = 1;
            cutShortTheRead();
            return;
        }
        if (info->si_pid == g_parent) {
            return;  // the parent's thread that started us has ended, not the parent
        }
        break;
    case Wake::Nothing:
        break;
    }
    if (role == Role::None) {
        return;
    }
    g_order = g_order + 1;
    if (g_firstCame[signal] == 0) {
        g_firstCame[signal] = g_order;
    }
    g_lastCame[signal] = g_order;
    cutShortTheRead();
}

// ---- The table, built and taken down on the main path.

void install(int signal) {
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a handled signal ends the wait's call
    action.sa_mask = g_handledSet;
    sigaction(signal, &action, nullptr);
}

void setMaskOf(int signal, int how) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(how, &only, nullptr);
}

// A signal ignored by whoever started us (nohup, trap '' INT) stays ignored. SIGCONT is handled
// whatever was done with it: it continues us in any case, and the wait must know. So are
// kNotice and the wake signal, which the system sends us, as asked, while we wait.
void add(int signal, Role role, const sigset_t& blocked) {
    if (signal <= 0 || signal >= kSignalRoom) {
        return;
    }
    HandledSignal& entry = g_table[signal];
    entry.role = role;
    sigaction(signal, nullptr, &entry.previous);
    entry.installed = signal == SIGCONT || signal == kNotice || signal == wakeSignal() ||
                      entry.previous.sa_handler != SIG_IGN;
    entry.blockedAtStart = sigismember(&blocked, signal) == 1;
    entry.forTheCallAlone = 0;
    sigaddset(&g_handledSet, signal);
}

void setDefaultAction(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
}

}  // namespace

void startHandlingSignals() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    g_parent = getppid();
    g_order = g_input = g_readBound = g_parentChanged = 0;
    sigemptyset(&g_handledSet);
    for (int signal = 0; signal < kSignalRoom; ++signal) {
        g_table[signal] = HandledSignal{};
        g_firstCame[signal] = g_lastCame[signal] = 0;
    }
    SignalList ending{};
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
        ending.add(signal);
    }
    addPlatformEndingSignals(ending);
    for (std::size_t i = 0; i < ending.count; ++i) {
        add(ending.signals[i], Role::Ending, before);
    }
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        add(signal, Role::Stop, before);
    }
    add(SIGCONT, Role::Continue, before);
    add(kNotice, Role::Notice, before);
    for (int signal = 1; signal < kSignalRoom; ++signal) {
        if (g_table[signal].installed) {
            install(signal);
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void stopHandlingSignals() {
    const HandledSignalsBlocked blocked;
    for (int signal = 1; signal < kSignalRoom; ++signal) {
        if (g_table[signal].installed) {
            sigaction(signal, &g_table[signal].previous, nullptr);
        }
    }
}  // a signal that came meanwhile acts now, as it would have without us

Noted takeNoted() {
    Noted noted;
    for (int signal = 0; signal < kSignalRoom; ++signal) {
        noted.firstCame[signal] = static_cast<unsigned>(g_firstCame[signal]);
        noted.lastCame[signal] = static_cast<unsigned>(g_lastCame[signal]);
        g_firstCame[signal] = g_lastCame[signal] = 0;
    }
    noted.input = g_input != 0;
    noted.readBound = g_readBound != 0;
    noted.parentChanged = g_parentChanged != 0;
    g_input = g_readBound = g_parentChanged = 0;
    return noted;
}

Pending pendingSignals() {
    Pending pending;
    sigset_t set;
    if (sigpending(&set) != 0) {
        return pending;
    }
    for (const int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) {
        pending.stop = pending.stop || sigismember(&set, stop) == 1;
    }
    pending.continued = sigismember(&set, SIGCONT) == 1;
    pending.notice = sigismember(&set, kNotice) == 1;
    return pending;
}

bool handledAndLetIn(int signal) {
    return signal > 0 && signal < kSignalRoom && g_table[signal].installed &&
           !g_table[signal].blockedAtStart;
}

Setup setupFound() {
    Setup setup;
    setup.parentLedOurGroup = g_parent == getpgrp();
    setup.stoppedByTtou = handledAndLetIn(SIGTTOU);
    setup.stoppedByTtin = handledAndLetIn(SIGTTIN);
    setup.notices = sendsNotices();
    return setup;
}

HandledSignalsBlocked::HandledSignalsBlocked() {
    sigprocmask(SIG_BLOCK, &g_handledSet, &before_);
    whileWaiting_ = before_;
    for (const int signal : {SIGCONT, kNotice, wakeSignal()}) {
        if (signal != 0) {
            sigdelset(&whileWaiting_, signal);
        }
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
    if (stop <= 0 || stop >= kSignalRoom || g_table[stop].role != Role::Stop) {
        stop_ = 0;
        return;
    }
    if (!handledAndLetIn(stop)) {
        g_table[stop].forTheCallAlone = 1;
        install(stop);
    }
    setMaskOf(stop, SIG_UNBLOCK);
}

StopLetIn::~StopLetIn() {
    if (stop_ == 0) {
        return;
    }
    setMaskOf(stop_, SIG_BLOCK);
    HandledSignal& entry = g_table[stop_];
    if (entry.forTheCallAlone != 0) {
        if (!entry.installed) {
            sigaction(stop_, &entry.previous, nullptr);
        }
        entry.forTheCallAlone = 0;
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
    setDefaultAction(signal);
    raise(signal);
    setMaskOf(signal, SIG_UNBLOCK);
    setMaskOf(signal, SIG_BLOCK);
    if (signal > 0 && signal < kSignalRoom && g_table[signal].installed) {
        install(signal);
    }
}

void stopGroupWith(int signal) {
    kill(0, signal);
}

}  // namespace console
