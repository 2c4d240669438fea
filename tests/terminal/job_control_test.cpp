// The program as a job under job control: stopped and continued, started in the background,
// with the terminal's settings changed while it is stopped, and killed while stopped. On Linux,
// moments that only the kernel's account can find (/proc, ptrace) too: storms of stops and of
// continues, a stop between the bytes of one key or inside its short wait, and fg after the
// shell has read its command line.

#include "key_wait.h"

#include "case_name.h"
#include "emulator.h"
#include "poll_until.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__  // the kernel's account of the job
#include "proc.h"
#include "traced_key_wait.h"
#include "tracer.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#endif

namespace {

// Ctrl+Z, and the other stop signals sent by kill: the terminal goes back to the shell while
// the job is stopped, and fg brings the wait back, every time.
class Stopped : public KeyWait, public ::testing::WithParamInterface<SignalSent> {};

TEST_P(Stopped, GivesTheTerminalBackUntilTheJobGoesOn) {
    const SignalSent& sent = GetParam();
    start();
    expectWaiting();
    for (int stop = 0; stop < 2; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        send(terminal_, pid(), sent);
        expectStoppedBy(sent.signal);
        EXPECT_TRUE(sameSettings(found_, terminal_.settings())) << "stop " << stop;
        foregroundAndExpectWaiting();
    }
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped,
                         ::testing::Values(SignalSent{"CtrlZ", SIGTSTP, "\x1a"},
                                           SignalSent{"TSTP", SIGTSTP},
                                           SignalSent{"TTIN", SIGTTIN},
                                           SignalSent{"TTOU", SIGTTOU}),
                         CaseName());

// SIGSTOP cannot be caught: the shell puts its own settings back, and on continuing the
// program takes the wait mode again.
TEST_F(KeyWait, TakesTheWaitModeAgainAfterAStopItCouldNotSee) {
    start();
    expectWaiting();
    stopWaiting(StoppedBy::Sigstop);
    terminal_.setSettings(found_);
    foregroundAndExpectWaiting();
    pressKeyAndExpectTheEnd();
}

// Stopped by SIGSTOP, which no handler sees, while the shell leaves the terminal as it is (dash
// does), then continued in the background (kill -CONT, or bg): as cat would at its read, the
// program stops as a background job, having given the terminal back, and waits again once
// brought to the foreground.
TEST_F(KeyWait, ContinuedInTheBackgroundAfterAStopItCouldNotSeeStopsAsABackgroundJob) {
    start();
    expectWaiting();
    stopWaiting(StoppedBy::Sigstop);
    kill(pid(), SIGCONT);
    expectStoppedBy(SIGTTOU);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    foregroundAndExpectWaiting();
    pressKeyAndExpectTheEnd();
}

// Continues in a storm while something keeps putting the found settings back on the terminal
// (a shell, or a script running stty), a reset before each: whatever moment each reset hits,
// between the program's write of the wait mode and its look at what took, too, the program
// takes the mode again and waits on in it, and a key ends it with the settings as found.
TEST_F(KeyWait, WaitsOnInItsModeThroughContinuesWithResets) {
    start();
    expectWaiting();
    constexpr int kRounds = 5;
    constexpr int kContinuesPerRound = 200;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        for (int cont = 0; cont < kContinuesPerRound; ++cont) {
            terminal_.setSettings(found_);
            spinFor(std::chrono::microseconds(cont % 23));
            kill(pid(), SIGCONT);
        }
        ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit)) << "round " << round;
        SCOPED_TRACE("round " + std::to_string(round));
        expectStillWaiting();
    }
    pressKeyAndExpectTheEnd();
}

// Started with "&", the job stops before it changes anything, as vim or less do: with SIGTTOU,
// as for a write of the terminal's settings, or, where whoever started it ignores or blocks
// that, with SIGTTIN, as for a read. fg brings the wait as usual.
struct BackgroundStart {
    const char* name;
    std::vector<int> ignored;
    std::vector<int> blocked;
    int stoppedBy;
    friend void PrintTo(const BackgroundStart& start, std::ostream* out) { *out << start.name; }
};

class BackgroundJob : public KeyWait, public ::testing::WithParamInterface<BackgroundStart> {};

