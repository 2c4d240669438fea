// Races that no timing can be trusted to hit: the test holds the program at the exact system
// call, and lets the race fall there. All of it Linux's: ptrace holds the program, and /proc
// shows the signals pending for it.

#ifdef __linux__  // needs ptrace and /proc

#include "key_wait.h"

#include "case_name.h"
#include "poll_until.h"
#include "proc.h"
#include "process.h"
#include "traced_key_wait.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// A SIGSTOP can come anywhere, also just after the program has seen that it is in the
// foreground and before it writes the wait mode or reads a key. The shell takes the terminal
// and puts its own settings on it; "bg" then continues the program in the background, where it
// must neither write the terminal nor read the foreground's input (the kernel lets a process
// that ignores or blocks SIGTTOU write, and fails its read with EIO if it ignores or blocks
// SIGTTIN, which is no hang-up): it stops there, as any background job that takes its terminal,
// or ends where no stop can come, with the shell's settings kept. fg brings it back to its key,
// and what it gives back then are the shell's settings.
// The same holds of giving the settings back after the key, where the terminal holds another
// program's mode and the program must see the foreground its own before it writes.
enum class HeldBefore { WriteOfTheWaitMode, ReadOfTheKey, GiveBackOfTheSettings };

struct CallAfterItsLook {
    const char* name;
    HeldBefore heldBefore;
    std::vector<int> ignored;  // by whoever started the program
    std::vector<int> blocked;
    int stop;  // the signal with which the job stops in the background; 0: it ends
    friend void PrintTo(const CallAfterItsLook& call, std::ostream* out) { *out << call.name; }
};

class StoppedAfterItsLookAtTheForeground : public TracedKeyWait,
                                           public ::testing::WithParamInterface<CallAfterItsLook> {
};

TEST_P(StoppedAfterItsLookAtTheForeground, LeavesTheShellsSettingsInTheBackground) {
    const CallAfterItsLook& call = GetParam();
    Start how;
    how.ignoredSignals = call.ignored;
    how.blockedSignals = call.blocked;
    start(how);
    expectWaiting();
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    if (call.heldBefore == HeldBefore::ReadOfTheKey) {
        terminal_.type("k");  // wakes the program to read it
    } else if (call.heldBefore == HeldBefore::GiveBackOfTheSettings) {
        termios anothers = found_;  // another program reading a key its own way
        anothers.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        terminal_.setSettings(anothers);
        terminal_.type("k");
        ASSERT_TRUE(tracer.runToCall(SYS_read, kHangLimit).has_value()) << "it read no key";
    } else {
        // As after a stop no handler saw: the shell put its settings back, then fg's SIGCONT.
        terminal_.setSettings(found_);
        kill(pid(), SIGCONT);
    }
    for (;;) {
        const auto calls = tracer.runToCall(SYS_ioctl, kHangLimit);
        ASSERT_TRUE(calls.has_value());
        if (calls->back().arguments[1] == TIOCGPGRP) {
            break;
        }
    }
    ASSERT_TRUE(tracer.runToCall(kGetpgrpCall, kHangLimit).has_value());
    kill(pid(), SIGSTOP);
    tracer.release();
    expectStoppedBy(SIGSTOP);
    // The shell's own settings while it has the terminal, as readline's: no echo, no line mode.
    termios shells = found_;
    shells.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    useSettings(shells);
    kill(-pid(), SIGCONT);  // bg
    if (call.stop == 0) {
        const int ended = endStatus();
        EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
        EXPECT_TRUE(sameSettings(shells, terminal_.settings()));
        return;
    }
    expectStoppedBy(call.stop);
    EXPECT_TRUE(sameSettings(shells, terminal_.settings()));
    if (call.heldBefore == HeldBefore::GiveBackOfTheSettings) {
        shell_->foreground();  // given the terminal, it gives the user's settings back
        expectEndedByTheKey();
    } else if (call.heldBefore == HeldBefore::ReadOfTheKey) {
        shell_->foreground();  // the key it stopped to read is still there: it reads it now
        expectEndedByTheKey();
    } else {
        foregroundAndExpectWaiting();
        pressKeyAndExpectTheEnd();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StoppedAfterItsLookAtTheForeground,
    ::testing::Values(
        CallAfterItsLook{"WriteOfTheWaitMode", HeldBefore::WriteOfTheWaitMode, {}, {}, SIGTTOU},
        CallAfterItsLook{"WriteOfTheWaitModeWithSigttouIgnored", HeldBefore::WriteOfTheWaitMode,
                         {SIGTTOU}, {}, SIGTTIN},
        CallAfterItsLook{"WriteOfTheWaitModeWithSigttouBlocked", HeldBefore::WriteOfTheWaitMode,
                         {}, {SIGTTOU}, SIGTTIN},
        CallAfterItsLook{"WriteOfTheWaitModeWithBothStopsIgnored",
                         HeldBefore::WriteOfTheWaitMode, {SIGTTOU, SIGTTIN}, {}, 0},
        CallAfterItsLook{"ReadOfTheKey", HeldBefore::ReadOfTheKey, {}, {}, SIGTTIN},
        CallAfterItsLook{"ReadOfTheKeyWithSigttinIgnored", HeldBefore::ReadOfTheKey, {SIGTTIN},
                         {}, SIGTTOU},
        CallAfterItsLook{"ReadOfTheKeyWithSigttinBlocked", HeldBefore::ReadOfTheKey, {},
                         {SIGTTIN}, SIGTTOU},
        CallAfterItsLook{"GiveBack", HeldBefore::GiveBackOfTheSettings, {}, {}, SIGTTOU},
        CallAfterItsLook{"GiveBackWithSigttouIgnored", HeldBefore::GiveBackOfTheSettings,
                         {SIGTTOU}, {}, 0}),
    CaseName());

// Stopped at its very write of the wait mode (a SIGSTOP that comes as the call is made, which
// the write outlives), the program leaves the terminal to the shell, and the user changes its
// settings meanwhile, as "stty -echoctl" would. Continued in the foreground, it waits in the
// wait mode made from the changed settings, and gives back the changed ones after the key,
// never the older ones it had read before the stop.
TEST_F(TracedKeyWait, StoppedAtItsWriteOfTheWaitModeGivesBackTheSettingsMadeMeanwhile) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    terminal_.setSettings(found_);  // as after a stop no handler saw, then fg's SIGCONT
    kill(pid(), SIGCONT);
    for (;;) {
        const auto calls = tracer.runToCall(SYS_ioctl, kHangLimit);
        ASSERT_TRUE(calls.has_value()) << "the program did not write the wait mode";
        if (calls->back().arguments[1] == TCSETS) {
            break;
        }
    }
    kill(pid(), SIGSTOP);
    tracer.release();
    expectStoppedBy(SIGSTOP);
    termios changed = found_;
    changed.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    useSettings(changed);
    foregroundAndExpectWaiting();
    pressKeyAndExpectTheEnd();
}

