// Job control at moments that only the kernel's account can find (by /proc and ptrace): storms
// of stops and of continues, and a stop between the bytes of one key.

#include "key_wait.h"

#include "case_name.h"
#include "poll_until.h"
#include "proc.h"
#include "process.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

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
    const Storm& storm = GetParam();
    constexpr int kRuns = 40;
    constexpr int kStopsPerRun = 150;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        JobControlShell shell(terminal, {{PAYREPORT_PATH}}, Placement::Foreground);
        const pid_t program = shell.job();
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit));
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
        }));
        kill(program, SIGSTOP);
        ASSERT_TRUE(
            pollUntil(kHangLimit, [&](milliseconds) { return processState(program) == 'T'; }));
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
        EXPECT_TRUE(exitedWith(change->status, 0)) << describeStatus(change->status);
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
TEST_F(KeyWait, ContinueStormCostsOneLookAWakeUp) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    if (!tracer.held()) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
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
    start();
    expectWaiting();
    stopWaiting(GetParam().stoppedBy);
    terminal_.setSettings(found_);  // the shell's line mode, whichever stop it was
    terminal_.type("fg\r");
    ASSERT_TRUE(terminal_.waitForText("fg\r\n", kHangLimit));
    EXPECT_EQ(terminal_.pendingInput(), "fg\n");  // the shell reads it
    foregroundAndExpectWaiting();
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(pid()); }));
    const long long before = voluntarySwitches(pid());
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_LT(voluntarySwitches(pid()) - before, 3) << "it wakes while it waits";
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

}  // namespace
