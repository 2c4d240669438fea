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

    // Lets in, for as long as it lives, the stop with which the kernel refuses a background job a
    // call on its terminal: SIGTTOU for a change of the settings, SIGTTIN for a read. The kernel
    // then checks the foreground at the call itself, and a job that a stop has sent to the
    // background since it last looked is stopped there, the call failing with EINTR, instead of
    // being let through as a process blocking the signal would be. A stop that was ignored or
    // blocked at the start stays so: the kernel lets such a call through, or fails it.
    class StopLetIn {
      public:
        explicit StopLetIn(int stop);
        StopLetIn(const StopLetIn&) = delete;
        StopLetIn& operator=(const StopLetIn&) = delete;
        ~StopLetIn();

      private:
        sigset_t only_;
    };

  private:
    sigset_t before_;
    sigset_t whileWaiting_;
};

// The rest is for the wait, with every handled signal blocked.

// The terminal is about to be put in the wait mode; `found` is what to give back.
void noteTerminalTaken(const termios& found);

// The terminal holds the wait mode: `written` is what it took of it.
void noteWaitModeWritten(const termios& written);

// The settings are exactly the wait mode as we wrote it, and we have not given the terminal back
// since.
bool holdsWrittenMode(const termios& settings);

// Puts back the settings noted as found, if the terminal may hold the wait mode and our process
// group is in the foreground, or the terminal still holds exactly the mode we wrote, which
// nobody has changed since: so also when our group has lost the foreground without a stop (a
// script that started us with "&" has ended). Async-signal-safe: the handlers call it too.
void giveTerminalBack();

// The settings agree in every flag, control character and speed. Async-signal-safe.
bool sameSettings(const termios& a, const termios& b);

// How many times the process has been continued so far.
long continues();

// The signal with which the kernel would stop a background job that takes its terminal:
// SIGTTOU, or SIGTTIN where SIGTTOU was ignored or blocked at the start. 0 where both were:
// the kernel would stop nothing then.
int backgroundStop();

}  // namespace console