TEST_P(BackgroundJob, StopsUntilBroughtToTheForeground) {
    Start how;
    how.ignoredSignals = GetParam().ignored;
    how.blockedSignals = GetParam().blocked;
    start(how, Placement::Background);
    expectStoppedBy(GetParam().stoppedBy);
    ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    foregroundAndExpectWaiting();
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, BackgroundJob,
    ::testing::Values(BackgroundStart{"Plain", {}, {}, SIGTTOU},
                      BackgroundStart{"SigttouIgnored", {SIGTTOU}, {}, SIGTTIN},
                      BackgroundStart{"SigttouBlocked", {}, {SIGTTOU}, SIGTTIN},
                      BackgroundStart{"SigcontIgnored", {SIGCONT}, {}, SIGTTOU},
                      BackgroundStart{"SigcontBlocked", {}, {SIGCONT}, SIGTTOU}),
    CaseName());

// With both background stops blocked, the kernel would stop nothing: a background job then has
// no console to wait on, and the others of its process group (here a parent of it, as a
// script's shell would be) go on unstopped.
TEST_F(KeyWait, BackgroundJobWithStopsBlockedStopsNoneOfItsGroup) {
    Start blocking;
    blocking.blockedSignals = {SIGTTOU, SIGTTIN};
    startJob({{PAYREPORT_PATH}, {"/bin/sleep", "60"}}, blocking, Placement::Background);
    const pid_t sleeper = shell_->processes().at(1);
    const auto first = shell_->nextChange(kHangLimit);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->process, pid());
    EXPECT_TRUE(exitedWith(first->status, 0)) << describeStatus(first->status);
    kill(sleeper, SIGTERM);  // stopped, it would not die of it
    const auto second = shell_->nextChange(kHangLimit);
    ASSERT_TRUE(second.has_value()) << "the rest of the group is stopped";
    EXPECT_EQ(second->process, sleeper);
    EXPECT_TRUE(killedBy(second->status, SIGTERM)) << describeStatus(second->status);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

// Started in the background beside another process of its job that never touches the
// terminal: the program stops its whole process group, as the kernel stops a background job
// that takes its terminal, not itself alone; fg brings both back.
TEST_F(KeyWait, BackgroundJobStopsItsWholeGroup) {
    // The program starts once the other is in the group, so that its stop can reach both.
    startJob({{"/bin/sh", "-c", "sleep 0.3; exec \"$0\"", PAYREPORT_PATH}, {"/bin/sleep", "60"}},
             {}, Placement::Background);
    for (int stopped = 0; stopped < 2; ++stopped) {
        const auto change = shell_->nextChange(kHangLimit);
        ASSERT_TRUE(change.has_value()) << (stopped == 0 ? "nothing" : "only one") << " stopped";
        EXPECT_TRUE(WIFSTOPPED(change->status) && WSTOPSIG(change->status) == SIGTTOU)
            << describeStatus(change->status);
    }
    foregroundAndExpectWaiting();
    pressKeyAndExpectTheEnd();
}

// Stopped by SIGTSTP while the rest of its job runs on in the foreground, the program gives
// the terminal back once; a stty made while it is stopped stays through its end by a kill, as
// "kill -TERM" then "kill -CONT" would end it.
TEST_F(KeyWait, ASttyWhileStoppedStaysThroughAKill) {
    startJob({{PAYREPORT_PATH}, {"/bin/sleep", "60"}});
    expectWaiting();
    kill(pid(), SIGTSTP);
    expectStoppedBy(SIGTSTP);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    termios changed = found_;
    changed.c_cc[VERASE] = '\b';
    terminal_.setSettings(changed);
    kill(pid(), SIGTERM);
    kill(pid(), SIGCONT);
    const int ended = endStatus();
    EXPECT_TRUE(killedBy(ended, SIGTERM)) << describeStatus(ended);
    EXPECT_TRUE(sameSettings(changed, terminal_.settings())) << "the stty was written over";
}

// Whoever started the program ignores or blocks SIGCONT: continuing still brings the wait
// mode back after a stop no handler saw.
struct HiddenContinue {
    const char* name;
    std::vector<int> ignored;
    std::vector<int> blocked;
    friend void PrintTo(const HiddenContinue& hidden, std::ostream* out) { *out << hidden.name; }
};

class ContinueHiddenAtStart : public KeyWait,
                              public ::testing::WithParamInterface<HiddenContinue> {};

TEST_P(ContinueHiddenAtStart, TakesTheWaitModeAgainAfterSigstop) {
    Start how;
    how.ignoredSignals = GetParam().ignored;
    how.blockedSignals = GetParam().blocked;
    start(how);
    expectWaiting();
    stopWaiting(StoppedBy::Sigstop);
    terminal_.setSettings(found_);
    foregroundAndExpectWaiting();
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, ContinueHiddenAtStart,
                         ::testing::Values(HiddenContinue{"Ignored", {SIGCONT}, {}},
                                           HiddenContinue{"Blocked", {}, {SIGCONT}}),
                         CaseName());

