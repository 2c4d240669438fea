#pragma once

// The signals the key wait handles, and what their handlers give back: the terminal's settings
// as the wait found them. HACKING.md sets out the rules.

#include <csignal>

#include <termios.h>

namespace console {

// Handles, for the terminal, every signal that ends a process, the three stop signals and
// SIGCONT, noting which of them whoever started us ignored or blocked. Call before any
// HandledSignalsBlocked, whose masks it builds.
void startHandlingSignals(int terminal);

// Gives the terminal back and puts back the actions the signals had at the start.
void stopHandlingSignals();

// Blocks every handled signal for as long as it lives. The wait runs so, and lets them in only
// inside its waits (the mask of whileWaiting()) and through letPendingAct().
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked();
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    ~HandledSignalsBlocked();

    // The mask to wait with: the one found at the start, but with SIGCONT always let in, so
    // that continuing always ends a wait.
    const sigset_t& whileWaiting() const { return whileWaiting_; }

    // Lets the signals that have come meanwhile be handled now, then blocks them again.
    void letPendingAct() const;

  private:
    sigset_t before_;
    sigset_t whileWaiting_;
};

// The rest is for the wait, with every handled signal blocked.

// The terminal is about to be put in the wait mode; `found` is what to give back.
void noteTerminalTaken(const termios& found);

// Puts back the settings noted as found, if the terminal may hold the wait mode and our process
// group is in the foreground. Async-signal-safe: the handlers call it too.
void giveTerminalBack();

// How many times the process has been continued so far.
long continues();

// The signal with which the kernel would stop a background job that takes its terminal:
// SIGTTOU, or SIGTTIN where SIGTTOU was ignored or blocked at the start. 0 where both were:
// the kernel would stop nothing then.
int backgroundStop();

}  // namespace console
