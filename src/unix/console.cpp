// The key wait on a POSIX terminal, reading the controlling terminal as the Windows console's
// _getch does: no echo, no Enter, the whole key consumed, and the terminal's settings given back
// on every way out. This file makes the calls; wait_rules.cpp decides. HACKING.md sets out the
// rules.

#include "console.h"

#include "unix/key_decoder.h"
#include "unix/platform.h"
#include "unix/signals.h"
#include "unix/terminal_mode.h"
#include "unix/wait_rules.h"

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
// the wait mode or cannot be waited on. The terminal is given back before it returns.
int waitForKey(int terminal, const console::HandledSignalsBlocked& blocked);

}  // namespace

// The handled signals stay blocked until their actions are back as they were: one that comes
// after the last look at what the handlers caught acts as it would have without us.
int console::_getch() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return hasNoConsole(errno) ? kNoConsole : kWaitFailed;
    }
    useTerminal(terminal);
    startHandlingSignals(terminal);
    askForNotices(terminal);
    int key = 0;
    {
        const HandledSignalsBlocked blocked;
        key = waitForKey(terminal, blocked);
        stopHandlingSignals();
    }
    close(terminal);
    return key;
}

namespace {

using Clock = console::WaitClock;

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

    // Puts back the user's settings, where the rules allow it.
    void giveBack();

  private:
    Step take();
    Step writeWaitMode();
    Step waitAndRead(const console::Plan& plan, unsigned char& byte);
    Step readByte(const console::Plan& plan, unsigned char& byte);
    bool act();
    Step stopUntilContinued();

    int terminal_;
    const console::HandledSignalsBlocked& blocked_;
    console::WaitRules rules_{console::parentLedOurGroup()};
    bool failed_ = false;
};

// ---- The wait.

int waitForKey(int terminal, const console::HandledSignalsBlocked& blocked) {
    WaitingTerminal input(terminal, blocked);
    const std::optional<unsigned char> first = input.next(std::nullopt);
    if (first) {
        console::consumeRestOfKey(*first, input);
    }
    input.giveBack();
    if (!first) {
        return input.failed() ? console::kWaitFailed : console::kNoConsole;
    }
    return *first;
}

// Handlers run only while the loop waits: inside waitAndRead's wait and its read in line, in
// letPendingAct, and (a stop only) at a read or write that the kernel refuses a background job.
// After each, act() does what they noted. So a stop can never come between taking the terminal
// and waiting on it, to leave the wait without its mode.
std::optional<unsigned char> WaitingTerminal::next(std::optional<milliseconds> limit) {
    rules_.startByte(limit, Clock::now());
    for (;;) {
        if (take() == Step::Gone) {
            return std::nullopt;
        }
        const console::Plan plan = rules_.plan(Clock::now());
        if (plan.end) {
            return std::nullopt;
        }
        unsigned char byte = 0;
        switch (waitAndRead(plan, byte)) {
        case Step::Next:
            rules_.byteRead();
            return byte;
        case Step::Again:
            continue;
        case Step::Gone:
            return std::nullopt;
        }
    }
}

// What the handlers caught, acted on: an ending signal gives the terminal back and ends us by
// it, winning over a stop; a stop gives it back and stops, the wait taking it again once
// continued; the parent's end gives it back at once, before its shell looks. Whether a continue
// came.
bool WaitingTerminal::act() {
    bool continued = false;
    for (;;) {
        const console::Caught caught = console::takeCaught();
        if (caught.continued) {
            console::forgetPendingNotice();
        }
        if (caught.ending != 0) {
            giveBack();
            console::dieOf(caught.ending);
        }
        if (rules_.noted({caught.continued, caught.input, caught.parentEnded}, Clock::now())) {
            giveBack();
        }
        continued = continued || caught.continued;
        if (caught.stop == 0) {
            return continued;
        }
        giveBack();
        console::stopWith(caught.stop);
        rules_.stoppedAndContinued();
        blocked_.letPendingAct();  // the continue, and a kill that came while we were stopped
    }
}

