#pragma once

// The key wait's decisions, with no system call in them: what the wait loop saw goes in, what to
// do comes out, and time comes from the caller's clock. console.cpp makes the calls and feeds
// their results here; HACKING.md sets the rules out as a table of events and decisions.

#include <chrono>
#include <optional>

#include <termios.h>

namespace console {

using WaitClock = std::chrono::steady_clock;

// ---- The wait mode: no echo, no line mode, one byte at a time, every key let through.

termios waitModeFrom(const termios& found);

// The settings serve a key wait, ours or another waiting program's.
bool holdsWaitMode(const termios& settings);

// The settings agree in every flag, control character and speed.
bool sameSettings(const termios& a, const termios& b);

// How often to look at the terminal again while another program may hand it back without
// telling us: one whose mode is on it, or one that took a byte from under us.
inline constexpr std::chrono::milliseconds kLookAgain{100};
// How long after a byte lost the looks go on: a program that read a key its own way puts its
// settings back at once; a reader that keeps reading never does.
inline constexpr std::chrono::milliseconds kKeepLooking{1000};
// More than a wake-up can be late for a running process on a busy machine: a continue seen
// later than that past a byte's limit ended a stop.
inline constexpr std::chrono::milliseconds kLateness{50};
// Tries at writing the wait mode that nothing disturbed, before the terminal counts as refusing.
inline constexpr int kWriteTries = 3;

// What the signal handlers noted in one let-in of the signals.
struct Noted {
    bool continued = false;    // SIGCONT
    bool input = false;        // the system told of input on the terminal
    bool parentEnded = false;  // the parent that started us has ended
};

// What to do with the terminal before waiting on it.
enum class Take {
    Ours,              // it holds the mode we wrote: wait in it
    AskForeground,     // look at the foreground, and say it with inForeground()
    WriteWaitMode,     // write waitMode(); its settings are the user's
    AsItIs,            // wait in it as it is, looking again
    StopInBackground,  // stop as a background job does, then look again
};

enum class Reading {
    AfterTheWait,  // once the terminal has something to read
    AtOnce,        // now: input was noticed
    InLine,        // a read that blocks, served in turn with another reader
};

// How to wait for the next byte. `wait` bounds the wait (for a read in line, the read itself);
// none, no bound.
struct Plan {
    bool end;  // the byte's limit is over, and the look after it found nothing
    Reading reading;
    std::optional<std::chrono::milliseconds> wait;
};

enum class AfterWrite {
    Done,                 // the terminal holds the wait mode
    GiveBackAndTryAgain,  // it took part of it: write the found settings back, then look again
    GiveBackAndFail,      // so again: it refuses the wait mode
    TryAgain,             // a stop came by the look: look again
};

enum class GiveBack { Write, AskForeground, Nothing };

class WaitRules {
  public:
    // Whether the parent that started us led our process group: then its end may cost the group
    // the foreground (a script that started us with "&" has ended, and its shell takes the
    // terminal back), and it counts.
    explicit WaitRules(bool parentLedOurGroup) : parentLedOurGroup_(parentLedOurGroup) {}

    // ---- Taking the terminal: whose settings these are.

    Take looked(const termios& now);
    Take inForeground(bool foreground, WaitClock::time_point now);
    // The mode to write, and the settings it came from.
    termios waitMode() const { return waitModeFrom(found_); }
    const termios& foundSettings() const { return found_; }
    // The write went through, and the terminal read back holds `readBack`; `disturbed` if a
    // stop or a continue was pending by then.
    AfterWrite wrote(const termios& readBack, bool disturbed);

    // ---- Giving it back.

    // Whether the user's settings are to be written now, with the terminal as it is.
    GiveBack giveBack(const termios& now) const;
    GiveBack giveBackInForeground(bool foreground) const;
    const termios& usersSettings() const { return users_; }
    void givenBack() { written_.reset(); }

    // ---- Waiting for a byte.

    void startByte(std::optional<std::chrono::milliseconds> limit, WaitClock::time_point now);
    Plan plan(WaitClock::time_point now);
    // Whether to give the terminal back at once: before the parent's shell looks at it.
    bool noted(const Noted& noted, WaitClock::time_point now);
    void byteRead() { noticed_ = false; }
    // A read found nothing: another reader took the byte, or a flush did. In line, a handler cut
    // the read short.
    void byteGone(Reading reading, WaitClock::time_point now);
    // Stopped by a stop of our own handler, or as a background job, and continued.
    void stoppedAndContinued();

  private:
    bool lookingAgain(Reading reading, WaitClock::time_point now) const;

    bool parentLedOurGroup_;
    termios users_{};                 // the settings to give back
    termios found_{};                 // the settings the pending write came from
    std::optional<termios> written_;  // the mode as the terminal took it, until given back
    bool usersKnown_ = false;         // the user's settings have been taken once
    bool continuedSinceTake_ = false;
    termios lookedAt_{};
    bool continuedBeforeLook_ = false;
    bool oursAfterContinue_ = false;
    bool asItIs_ = false;
    int undisturbedTries_ = 0;

    std::optional<std::chrono::milliseconds> limit_;
    WaitClock::time_point end_{};
    bool finalLookMade_ = false;

    bool noticed_ = false;     // input noticed, not yet looked for
    bool noticeOwed_ = false;  // a byte found gone after a wait: its notice is still to come
    int bytesLost_ = 0;
    WaitClock::time_point lookUntil_{};
    std::optional<WaitClock::time_point> holdOffUntil_;
};

}  // namespace console
