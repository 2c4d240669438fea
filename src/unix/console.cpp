// The key wait on a POSIX terminal, reading the controlling terminal as the Windows console's
// _getch does: no echo, no Enter, the whole key consumed, and the terminal's settings given back
// on every way out. HACKING.md sets out the rules this file keeps.

#include "console.h"

#include "unix/key_decoder.h"
#include "unix/platform.h"
#include "unix/signals.h"
#include "unix/terminal_mode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>
#include <optional>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using console::Step;
using std::chrono::milliseconds;

// Whether the terminal failed to open, with `error`, because there is none: ENXIO, no controlling
// terminal. Anything else (no right to it) is a console that is there but cannot be used. With
// no descriptor left the kernel fails the open before it looks for the terminal, so the standard
// descriptors are asked: one on our controlling terminal shows that there is one.
bool hasNoConsole(int error) {
    if (error == EMFILE || error == ENFILE) {
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (tcgetsid(standard) == getsid(0)) {
                return false;
            }
        }
        return true;
    }
    return error == ENXIO;
}

// The first byte of the key, then the rest of it; kNoConsole at once if there is no console to
// wait on (hung up, or in the background with no stop to wait in), kWaitFailed if it refuses
// the wait mode or cannot be waited on.
int waitForKey(int terminal);

}  // namespace

int console::_getch() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return hasNoConsole(errno) ? kNoConsole : kWaitFailed;
    }
    useTerminal(terminal);
    startHandlingSignals();
    askForNotices(terminal);
    const int key = waitForKey(terminal);
    stopHandlingSignals();
    close(terminal);
    return key;
}

namespace {

// How often to look again at the terminal while another program may be waiting for a key on
// it (it holds another's wait mode, or another reader took input from under us): that one will
// give the terminal back, or take its wait mode, without telling us.
constexpr milliseconds kLookAgain{100};

// A byte's time limit. The time spent stopped does not count against it: a continue found past
// the limit starts it again. One that ends no stop finds the limit still to come (a wait that
// nothing stops ends by the limit first) and changes nothing.
class Deadline {
  public:
    explicit Deadline(std::optional<milliseconds> limit) : limit_(limit) { start(); }

    void continued() {
        if (limit_ && Clock::now() > end_ + kLateness) {
            start();
        }
    }

    bool over() const { return limit_ && Clock::now() >= end_; }

    std::optional<milliseconds> left() const {
        if (!limit_) {
            return std::nullopt;
        }
        return std::chrono::ceil<milliseconds>(end_ - Clock::now());
    }

  private:
    using Clock = std::chrono::steady_clock;
    // More than a wake-up can be late for a running process on a busy machine.
    static constexpr milliseconds kLateness{50};

    void start() { end_ = Clock::now() + limit_.value_or(milliseconds(0)); }

    std::optional<milliseconds> limit_;
    Clock::time_point end_;
};

// The terminal, read one byte at a time in the wait mode. Each wait for a byte takes the
// terminal first (a stop may have given it back, or a shell reset it meanwhile).
class WaitingTerminal final : public console::ByteSource {
  public:
    WaitingTerminal(int terminal, const console::HandledSignalsBlocked& blocked)
        : terminal_(terminal), blocked_(blocked) {}

    // The next byte, if one comes within the limit (if one is given) and the terminal is still
    // there to wait on.
    std::optional<unsigned char> next(std::optional<milliseconds> limit) override;

    // The terminal could not be waited on: it would not take the wait mode, or the wait failed.
    bool failed() const { return failed_; }

  private:
    Step take();
    // How to read the next byte: once the terminal has something to read; at once (input has
    // come); or in line with another reader.
    enum class Reading { AfterTheWait, AtOnce, InLine };
    Step readWithin(std::optional<milliseconds> wait, Reading reading, unsigned char& byte);
    Step readByte(Reading reading, unsigned char& byte);
    bool holdingOff();
    Step ourTurn();
    Step stopUntilContinued();

