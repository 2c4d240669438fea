// Signals while the program waits: those that end it give the terminal back first and end it
// by the same signal; those that do not, or that were ignored at its start, leave it waiting.

#include "key_wait.h"

#include "case_name.h"
#include "emulator.h"
#include "ending_signals.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::microseconds;

TEST_F(KeyWait, SignalsThatDoNotEndTheProgramDoNotEndTheWait) {
    start();
    expectWaiting();
    kill(pid(), SIGCONT);
    terminal_.resize(40, 100);  // SIGWINCH
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

// Every signal that a handler can catch and whose default action ends the process: those of
// POSIX, then the system's own.
std::vector<SignalSent> endingSignals() {
    std::vector<SignalSent> signals = {
        {"CtrlC", SIGINT, "\x03"}, {"CtrlBackslash", SIGQUIT, "\x1c"},
        {"HUP", SIGHUP},   {"INT", SIGINT},     {"QUIT", SIGQUIT},   {"ILL", SIGILL},
        {"TRAP", SIGTRAP}, {"ABRT", SIGABRT},   {"BUS", SIGBUS},     {"FPE", SIGFPE},
        {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},   {"USR2", SIGUSR2},   {"PIPE", SIGPIPE},
        {"ALRM", SIGALRM}, {"TERM", SIGTERM},   {"XCPU", SIGXCPU},   {"XFSZ", SIGXFSZ},
        {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"SYS", SIGSYS},
    };
    for (const SignalSent& own : systemsEndingSignals()) {
        signals.push_back(own);
    }
    return signals;
}

class EndingSignal : public KeyWait, public ::testing::WithParamInterface<SignalSent> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndEndsTheProgramBySameSignal) {
    const SignalSent& sent = GetParam();
    if (const char* why = emulatorCannotSend(sent.signal)) {
        GTEST_SKIP() << why;
    }
    start();
    expectWaiting();
    send(terminal_, pid(), sent);
    const int status = endStatus();
    EXPECT_TRUE(killedBy(status, sent.signal)) << describeStatus(status);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::ValuesIn(endingSignals()),
                         CaseName());

// A signal ignored by whoever started the program (trap '' INT, nohup) stays ignored: the wait
// goes on, and a key still ends it.
class IgnoredAtStart : public KeyWait, public ::testing::WithParamInterface<SignalSent> {};

TEST_P(IgnoredAtStart, StaysIgnored) {
    const SignalSent& sent = GetParam();
    Start ignoring;
    ignoring.ignoredSignals = {sent.signal};
    start(ignoring);
    expectWaiting();
    send(terminal_, pid(), sent);
    const std::optional<JobControlShell::Change> change = shell_->nextChange(kSettle);
    EXPECT_FALSE(change.has_value()) << "the job changed: " << describeStatus(change->status);
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         ::testing::Values(SignalSent{"CtrlC", SIGINT, "\x03"},
                                           SignalSent{"CtrlBackslash", SIGQUIT, "\x1c"},
                                           SignalSent{"CtrlZ", SIGTSTP, "\x1a"},
                                           SignalSent{"HUP", SIGHUP}, SignalSent{"TERM", SIGTERM},
                                           SignalSent{"USR1", SIGUSR1}),
                         CaseName());

// A signal that ends the program, chased within microseconds by one that would put the wait
// mode back or stop it. However the two fall, the terminal is given back and the program dies
// of the first: the handlers never nest.
struct Chase {
    const char* name;
    int ending;
    int chaser;
    friend void PrintTo(const Chase& chase, std::ostream* out) { *out << chase.name; }
};

class HandlerRace : public ::testing::TestWithParam<Chase> {};

TEST_P(HandlerRace, NeverLeavesTheTerminalChanged) {
    const Chase& chase = GetParam();
    constexpr int kRuns = 150;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        JobControlShell shell(terminal, {{PAYREPORT_PATH}}, Placement::Foreground);
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit)) << "run " << run;
        kill(shell.job(), chase.ending);
        spinFor(microseconds(run % 61));  // 0 to 60 µs, spread over the runs
        kill(shell.job(), chase.chaser);
        const auto change = shell.nextChange(kHangLimit);
        ASSERT_TRUE(change.has_value()) << "still running after run " << run;
        EXPECT_TRUE(killedBy(change->status, chase.ending))
            << "run " << run << ": " << describeStatus(change->status);
        EXPECT_TRUE(sameSettings(found, terminal.settings()))
            << "run " << run << " left the terminal changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, HandlerRace,
                         ::testing::Values(Chase{"HupThenCont", SIGHUP, SIGCONT},
                                           Chase{"HupThenTstp", SIGHUP, SIGTSTP},
                                           Chase{"TermThenCont", SIGTERM, SIGCONT},
                                           Chase{"IntThenTstp", SIGINT, SIGTSTP}),
                         CaseName());

}  // namespace