// How the next change of the job shows, for a table: the program dies of a signal, stops, or
// goes on waiting until a key ends it.
enum class Then { DiesOf, Stops, WaitsOn };

// A key is in, the program's wait has seen it and the program is about to read it; before the
// read, something takes the key: a Ctrl+C, Ctrl+\ or Ctrl+Z, which flush the input as they
// send their signal, or another reader of the terminal. The test holds the program (by
// ptrace) at the entry to its read for that. The read finds nothing, and must not block: the
// signal acts at once, or the wait goes on for the next key.
struct Taker {
    const char* name;
    std::optional<std::string> typed;  // the key that flushes; without one, the test reads
    int signal;                        // the signal that comes with it, or 0
    Then then;
    friend void PrintTo(const Taker& taker, std::ostream* out) { *out << taker.name; }
};

class KeyTakenBeforeItsRead : public TracedKeyWait, public ::testing::WithParamInterface<Taker> {};

TEST_P(KeyTakenBeforeItsRead, NeverBlocksTheProgram) {
    const Taker& taker = GetParam();
    start();
    expectWaiting();
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    terminal_.type("a");
    ASSERT_TRUE(tracer.runToCall(SYS_read, kHangLimit).has_value());
    if (taker.typed) {
        terminal_.type(*taker.typed);
    } else {
        EXPECT_EQ(terminal_.pendingInput(), "a");
        if (taker.signal != 0) {
            kill(pid(), taker.signal);
        }
    }
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return terminal_.queuedInput() == 0 &&
               (taker.signal == 0 || signalPending(pid(), taker.signal));
    }));
    tracer.release();
    switch (taker.then) {
    case Then::DiesOf:
        expectEndedBy(taker.signal);
        break;
    case Then::Stops:
        expectStoppedBy(taker.signal);
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
        foregroundAndExpectWaiting();
        pressKeyAndExpectTheEnd();
        break;
    case Then::WaitsOn:
        expectStillWaiting();
        pressKeyAndExpectTheEnd();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KeyTakenBeforeItsRead,
    ::testing::Values(Taker{"CtrlC", "\x03", SIGINT, Then::DiesOf},
                      Taker{"CtrlBackslash", "\x1c", SIGQUIT, Then::DiesOf},
                      Taker{"CtrlZ", "\x1a", SIGTSTP, Then::Stops},
                      Taker{"AnotherReader", std::nullopt, 0, Then::WaitsOn},
                      Taker{"AnotherReaderThenTerm", std::nullopt, SIGTERM, Then::DiesOf}),
    CaseName());

}  // namespace

#endif  // __linux__