// Stopped, the job leaves the terminal to the shell, which may change its settings (stty, or
// its own line mode) before fg. What the program gives back at the end are the settings the
// terminal had just before the program last took it, read in the foreground; never those of
// whoever had it in the foreground when the program started in the background.
struct SettingsChange {
    const char* name;
    StoppedBy stoppedBy;
    friend void PrintTo(const SettingsChange& change, std::ostream* out) {
        *out << change.name;
    }
};

class SettingsChangedWhileStopped : public KeyWait,
                                    public ::testing::WithParamInterface<SettingsChange> {};

TEST_P(SettingsChangedWhileStopped, AreTheOnesGivenBack) {
    const SettingsChange& change = GetParam();
    if (change.stoppedBy == StoppedBy::ItsOwnStartInTheBackground) {
        // A shell's line editor, as readline's: no echo, no line mode, but flow control on.
        termios lineEditing = found_;
        lineEditing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        lineEditing.c_cc[VMIN] = 1;
        lineEditing.c_cc[VTIME] = 0;
        terminal_.setSettings(lineEditing);
    }
    startStopped(change.stoppedBy);
    // As "stty erase ^H -echoctl ixany" would.
    termios changed = found_;
    changed.c_cc[VERASE] = '\b';
    changed.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
    changed.c_iflag |= IXANY;
    useSettings(changed);

    foregroundAndExpectWaiting();
    terminal_.type("k");
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    EXPECT_TRUE(sameSettings(changed, terminal_.settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SettingsChangedWhileStopped,
    ::testing::Values(SettingsChange{"SttyAfterCtrlZ", StoppedBy::CtrlZ},
                      SettingsChange{"SttyAfterSigstop", StoppedBy::Sigstop},
                      SettingsChange{"AmpersandUnderALineEditingShell",
                                     StoppedBy::ItsOwnStartInTheBackground}),
    CaseName());

// A stopped job ends as soon as it is killed and continued, as cat does: by "kill %1" (the
// signal, then SIGCONT), or by kill with its process ID and then fg. A job that SIGSTOP
// stopped, whose terminal the shell has set to its own mode meanwhile, dies in the background
// without touching it.
enum class KillBy { KillPercent, KillPidThenFg };

struct Kill {
    const char* name;
    StoppedBy stoppedBy;
    KillBy by;
    friend void PrintTo(const Kill& kill, std::ostream* out) { *out << kill.name; }
};

class StoppedJobKilled : public KeyWait, public ::testing::WithParamInterface<Kill> {};

TEST_P(StoppedJobKilled, EndsAtOnceWithTheTerminalAsTheShellHasIt) {
    const Kill& how = GetParam();
    startStopped(how.stoppedBy);
    if (how.stoppedBy == StoppedBy::Sigstop) {
        termios shellMode = found_;
        shellMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        useSettings(shellMode);
    }
    if (how.by == KillBy::KillPercent) {
        shell_->killJob(SIGTERM);
    } else {
        kill(pid(), SIGTERM);
        shell_->foreground();
    }
    expectEndedBy(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedJobKilled,
    ::testing::Values(
        Kill{"CtrlZThenKillPercent", StoppedBy::CtrlZ, KillBy::KillPercent},
        Kill{"CtrlZThenKillPidThenFg", StoppedBy::CtrlZ, KillBy::KillPidThenFg},
        Kill{"SigstopThenKillPercent", StoppedBy::Sigstop, KillBy::KillPercent},
        Kill{"AmpersandThenKillPercent", StoppedBy::ItsOwnStartInTheBackground,
             KillBy::KillPercent},
        Kill{"AmpersandThenKillPidThenFg", StoppedBy::ItsOwnStartInTheBackground,
             KillBy::KillPidThenFg}),
    CaseName());

#ifdef __linux__  // needs /proc and ptrace

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Stops and continues in a tight loop, as a busy shell or a script might send them, with or
// without the terminal reset during each stop (as bash resets it), while the shell takes the
// terminal back at each stop it sees. Whatever moment each one hits, once the job is brought
// to the foreground the program waits again in its mode, and a key ends it.
enum class WhileStopped { LeaveTheTerminal, ResetTheTerminal };

struct Storm {
    const char* name;
    int stop;
    WhileStopped whileStopped;
    friend void PrintTo(const Storm& storm, std::ostream* out) { *out << storm.name; }
};

class StopStorm : public ::testing::TestWithParam<Storm> {};

TEST_P(StopStorm, EndsWithTheProgramWaitingInItsMode) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    const Storm& storm = GetParam();
    constexpr int kRuns = 40;
    constexpr int kStopsPerRun = 150;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        JobControlShell shell(terminal, {{PAYREPORT_PATH}}, Placement::Foreground);
        const pid_t program = shell.job();
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit)) << "run " << run;
        for (int stop = 0; stop < kStopsPerRun; ++stop) {
            kill(program, storm.stop);
            if (storm.whileStopped == WhileStopped::ResetTheTerminal) {
                terminal.setSettings(found);
            }
            spinFor(microseconds(stop % 31));
            kill(program, SIGCONT);
        }
        // Once the storm's last stops have acted (continued so that they can), a stop that
        // leaves it stopped for fg to continue.
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            const bool stopPending = signalPending(program, SIGTSTP) ||
                                     signalPending(program, SIGTTOU) ||
                                     signalPending(program, SIGTTIN);
            const char state = processState(program);
            if (state == 'T' && stopPending) {
                kill(program, SIGCONT);
            }
            return !stopPending && (state == 'T' || waitingForKey(program));
        })) << "run " << run << ": the storm's stops did not settle: " << describeProcess(program);
        kill(program, SIGSTOP);
        ASSERT_TRUE(
            pollUntil(kHangLimit, [&](milliseconds) { return processState(program) == 'T'; }))
            << "run " << run << ": SIGSTOP did not stop it";
        if (storm.whileStopped == WhileStopped::ResetTheTerminal) {
            terminal.setSettings(found);
        }
        shell.foreground();
        EXPECT_TRUE(terminal.waitForKeyWaitMode(kHangLimit)) << "run " << run;
        std::this_thread::sleep_for(milliseconds(20));
        ASSERT_TRUE(shell.running(program)) << "run " << run << ": ended with no key";
        EXPECT_TRUE(sameButForKeyWait(found, terminal.settings())) << "run " << run;
        terminal.type("k");
        std::optional<JobControlShell::Change> change;
        do {  // the stops of the storm, then the end
            change = shell.nextChange(kHangLimit);
        } while (change && WIFSTOPPED(change->status));
        ASSERT_TRUE(change.has_value()) << "run " << run << ": a key did not end the wait";
        EXPECT_TRUE(exitedWith(change->status, 0))
            << "run " << run << ": " << describeStatus(change->status);
        EXPECT_TRUE(sameSettings(found, terminal.settings())) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopStorm,
    ::testing::Values(Storm{"CtrlZs", SIGTSTP, WhileStopped::LeaveTheTerminal},
                      Storm{"CtrlZsWithResets", SIGTSTP, WhileStopped::ResetTheTerminal},
                      Storm{"SigstopsWithResets", SIGSTOP, WhileStopped::ResetTheTerminal}),
    CaseName());

