#pragma once

// The signals the key wait handles: the table of their handlers, which only note what came,
// and the masks that say when they may run. HACKING.md sets out the rules.

#include <csignal>
#include <cstddef>
#include <iterator>

namespace console {

// The signal with which the system tells us that input has come to the terminal, whoever then
// reads it (askForNotices). Ignored by default, so that a stray one ends nothing; and one that
// the system did not send is no notice.
inline constexpr int kNotice = SIGURG;
// The signal of the parent's end, and of the bound on a read in line. We start no child, so
// no other SIGCHLD is ours; ignored by default too.
inline constexpr int kWake = SIGCHLD;

// Handles every signal that ends a process, the three stop signals, SIGCONT, kNotice and kWake,
// noting which of them whoever started us ignored or blocked. The handlers cut a read of
// `terminal` short. Call before any HandledSignalsBlocked, whose masks it builds.
void startHandlingSignals(int terminal);

// Puts back the actions the signals had at the start.
void stopHandlingSignals();

// What the handlers have noted since the last call, which forgets it.
struct Caught {
    int ending = 0;  // the first signal that ends the process
    int stop = 0;    // a stop signal
    bool continued = false;
    bool input = false;        // a notice of input, from the system
    bool parentEnded = false;  // the parent that started us has ended
};
Caught takeCaught();

// Blocks every handled signal for as long as it lives. The wait runs so, and lets them in only
// while it waits: through whileWaiting(), the mask of its timed waits, or a LetIn.
class HandledSignalsBlocked {
  public:
    HandledSignalsBlocked();
    HandledSignalsBlocked(const HandledSignalsBlocked&) = delete;
    HandledSignalsBlocked& operator=(const HandledSignalsBlocked&) = delete;
    ~HandledSignalsBlocked();

    // The mask to wait with: the one found at the start, but with SIGCONT, kNotice and kWake
    // always let in, so that continuing, input, or the parent's end ends a wait.
    const sigset_t& whileWaiting() const { return whileWaiting_; }

    // Lets the handled signals in, as whileWaiting() does, for as long as it lives; but not
    // kNotice and SIGCONT, which are held back so that a read waiting for its turn keeps its
    // place: each input, and each continue that ends no stop, would cost it its turn. (A stop
    // ends the read anyway, and the kernel restarts it once continued, where a shell that
    // took the terminal meanwhile has it stopped at once.)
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
// blocked that stop, it is caught for the call alone and noted as nothing: the wait then stops
// as a background job does, or ends.
class StopLetIn {
  public:
    explicit StopLetIn(int stop);
    StopLetIn(const StopLetIn&) = delete;
    StopLetIn& operator=(const StopLetIn&) = delete;
    ~StopLetIn();

  private:
    int stop_;
    bool caughtForTheCallAlone_ = false;
};

// Dies of a signal that ends the process, by its default action, so the parent sees how we
// ended.
void dieOf(int signal);

// Stops by the stop signal's default action, and returns once continued, or at once where the
// kernel discards the stop (an orphaned process group) or a continue is pending already. The
// continue is left pending.
void stopWith(int signal);

// A stop or a continue waits to be handled: the job is being stopped, or has been, and a shell
// may have set the terminal meanwhile.
bool stopOrContinuePending();

// Forgets a notice of input that waits to be handled: it came while we were stopped. (Each
// handler blocks the others, so a continue that ends a wait lets in no notice with it.)
void forgetPendingNotice();

// The parent that started us led our process group: its end may cost our group the
// foreground.
bool parentLedOurGroup();

// The signal with which the kernel would stop a background job that takes its terminal:
// SIGTTOU, or SIGTTIN where SIGTTOU was ignored or blocked at the start. 0 where both were:
// the kernel would stop nothing then.
int backgroundStop();

// The signals that a handler can catch and whose default action ends the process. A signal that
// finds the list full is left out, whatever the system's number of signals.
struct SignalList {
    int signals[128];
    std::size_t count;

    void add(int signal) {
        if (count < std::size(signals)) {
            signals[count++] = signal;
        }
    }
};

// Those that every POSIX system has, then the platform's own (addPlatformEndingSignals).
SignalList endingSignals();
void addPlatformEndingSignals(SignalList& list);

// Whether the system itself sent this kNotice or kWake, for what: input on the terminal, or
// the parent's end (platform_*.cpp).
bool isInputNotice(const siginfo_t& info, int terminal);
bool isReadBound(const siginfo_t& info);

}  // namespace console
