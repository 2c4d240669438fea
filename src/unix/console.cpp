// The key wait on a POSIX terminal, reading the controlling terminal as the Windows console's
// _getch does: no echo, no Enter, the whole key consumed, and the terminal's settings given back
// on every way out. HACKING.md sets out the rules this file keeps.

#include "console.h"

#include "unix/key_decoder.h"
#include "unix/platform.h"
#include "unix/signals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The first byte of the key, then the rest of it; -1 at once if there is no console to wait on
// (none at all, hung up, refusing the mode, or in the background with no stop to wait in).
int waitForKey(int terminal);

}  // namespace

int console::_getch() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return -1;  // no controlling terminal: nobody to wait for
    }
    startHandlingSignals(terminal);
    const int key = waitForKey(terminal);
    stopHandlingSignals();
    close(terminal);
    return key;
}

namespace {

using std::chrono::milliseconds;

// How often to look again at the terminal while another program may be waiting for a key on
// it (it holds another's wait mode, or another reader took input from under us): that one will
// give the terminal back, or take its wait mode, without telling us.
constexpr milliseconds kLookAgain{100};

// The terminal, read one byte at a time in the wait mode. Each wait for a byte takes the
// terminal first (a stop may have given it back, or a shell reset it meanwhile), and every read
// is non-blocking: input that a flush or another reader took sends it back to the wait, where
// signals act, so nothing ever blocks with them held.
class WaitingTerminal final : public console::ByteSource {
  public:
    WaitingTerminal(int terminal, const console::HandledSignalsBlocked& blocked)
        : terminal_(terminal), blocked_(blocked) {}

    // The next byte, if one comes within the limit (if one is given) and the terminal is still
    // there to wait on.
    std::optional<unsigned char> nextByte(std::optional<milliseconds> limit);

    std::optional<unsigned char> next(milliseconds limit) override { return nextByte(limit); }

  private:
    enum class Taken { InOurMode, InAnothersMode, NoConsole };
    Taken take();
    enum class Turn { Ours, AfterAStop, None };
    Turn takeTurn();
    bool stopUntilContinued();