// Stopped between the bytes of one key (after "Esc [ 1" of F5): the rest of the key, typed
// after fg, is waited for in the wait mode as the first byte was, and consumed: not echoed,
// not left for the shell.
struct StopInAKey {
    const char* name;
    StoppedBy stoppedBy;
    friend void PrintTo(const StopInAKey& stop, std::ostream* out) { *out << stop.name; }
};

class StoppedInTheMiddleOfAKey : public KeyWait,
                                 public ::testing::WithParamInterface<StopInAKey> {};

TEST_P(StoppedInTheMiddleOfAKey, WaitsForTheRestInTheWaitMode) {
    start();
    expectWaiting();
    const long long readBefore = bytesRead(pid());
    terminal_.type("\x1b[1");
    ASSERT_TRUE(
        pollUntil(kHangLimit, [&](milliseconds) { return bytesRead(pid()) == readBefore + 3; }));
    stopWaiting(GetParam().stoppedBy);
    if (GetParam().stoppedBy == StoppedBy::CtrlZ) {
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));  // its handler gave it back
    } else {
        terminal_.setSettings(found_);  // as the shell does after a stop no handler saw
    }
    // A person's pause, longer than the longest wait for a key's next byte: the time stopped
    // does not count against it.
    std::this_thread::sleep_for(milliseconds(1500));
    foregroundAndExpectWaiting();
    terminal_.type("5~");
    expectEndedByTheKey();
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedInTheMiddleOfAKey,
                         ::testing::Values(StopInAKey{"CtrlZ", StoppedBy::CtrlZ},
                                           StopInAKey{"Sigstop", StoppedBy::Sigstop}),
                         CaseName());