    int terminal_;
    const console::HandledSignalsBlocked& blocked_;
    // The terminal is waited on as it is, looking again: it holds another waiting program's
    // mode, or is not to be taken again yet (heldOffUntil_).
    bool leftAsItIs_ = false;
    std::optional<std::chrono::steady_clock::time_point> heldOffUntil_;
    int bytesLost_ = 0;  // bytes that another reader took from under us since the last continue
    long noticesSeen_ = console::inputNotices();
    long continuesAtTake_ = console::continues();
    bool failed_ = false;
};

// ---- The wait.

int waitForKey(int terminal) {
    const console::HandledSignalsBlocked blocked;
    WaitingTerminal input(terminal, blocked);
    const std::optional<unsigned char> first = input.next(std::nullopt);
    if (!first) {
        return input.failed() ? console::kWaitFailed : console::kNoConsole;
    }
    console::consumeRestOfKey(*first, input);
    return *first;
}

// Handlers run only while the loop waits: inside readWithin's wait and its read in line, in
// take()'s and stopUntilContinued's letPendingAct, and (a stop only) at a read or write that the
// kernel refuses a background job. So a stop can never come between taking the terminal and
// waiting on it, to leave the wait without its mode.
std::optional<unsigned char> WaitingTerminal::next(std::optional<milliseconds> limit) {
    Deadline deadline(limit);
    long continuesSeen = console::continues();
    for (;;) {
        const Step taken = take();
        if (taken == Step::Gone) {
            return std::nullopt;
        }
        // A stop's handler holds back the continue that ends the stop: let it be counted before
        // the limit is looked at, then take the terminal again.
        const bool heldBack = console::continuePending();
        if (heldBack) {
            blocked_.letPendingAct();
        }
        if (continuesSeen != console::continues()) {
            continuesSeen = console::continues();
            deadline.continued();
            bytesLost_ = 0;  // what took the input was most likely the stop's own key
        }
        if (deadline.over()) {
            return std::nullopt;
        }
        if (taken == Step::Again || heldBack) {
            continue;
        }
        // Input has come: read at once whether it is still there for us, or was another's. (A
        // byte found gone has already counted the notice that is still on its way.)
        const bool noticed = console::inputNotices() > noticesSeen_;
        noticesSeen_ = std::max(noticesSeen_, console::inputNotices());
        // Beside a reader that keeps reading, the first byte is waited for in line with it: a
        // read of its own, which the terminal serves in turn, where a look and then a read would
        // always find the byte gone to the reader that was already reading. One byte lost may be
        // another program's key alone; that one may give the terminal back later, which the
        // looks made meanwhile notice, and a read in line would not.
        Reading reading = noticed ? Reading::AtOnce : Reading::AfterTheWait;
        if (!limit && bytesLost_ >= 2 && !leftAsItIs_) {
            reading = Reading::InLine;
        }
        unsigned char byte = 0;
        switch (readWithin(deadline.left(), reading, byte)) {
        case Step::Next:
            return byte;
        case Step::Again:
            continue;
        case Step::Gone:
            return std::nullopt;
        }
    }
}

// Puts the terminal in the wait mode, unless it holds one: then the one look is all it costs.
// The settings to give back are read here each time, in the foreground, so that they are the
// ones the terminal had just before we took it: a shell's after fg, a user's stty made while we
// were stopped. A mode that already serves the wait (ours, or another waiting program's) is
// never taken for the user's: it is waited in as it is.
Step WaitingTerminal::take() {
    constexpr int kTries = 3;
    for (int tries = 0; tries < kTries;) {
        termios now{};
        if (tcgetattr(terminal_, &now) != 0) {
            return Step::Gone;  // hung up
        }
        // Continued, perhaps in the background, after a SIGSTOP that no handler saw and a shell
        // that left the settings as they were (dash does): a job there stops, as it would at
        // its next read, and gives the terminal back first.
        const bool continued = continuesAtTake_ != console::continues();
        continuesAtTake_ = console::continues();
        if (console::holdsWrittenMode(now)) {
            leftAsItIs_ = false;
            return continued ? ourTurn() : Step::Next;
        }
        if (const Step turn = ourTurn(); turn != Step::Next) {
            return turn;
        }
        leftAsItIs_ = console::holdsWaitMode(now) || holdingOff();
        if (leftAsItIs_) {
            return Step::Next;
        }
        switch (console::writeWaitMode(now)) {
        case console::Written::Done:
            return Step::Next;
        case console::Written::Stopped:
            return Step::Again;
        case console::Written::Refused:
            break;
        }
        // A shell puts its own settings back while we are stopped, by SIGSTOP too, which can
        // come between our write and our look. A try that a stop disturbed (a continue is
        // pending) is made again; only tries nothing disturbed count towards refusing the mode.
        if (console::continuePending()) {
            blocked_.letPendingAct();
        } else {
            ++tries;
        }
    }
    failed_ = true;
    return Step::Gone;
}

// Waits for a byte, at most `wait`, and reads it. Once another program may be waiting on the
// terminal, waits no longer than kLookAgain: the loop looks at the terminal again then.
Step WaitingTerminal::readWithin(std::optional<milliseconds> wait, Reading reading,
                                 unsigned char& byte) {
    if ((leftAsItIs_ || bytesLost_ > 0) && (!wait || *wait > kLookAgain)) {
        wait = kLookAgain;
    }
    if (reading == Reading::AfterTheWait) {
        const Step ready = console::waitReadable(terminal_, wait, blocked_.whileWaiting());
        if (ready != Step::Next) {
            failed_ = ready == Step::Gone;
            return ready;
        }
    }
    // In the background the input is the foreground job's, not ours; we stop as for any read.
    if (const Step turn = ourTurn(); turn != Step::Next) {
        return turn;
    }
    return readByte(reading, byte);
}

// Reads one byte: at once, or in line (a read that blocks, with the signals let in, each of
// whose handlers cuts it short). The kernel checks the foreground at the read itself
// (StopLetIn), so a job that a stop has sent to the background since it looked stops there
// rather than read its foreground's input.
Step WaitingTerminal::readByte(Reading reading, unsigned char& byte) {
    const bool inLine = reading == Reading::InLine;
    console::setReadsBlocking(inLine);
    ssize_t got = 0;
    int error = 0;
    {
        std::optional<console::HandledSignalsBlocked::LetIn> letIn;
        if (inLine) {
            letIn.emplace(blocked_);
        }
        const console::StopLetIn stopLetIn(SIGTTIN);
        got = read(terminal_, &byte, 1);
        error = errno;
    }
    if (got == 1) {
        return Step::Next;
    }
    if (got < 0 && error == EINTR) {
        return Step::Again;  // a signal came, or stopped at the read in the background
    }
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        // In line: a handler cut the read short. Otherwise the byte was taken by a flush (Ctrl+C,
        // which acts in the wait) or by another reader. Found readable by the wait, its notice is
        // still to come (held back, or on its way), and tells of the same byte; until it has come,
        // the byte found readable again is the same one, being taken by a slow reader.
        if (!inLine) {
            const bool sameByte =
                reading == Reading::AfterTheWait && noticesSeen_ > console::inputNotices();
            bytesLost_ += sameByte ? 0 : 1;
            noticesSeen_ = console::inputNotices() + (reading == Reading::AfterTheWait ? 1 : 0);
        }
        return Step::Again;
    }
    // 0 or EIO: hung up. In the background the kernel fails a read with EIO only for an
    // orphaned process group (SIGTTIN is caught for the read), which no stop can wait in either.
    return Step::Gone;
}

