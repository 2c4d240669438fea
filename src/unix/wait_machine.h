#pragma once

// The key wait's decisions, as one machine with no system call in it: the wait loop tells it
// what its last call found, raw, and it answers with the next call to make. Time comes from the
// loop's clock. console.cpp only performs the calls; HACKING.md sets out the machine's states and
// its table of events and commands.

#include <chrono>
#include <optional>

#include <sys/types.h>
#include <termios.h>

namespace console {

using WaitClock = std::chrono::steady_clock;

// ---- The wait mode: no echo, no line mode, one byte at a time, every key let through.

termios waitModeFrom(const termios& found);

// The settings serve a key wait, ours or another waiting program's.
bool holdsWaitMode(const termios& settings);

// The settings agree in every flag, control character and speed.
bool sameSettings(const termios& a, const termios& b);

// How often to look at the terminal again after something showed that another program may
// hand it back soon: a byte taken from under us in our own mode, or the parent's end.
inline constexpr std::chrono::milliseconds kLookAgain{100};
// How long those quick looks go on after a byte lost; and how often to look for as long as
// another program may hand the terminal back without telling us: its mode on the terminal, or
// a read in line beside a reader.
inline constexpr std::chrono::milliseconds kKeepLooking{1000};
// More than a wake-up can be late for a running process on a busy machine: a continue seen
// later than that past a byte's limit ended a stop.
inline constexpr std::chrono::milliseconds kLateness{50};
// Tries at writing the wait mode that nothing disturbed, before the terminal counts as refusing.
inline constexpr int kWriteTries = 3;

// Signal numbers that the notes have room for.
inline constexpr int kSignalRoom = 128;

// What the signal handlers noted since the loop last asked, whole. Each handled signal that
// ends the process, stops it or continues it has the order in which it came first and last
// (1 for the first signal noted since the start, 0 for not at all).
struct Noted {
    unsigned firstCame[kSignalRoom] = {};
    unsigned lastCame[kSignalRoom] = {};
    bool input = false;          // the system told of input on the terminal
    bool readBound = false;      // the bound of a read in line is over
    bool parentChanged = false;  // a wake came when the parent that started us was gone
};

// The signals waiting to be handled when the call returned.
struct Pending {
    bool stop = false;  // SIGTSTP, SIGTTIN or SIGTTOU
    bool continued = false;
    bool notice = false;  // a notice of input, held back
};

// What a timed wait for the terminal ended with.
enum class Waited { Ready, TimeUp, Interrupted, Failed };

// What the loop's last call found, with what the handlers noted meanwhile.
struct Event {
    enum class Kind {
        ByteWanted,  // the decoder asks for a byte, within `limit` if one is given
        KeyDone,     // the key is whole: give the terminal back and finish
        Looked,      // `settings`: what a look at them found; none when it failed
        Foreground,  // `foreground`: tcgetpgrp's answer (-1 when it failed); `ourGroup`
        Wrote,       // `error`: 0, or the write's errno
        Waited,      // `waited`
        Read,        // `got`: read's result (1 with `byte`), `error` its errno
        Continued,   // a stop, a group's stop, a let-in or a request for notices has returned
    };
    Kind kind;
    std::optional<std::chrono::milliseconds> limit = {};
    std::optional<termios> settings = {};
    pid_t foreground = 0;
    pid_t ourGroup = 0;
    int error = 0;
    Waited waited = Waited::Ready;
    long got = 0;
    unsigned char byte = 0;
    Noted noted = {};
    Pending pending = {};
};

// The next call, or the end.
struct Command {
    enum class Kind {
        Look,              // read the terminal's settings
        LookAtForeground,  // ask for its foreground process group
        Write,             // write `settings`, with the stop `letIn` let in (0: none)
        Wait,              // wait for something to read, within `bound` (none: no bound); or,
                           // not `onTheTerminal`, for a signal alone

        ReadAtOnce,        // read a byte, returning at once when there is none
        ReadInLine,        // a read that blocks, with the signals let in, within `bound`
        AskForNotices,     // ask the system again to tell us of input on the terminal
        LetPendingAct,     // let the signals that came meanwhile be handled
        Stop,              // stop by `signal`'s default action, until continued
        StopGroup,         // send `signal` to our process group, then let it act
        Die,               // die of `signal`
        Deliver,           // give the decoder `byte`
        NoByte,            // tell the decoder that no byte came
        Finish,            // the wait is over, with `result`
    };
    Kind kind;
    termios settings = {};
    int letIn = 0;
    std::optional<std::chrono::milliseconds> bound = {};
    bool onTheTerminal = true;
    int signal = 0;
    unsigned char byte = 0;
    int result = 0;
};

// What the machine knows of the process from the start.
struct Setup {
    // The parent that started us led our process group: its end may cost the group the
    // foreground (a script that started us with "&" has ended, and its shell takes the
    // terminal back).
    bool parentLedOurGroup = true;
    // The kernel would stop us with SIGTTOU, or SIGTTIN, as a background job: neither ignored
    // nor blocked at the start.
    bool stoppedByTtou = true;
    bool stoppedByTtin = true;
    // The system tells us of input on the terminal, whoever then reads it.
    bool notices = true;
};

class WaitMachine {
  public:
    explicit WaitMachine(const Setup& setup) : setup_(setup) {}

