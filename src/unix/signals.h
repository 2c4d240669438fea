#pragma once

// The signals the key wait handles: the table of them, by signal number, with the one handler,
// which only notes what came; and the masks that say when they may run. HACKING.md sets out
// the rules.

#include "unix/wait_machine.h"

#include <csignal>

namespace console {

// Handles every signal that ends a process, the three stop signals, SIGCONT, kNotice and the
// wake signal, noting which of them whoever started us ignored or blocked. The handler cuts a
// read of the terminal short. Call after useTerminal, and before any HandledSignalsBlocked,
// whose masks it builds.
void startHandlingSignals();

// Puts back the actions the signals had at the start.
void stopHandlingSignals();

// What the handler has noted since the last call, which forgets it.
Noted takeNoted();

// Which of the signals the wait asks about are waiting to be handled.
Pending pendingSignals();

// What the wait needs to know of the start: whose group we are in, and which stops the kernel
// would stop us with.
Setup setupFound();

// Whether the signal is handled, and was not blocked at the start: a wait lets it in.
bool handledAndLetIn(int signal);

// Blocks every handled signal for as long as it lives. The wait runs so, and lets them in only
// while it waits: through whileWaiting(), the mask of its timed waits, or a LetIn.
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked();
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    ~HandledSignalsBlocked();

    // The mask to wait with: the one found at the start, but with SIGCONT, kNotice and the wake
    // signal always let in, so that continuing, input, or the parent's end ends a wait.
    const sigset_t& whileWaiting() const { return whileWaiting_; }

    // Lets the handled signals in, as whileWaiting() does, for as long as it lives; but not
    // kNotice and SIGCONT, which are held back so that a read waiting for its turn keeps its
    // place: each input, and each continue that ends no stop, would cost it its turn. (A stop
    // ends the read anyway, and the kernel restarts it once continued; the read's bound lets
    // a continue held back act within a second.)
    class LetIn {
      public:
        explicit LetIn(const HandledSignalsBlocked& blocked);
        LetIn(const LetIn&) = delete;
        LetIn& operator=(const LetIn&) = delete;
        ~LetIn();
    };

    // Lets the signals that have come meanwhile be handled now, as a wait would, then blocks
    // them again.
    void letPendingAct() const;

  private:
    sigset_t before_;
    sigset_t whileWaiting_;
    sigset_t whileReading_;
};

// Lets in, for as long as it lives, the stop with which the kernel refuses a background job a
// call on its terminal: SIGTTOU for a change of the settings, SIGTTIN for a read. The kernel then
// checks the foreground at the call itself, and a job that a stop has sent to the background since
// it last looked is refused there, the call failing with EINTR, instead of being let through as
// a process that ignores or blocks the signal would be. Where whoever started us ignored or
// blocked that stop, it is caught for the call alone and noted as nothing.
class StopLetIn {
  public:
    explicit StopLetIn(int stop);
    StopLetIn(const StopLetIn&) = delete;
    StopLetIn& operator=(const StopLetIn&) = delete;
    ~StopLetIn();

  private:
    int stop_;
};

// Dies of a signal that ends the process, by its default action, so the parent sees how we
// ended.
void dieOf(int signal);

// Stops by the stop signal's default action, and returns once continued, or at once where the
// kernel discards the stop (an orphaned process group). The continue is left pending.
void stopWith(int signal);

// Sends the stop to our whole process group, as the kernel does to a background job.
void stopGroupWith(int signal);

}  // namespace console