// A storm of SIGCONTs while the terminal holds the wait mode: each wakes the program, which
// takes one look at the terminal's settings and one at its foreground (the kernel's account of
// its system calls, by ptrace) and waits on, writing nothing. Once a shell has reset the
// terminal, the next one writes the mode again.
TEST_F(TracedKeyWait, ContinueStormCostsOneLookAWakeUp) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    ASSERT_TRUE(tracer.runToWait(kHangLimit).has_value());
    // The terminal calls among the system calls of one wake-up, up to the next wait.
    const auto terminalCalls = [&] {
        std::vector<unsigned long long> requests;
        const auto calls = tracer.runToWait(kHangLimit);
        EXPECT_TRUE(calls.has_value()) << "the program did not wait again";
        for (const Tracer::Call& call : calls.value_or(std::vector<Tracer::Call>{})) {
            if (call.number == SYS_ioctl) {
                requests.push_back(call.arguments[1]);
            }
        }
        return requests;
    };
    constexpr int kWakeUps = 200;
    for (int wakeUp = 0; wakeUp < kWakeUps && !HasFailure(); ++wakeUp) {
        kill(pid(), SIGCONT);
        EXPECT_EQ(terminalCalls(), (std::vector<unsigned long long>{TCGETS, TIOCGPGRP}))
            << "wake-up " << wakeUp;
    }
    terminal_.setSettings(found_);
    kill(pid(), SIGCONT);
    const std::vector<unsigned long long> afterReset = terminalCalls();
    EXPECT_NE(std::find(afterReset.begin(), afterReset.end(), TCSETS), afterReset.end());
    tracer.release();
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

// Stopped, then brought back with fg after the shell has read its command line from the
// terminal: that input came while the program was stopped, and is no key of its own lost to
// another reader. Back in its wait it sleeps until a key comes, waking no more.
class BroughtBackAfterTheShellRead : public KeyWait,
                                     public ::testing::WithParamInterface<StopInAKey> {};

TEST_P(BroughtBackAfterTheShellRead, WakesNoMoreWhileItWaits) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    start();
    expectWaiting();
    stopWaiting(GetParam().stoppedBy);
    terminal_.setSettings(found_);  // the shell's line mode, whichever stop it was
    terminal_.type("fg\r");
    ASSERT_TRUE(terminal_.waitForText("fg\r\n", kHangLimit));
    EXPECT_EQ(terminal_.pendingInput(), "fg\n");  // the shell reads it
    foregroundAndExpectWaiting();
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(pid()); }));
    const long long wakeUps = wakeUpsOverASecond(pid());
    ASSERT_GE(wakeUps, 0) << "no /proc to count the wake-ups in";
    EXPECT_LT(wakeUps, 3) << "it wakes while it waits";
    terminal_.type("k");
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, BroughtBackAfterTheShellRead,
                         ::testing::Values(StopInAKey{"CtrlZ", StoppedBy::CtrlZ},
                                           StopInAKey{"Sigstop", StoppedBy::Sigstop}),
                         CaseName());

// A SIGSTOP and a SIGCONT that come between the Esc of an arrow key and its rest, the job
// left in the foreground (another of its processes runs on, so the shell does not take the
// terminal): the continue is too soon after the Esc's limit to show a stop, but the rest came
// in time, and one more look at the terminal takes it. Nothing is left for the shell.
TEST_F(KeyWait, AShortStopInsideAKeyLeavesNothingOfIt) {
    startJob({{PAYREPORT_PATH}, {"/bin/sleep", "60"}});
    expectWaiting();
    const long long readBefore = bytesRead(pid());
    terminal_.type("\x1b");
    ASSERT_TRUE(
        pollUntil(kHangLimit, [&](milliseconds) { return bytesRead(pid()) == readBefore + 1; }));
    const auto escapeRead = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(escapeRead + milliseconds(20));
    kill(pid(), SIGSTOP);
    std::this_thread::sleep_until(escapeRead + milliseconds(30));
    terminal_.type("[A");
    std::this_thread::sleep_until(escapeRead + milliseconds(140));
    kill(pid(), SIGCONT);
    for (;;) {
        const auto change = shell_->nextChange(kHangLimit);
        ASSERT_TRUE(change.has_value()) << "the program did not end";
        if (change->process == pid() && !WIFSTOPPED(change->status)) {
            EXPECT_TRUE(exitedWith(change->status, 0)) << describeStatus(change->status);
            break;
        }
    }
    terminal_.readFor(kSettle);
    EXPECT_EQ(terminal_.pendingInput(), "");
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

#endif  // __linux__

}  // namespace