    // The next command, given what the last one found.
    Command next(const Event& event, WaitClock::time_point now);

  private:
    // Where the machine is: which call it has asked for, and what for.
    enum class State {
        Idle,                 // between bytes
        TakeLook,             // looking, to take the terminal
        TakeForeground,       // asking for the foreground, to take it
        WriteWaitMode,        // writing the wait mode
        ReadBack,             // looking at what the write left
        PutFoundBack,         // writing back the found settings: the mode was taken in part
        LetInAfterDisturbed,  // letting a stop or continue act that came by the read-back
        Wait,                 // waiting for something to read
        AskForNotices,        // asking for the notices again: one was missing
        ReadForeground,       // asking for the foreground, to read
        Read,                 // reading a byte
        StopInBackground,     // stopping our group as the kernel stops a background job
        GiveBackLook,         // looking, to give the user's settings back
        GiveBackForeground,   // asking for the foreground, to give them back
        GiveBackWrite,        // writing them back
        Stopped,              // stopped, until continued
        Dying,
        Ended,
    };
    // What follows giving the user's settings back.
    enum class Then { GoOn, Stop, Die, Finish };
    enum class Reading {
        AfterTheWait,  // once the terminal has something to read
        AtOnce,        // now: input was noticed
        InLine,        // a read that blocks, served in turn with another reader
    };
    // The notes, read.
    struct Notes {
        int ending = 0;  // the first signal to come that ends the process
        int stop = 0;    // the last stop, unless a continue came after it
        bool continued = false;
        bool any = false;  // anything at all was noted
    };
    static Notes readNotes(const Noted& noted);

    Command onEvent(const Event& event, const Notes& notes, WaitClock::time_point now);
    Command take();
    Command looked(const termios& now, WaitClock::time_point time);
    Command inForeground(bool foreground, WaitClock::time_point now);
    Command wrote(int error);
    Command readBack(const termios& settings, WaitClock::time_point now);
    Command fail();
    Command stopInBackground();
    Command plan(WaitClock::time_point now);
    Command waitFor(std::optional<std::chrono::milliseconds> bound);
    bool holdingOff(WaitClock::time_point now) const;
    Command lookBeforeTheRead();
    Command readInForeground(pid_t foreground, pid_t ourGroup);
    Command startTheRead();
    Command waited(Waited waited);
    Command read(const Event& event, const Notes& notes, WaitClock::time_point now);
    void byteGone(WaitClock::time_point now);
    Command deliver();
    Command noByte();
    Command gone();
    bool givingBack() const;
    Command giveBack(Then then);
    Command giveBackLooked(const std::optional<termios>& now);
    Command writeUsers(int letIn);
    Command afterGiveBack();
    Command stopNow();
    Command continued();
    Command goOn();
    Command finish() const;

    Setup setup_;
    State state_ = State::Idle;
    Pending pending_;  // what was pending when the last call returned

    // ---- Whose settings the terminal holds.
    termios users_{};                 // the settings to give back
    termios found_{};                 // the settings the pending write came from
    std::optional<termios> written_;  // the mode as the terminal took it, until given back
    termios lookedAt_{};              // what the last look found
    bool lookFoundOurs_ = false;
    bool foregroundSeen_ = false;  // ours, by the take that has just been made
    bool usersKnown_ = false;  // the user's settings have been taken once
    bool continuedSinceLook_ = false;
    bool continuedBeforeLook_ = false;
    bool refusedSinceLook_ = false;  // the kernel may have refused a call to a background job
    bool anothersMode_ = false;      // another program's mode is on: waited in as it is
    int undisturbedTries_ = 0;

    // ---- The byte waited for.
    std::optional<std::chrono::milliseconds> limit_;
    WaitClock::time_point end_{};
    bool finalLookMade_ = false;
    Reading reading_ = Reading::AfterTheWait;
    std::optional<std::chrono::milliseconds> bound_;  // of the read in line to come
    std::optional<unsigned char> byteInHand_;  // read, to be delivered once the notes are acted on
    std::optional<unsigned char> firstByte_;

    // ---- Input, and other readers.
    bool noticed_ = false;     // input noticed, not yet looked for
    bool noticeOwed_ = false;  // a notice held back tells of a byte already dealt with
    bool noticePendingAtReady_ = false;
    bool noticesCame_ = false;    // a notice has come since the last ask for them
    bool sameByteAgain_ = false;  // found ready with no notice, where notices have come
    bool pauseOffTheTerminal_ = false;  // a byte gone: the next wait is not on the terminal
    bool noticeToForget_ = false;  // held back while we were stopped: the shell's input
    int bytesLost_ = 0;
    WaitClock::time_point lookQuicklyUntil_{};

    // ---- Signals, the parent, and the end.
    bool continuedNow_ = false;  // a continue came since the last stop began
    bool parentEndSeen_ = false;
    std::optional<WaitClock::time_point> holdOffUntil_;
    bool backgroundStopSent_ = false;
    bool failed_ = false;  // the terminal refused the wait mode, or could not be waited on
    bool gone_ = false;    // hung up, or no longer ours to wait on
    Then then_ = Then::GoOn;
    int signal_ = 0;               // the stop or the ending signal that the give-back leads to
    bool resumeGiveBack_ = false;  // the kernel refused the give-back: again, once continued
};

}  // namespace console
