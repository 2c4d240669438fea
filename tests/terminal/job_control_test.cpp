// The program as a job under job control: stopped and continued, started in the background,
// with the terminal's settings changed while it is stopped, and killed while stopped.

#include "key_wait.h"

#include "case_name.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <vector>

namespace {

// Ctrl+Z, and the other stop signals sent by kill: the terminal goes back to the shell while
// the job is stopped, and fg brings the wait back, every time.
class Stopped : public KeyWait, public ::testing::WithParamInterface<SignalSent> {};

TEST_P(Stopped, GivesTheTerminalBackUntilTheJobGoesOn) {
    const SignalSent& sent = GetParam();
    start();
    expectWaiting();
    for (int stop = 0; stop < 2; ++stop) {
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

}  // namespace