    int terminal_;
    const console::HandledSignalsBlocked& blocked_;
    bool anotherReader_ = false;  // input was taken from under us since the last continue
};

// ---- The wait.

int waitForKey(int terminal) {
    const console::HandledSignalsBlocked blocked;
    WaitingTerminal input(terminal, blocked);
    const std::optional<unsigned char> first = input.nextByte(std::nullopt);
    if (!first) {
        return -1;
    }
    console::consumeRestOfKey(*first, input);
    return *first;
}

enum class Place { Foreground, Background, Gone };
enum class Got { Byte, Nothing, Interrupted, End };
enum class Written { Done, Interrupted, Failed };

Place placeOf(int terminal);
Got readByte(int terminal, unsigned char& byte);
bool holdsWaitMode(const termios& settings);
termios waitMode(const termios& found);
Written writeSettings(int terminal, const termios& settings);
bool continuePending();

// Handlers run only inside the waits, whose mask lets them in atomically, in take()'s
// letPendingAct, and (a stop only) at a read or write that the kernel refuses a background job:
// a stop can never come between taking the terminal and waiting on it, to leave
// the wait without its mode. The time spent stopped does not count against the limit: after a
// continue, the limit starts again.
std::optional<unsigned char> WaitingTerminal::nextByte(std::optional<milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + limit.value_or(milliseconds(0));
    long continuesSeen = console::continues();
    for (;;) {
        const Taken taken = take();
        if (taken == Taken::NoConsole) {
            return std::nullopt;
        }
        if (continuesSeen != console::continues()) {
            continuesSeen = console::continues();
            deadline = Clock::now() + limit.value_or(milliseconds(0));
            anotherReader_ = false;  // what took the input was most likely the stop's own key
        }
        std::optional<milliseconds> wait;
        if (limit) {
            wait = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        }
        const bool lookAgain = taken == Taken::InAnothersMode || anotherReader_;
        if (lookAgain && (!wait || *wait > kLookAgain)) {
            wait = kLookAgain;
        }
        switch (console::waitReadable(terminal_, wait, blocked_.whileWaiting())) {
        case console::Readiness::Readable:
            break;
        case console::Readiness::Interrupted:
            continue;  // stopped and continued, or only signalled: take the terminal again
        case console::Readiness::TimedOut:
            if (limit && Clock::now() >= deadline) {
                return std::nullopt;
            }
            continue;  // time to look again
        case console::Readiness::HungUp:
        case console::Readiness::Failed:
            return std::nullopt;
        }
        // In the background the input is the foreground job's, not ours; we stop as for any read.
        const Turn turn = takeTurn();
        if (turn == Turn::None) {
            return std::nullopt;
        }
        if (turn == Turn::AfterAStop) {
            continue;
        }
        unsigned char byte = 0;
        switch (readByte(terminal_, byte)) {
        case Got::Byte:
            return byte;
        case Got::Interrupted:
            continue;  // stopped at the read in the background, and continued since
        case Got::Nothing:
            // Taken by a flush (Ctrl+C, which acts in the wait) or by another reader.
            anotherReader_ = true;
            continue;
        case Got::End:
            return std::nullopt;
        }
    }
}

// Puts the terminal in the wait mode, unless it holds it still: then the one look is all it
// costs. The settings to give back are read here each time, in the foreground, so that they are
// the ones the terminal had just before we took it: a shell's after fg, a user's stty made while
// we were stopped. A mode that already serves the wait (ours, or another waiting program's) is
// never taken for the user's: it is waited in as it is.
WaitingTerminal::Taken WaitingTerminal::take() {
    constexpr int kTries = 3;
    for (int tries = 0; tries < kTries;) {
        termios now{};
        if (tcgetattr(terminal_, &now) != 0) {
            return Taken::NoConsole;  // hung up
        }
        if (console::holdsWrittenMode(now)) {
            return Taken::InOurMode;
        }
        const Turn turn = takeTurn();
        if (turn == Turn::None) {
            return Taken::NoConsole;
        }
        if (turn == Turn::AfterAStop) {
            continue;
        }
        if (holdsWaitMode(now)) {
            return Taken::InAnothersMode;
        }
        console::noteTerminalTaken(now);
        const Written written = writeSettings(terminal_, waitMode(now));
        if (written == Written::Interrupted) {
            continue;  // stopped at the write in the background, and continued since
        }
        termios taken{};
        // tcsetattr succeeds when any of the changes took, so look at what the terminal has.
        if (written == Written::Done && tcgetattr(terminal_, &taken) == 0 &&
            holdsWaitMode(taken)) {
            console::noteWaitModeWritten(taken);
            return Taken::InOurMode;
        }
        console::giveTerminalBack();  // never wait with part of the mode
        // A shell puts its own settings back while we are stopped, by SIGSTOP too, which can
        // come between our write and our look. A try that a stop disturbed (a continue is
        // pending) is made again; only tries nothing disturbed count towards refusing the mode.
        if (continuePending()) {
            blocked_.letPendingAct();
        } else {
            ++tries;
        }
    }
    return Taken::NoConsole;  // a terminal that cannot be put in the needed mode is no console
}

// Whether the terminal is ours to use now: in the foreground; or, in the background, once the
// stop that a background job takes has ended (look again then); or none at all: the terminal is
// gone, or no stop came.
WaitingTerminal::Turn WaitingTerminal::takeTurn() {
    switch (placeOf(terminal_)) {
    case Place::Foreground:
        return Turn::Ours;
    case Place::Background:
        return stopUntilContinued() ? Turn::AfterAStop : Turn::None;
    case Place::Gone:
        break;
    }
    return Turn::None;
}

// In the background a job that needs its terminal stops until the shell hands it over (fg), as
// the kernel stops one that writes the terminal's settings (SIGTTOU) or, where that is ignored
// or blocked, reads it (SIGTTIN). False when no stop came of it: both ignored or blocked, or
// the process group is orphaned and the kernel discards its stops.
bool WaitingTerminal::stopUntilContinued() {
    const int stop = console::backgroundStop();
    if (stop == 0) {
        return false;
    }
    const long continuesBefore = console::continues();
    kill(0, stop);
    blocked_.letPendingAct();
    return console::continues() != continuesBefore;
}

// ---- What the wait calls.

Place placeOf(int terminal) {
    const pid_t foreground = tcgetpgrp(terminal);
    if (foreground < 0) {
        return Place::Gone;  // hung up, or no longer our controlling terminal
    }
    return foreground == getpgrp() ? Place::Foreground : Place::Background;
}

// The kernel checks the foreground at the read itself (StopLetIn), so a job that a stop has
// sent to the background since it looked stops there rather than read its foreground's input.
Got readByte(int terminal, unsigned char& byte) {
    const console::HandledSignalsBlocked::StopLetIn stopLetIn(SIGTTIN);
    const ssize_t got = read(terminal, &byte, 1);
    if (got == 1) {
        return Got::Byte;
    }
    if (got < 0 && errno == EINTR) {
        return Got::Interrupted;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Got::Nothing;
    }
    return Got::End;  // 0 or EIO: hung up
}

// No echo and one byte at a time, with Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O taken as keys like any
// other; Ctrl+C, Ctrl+\ and Ctrl+Z work as before. Keys typed ahead are kept: one of them ends
// the wait at once.
constexpr tcflag_t kLocalFlagsOff = ICANON | ECHO | IEXTEN;
constexpr tcflag_t kInputFlagsOff = IXON;

termios waitMode(const termios& found) {
    termios waiting = found;
    waiting.c_lflag &= ~kLocalFlagsOff;
    waiting.c_iflag &= ~kInputFlagsOff;
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    return waiting;
}

bool holdsWaitMode(const termios& settings) {
    return (settings.c_lflag & kLocalFlagsOff) == 0 && (settings.c_iflag & kInputFlagsOff) == 0 &&
           settings.c_cc[VMIN] == 1 && settings.c_cc[VTIME] == 0;
}

// As for the read, the kernel checks the foreground at the write itself (StopLetIn): stopped
// there, the job has written nothing, and is to look at the terminal again once continued.
Written writeSettings(int terminal, const termios& settings) {
    const console::HandledSignalsBlocked::StopLetIn stopLetIn(SIGTTOU);
    if (tcsetattr(terminal, TCSANOW, &settings) == 0) {
        return Written::Done;
    }
    return errno == EINTR ? Written::Interrupted : Written::Failed;
}

bool continuePending() {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

}  // namespace