// Puts the terminal in the wait mode, unless it holds ours: then the one look is all it costs.
Step WaitingTerminal::take() {
    for (;;) {
        const std::optional<termios> now = console::readSettings();
        if (!now) {
            return Step::Gone;  // hung up
        }
        console::Take take = rules_.looked(*now);
        if (take == console::Take::AskForeground) {
            const std::optional<bool> foreground = console::inForeground();
            if (!foreground) {
                return Step::Gone;  // hung up, or no longer our controlling terminal
            }
            take = rules_.inForeground(*foreground, Clock::now());
        }
        Step step = Step::Next;
        switch (take) {
        case console::Take::Ours:
        case console::Take::AsItIs:
        case console::Take::AskForeground:
            return Step::Next;
        case console::Take::StopInBackground:
            step = stopUntilContinued();
            break;
        case console::Take::WriteWaitMode:
            step = writeWaitMode();
            break;
        }
        if (step != Step::Again) {
            return step;
        }
    }
}

// The kernel checks the foreground again at the write itself (StopLetIn).
Step WaitingTerminal::writeWaitMode() {
    int error = 0;
    {
        const console::StopLetIn stopLetIn(SIGTTOU);
        error = console::writeSettings(rules_.waitMode());
    }
    if (error == EINTR) {
        act();  // stopped at the write in the background: nothing written
        return Step::Again;
    }
    std::optional<termios> readBack = rules_.foundSettings();
    if (error == 0) {
        readBack = console::readSettings();
        if (!readBack) {
            return Step::Gone;
        }
    }
    switch (rules_.wrote(*readBack, console::stopOrContinuePending())) {
    case console::AfterWrite::Done:
        return Step::Next;
    case console::AfterWrite::TryAgain:
        blocked_.letPendingAct();
        act();
        return Step::Again;
    case console::AfterWrite::GiveBackAndTryAgain:
        console::writeSettings(rules_.foundSettings());
        return Step::Again;
    case console::AfterWrite::GiveBackAndFail:
        console::writeSettings(rules_.foundSettings());
        failed_ = true;
        return Step::Gone;
    }
    return Step::Gone;
}

// Waits as the plan says, and reads a byte. In the background the input is the foreground
// job's, not ours: we stop as for any read.
Step WaitingTerminal::waitAndRead(const console::Plan& plan, unsigned char& byte) {
    if (plan.reading == console::Reading::AfterTheWait) {
        const Step ready = console::waitReadable(terminal_, plan.wait, blocked_.whileWaiting());
        act();
        if (ready != Step::Next) {
            failed_ = ready == Step::Gone;
            return ready;
        }
    }
    const std::optional<bool> foreground = console::inForeground();
    if (!foreground) {
        return Step::Gone;
    }
    return *foreground ? readByte(plan, byte) : stopUntilContinued();
}

// Reads one byte: at once, or in line (a read that blocks, with the signals let in, each of
// whose handlers cuts it short). The kernel checks the foreground at the read itself
// (StopLetIn), so a job that a stop has sent to the background since it looked stops there
// rather than read its foreground's input.
Step WaitingTerminal::readByte(const console::Plan& plan, unsigned char& byte) {
    const bool inLine = plan.reading == console::Reading::InLine;
    console::setReadsBlocking(inLine);
    ssize_t got = 0;
    int error = 0;
    {
        std::optional<console::HandledSignalsBlocked::LetIn> letIn;
        if (inLine) {
            console::boundTheRead(plan.wait);
            letIn.emplace(blocked_);
        }
        const console::StopLetIn stopLetIn(SIGTTIN);
        got = read(terminal_, &byte, 1);
        error = errno;
    }
    if (inLine) {
        console::boundTheRead(std::nullopt);
    }
    act();
    if (got == 1) {
        return Step::Next;
    }
    if (got < 0 && error == EINTR) {
        return Step::Again;  // a signal came, or stopped at the read in the background
    }
    if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
        rules_.byteGone(plan.reading, Clock::now());
        return Step::Again;
    }
    // 0 or EIO: hung up. In the background the kernel fails a read with EIO only for an
    // orphaned process group (SIGTTIN is caught for the read), which no stop can wait in either.
    return Step::Gone;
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
    kill(0, stop);
    blocked_.letPendingAct();
    return act() ? Step::Again : Step::Gone;
}

void WaitingTerminal::giveBack() {
    const std::optional<termios> now = console::readSettings();
    if (!now) {
        return;
    }
    console::GiveBack giveBack = rules_.giveBack(*now);
    if (giveBack == console::GiveBack::AskForeground) {
        giveBack = rules_.giveBackInForeground(console::inForeground().value_or(false));
    }
    if (giveBack == console::GiveBack::Write) {
        console::writeSettings(rules_.usersSettings());
        rules_.givenBack();
    }
}

}  // namespace