// Once the parent that started us has ended (its notice gave the terminal back), our group may be
// about to lose the foreground: a script that started us with "&" has ended, and its shell takes
// the terminal back and keeps the settings it then finds as its own. So the wait mode is taken
// again only a look-again interval later, if the foreground is still ours; if it is not, the
// wait stops or ends as a background job's.
bool WaitingTerminal::holdingOff() {
    if (!console::parentEnded()) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!heldOffUntil_) {
        heldOffUntil_ = now + kLookAgain;
    }
    return now < *heldOffUntil_;
}

// Whether the terminal is ours to use now: in the foreground (Next); or, in the background,
// once the stop that a background job takes has ended (Again); or none at all (Gone): the
// terminal is gone, or no stop came.
Step WaitingTerminal::ourTurn() {
    const pid_t foreground = tcgetpgrp(terminal_);
    if (foreground < 0) {
        return Step::Gone;  // hung up, or no longer our controlling terminal
    }
    return foreground == getpgrp() ? Step::Next : stopUntilContinued();
}

// In the background a job that needs its terminal stops until the shell hands it over (fg), as
// the kernel stops one that writes the terminal's settings (SIGTTOU) or, where that is ignored
// or blocked, reads it (SIGTTIN). Gone when no stop came of it: both ignored or blocked, or the
// process group is orphaned and the kernel discards its stops.
Step WaitingTerminal::stopUntilContinued() {
    const int stop = console::backgroundStop();
    if (stop == 0) {
        return Step::Gone;
    }
    const long continuesBefore = console::continues();
    kill(0, stop);
    blocked_.letPendingAct();
    return console::continues() != continuesBefore ? Step::Again : Step::Gone;
}

}  // namespace
