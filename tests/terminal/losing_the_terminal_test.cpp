// The program losing its terminal while it waits, or never having it to itself: an orphaned
// background job, the foreground taken from it without a stop, a session whose leader has gone,
// a hang-up while stopped. On Linux, moments found by the kernel's account (/proc) too: a
// hang-up in the middle of a key, two programs waiting on one terminal, the end of a script that
// started it with "&" (the test adopting the orphan by PR_SET_CHILD_SUBREAPER), and the end of
// its parent's thread.

#include "key_wait.h"

#include "case_name.h"
#include "emulator.h"
#include "poll_until.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__  // the kernel's account of the program, and its subreaper
#include "proc.h"

#include <sys/prctl.h>

#include <atomic>
#endif

namespace {

using std::chrono::milliseconds;

// A terminal that cannot be put in the needed mode is no console to wait on.
TEST_F(KeyWait, OrphanedBackgroundJobDoesNotWait) {
    start({}, Placement::OrphanedBackground);
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    EXPECT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

// The terminal can leave the program's process group without a stop: a script that started it
// with "&" ends, and the interactive shell takes its terminal back while the program waits on.
// The terminal still holds the program's mode, which nobody has changed since: whatever wakes
// the program next, it gives the settings back, from the background too, rather than leave the
// shell without echo.
struct WokenInTheBackground {
    const char* name;
    bool byKey;  // a key, which the program stops to read; or else SIGTERM
    friend void PrintTo(const WokenInTheBackground& woken, std::ostream* out) {
        *out << woken.name;
    }
};

class LostTheForegroundWithoutAStop
    : public KeyWait,
      public ::testing::WithParamInterface<WokenInTheBackground> {};

TEST_P(LostTheForegroundWithoutAStop, GivesTheSettingsBackWhateverWakesIt) {
    start();
    expectWaiting();
    shell_->takeTerminal();
    ASSERT_TRUE(pollUntil(kHangLimit, [this](milliseconds) {
        return terminal_.foregroundGroup() != pid();
    })) << "the shell did not take the terminal";
    if (!GetParam().byKey) {
        kill(pid(), SIGTERM);
        expectEndedBy(SIGTERM);
        return;
    }
    terminal_.type("k");
    expectStoppedBy(SIGTTOU);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    shell_->foreground();  // its key is still there: it reads it now
    expectEndedByTheKey();
}

INSTANTIATE_TEST_SUITE_P(Wakers, LostTheForegroundWithoutAStop,
                         ::testing::Values(WokenInTheBackground{"Sigterm", false},
                                           WokenInTheBackground{"Key", true}),
                         CaseName());

// The terminal is no longer the program's controlling terminal (the session's leader has
// gone) though it is still there: that too is no console to wait on, and never a reason to
// stop. The kernel's SIGHUP is ignored, as under nohup; a key wakes the wait.
TEST_F(KeyWait, EndsTheWaitWhenTheTerminalIsNoLongerItsOwn) {
    Start ignoringHup;
    ignoringHup.ignoredSignals = {SIGHUP};
    shell_ = std::make_unique<JobControlShell>(terminal_, std::vector<Arguments>{{PAYREPORT_PATH}},
                                               Placement::Foreground, ignoringHup,
                                               Leader::ProcessAboveTheShell);
    ASSERT_GT(pid(), 0);
    expectWaiting();
    ASSERT_TRUE(shell_->endTheSession());
    terminal_.type("k");
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
}

// Stopped by Ctrl+Z when the terminal hangs up: the shell, as bash does on a hang-up, sends
// its jobs SIGHUP and continues the stopped ones. The program ends of SIGHUP at once, rather
// than wait on a terminal that is gone.
TEST_F(KeyWait, HungUpWhileStoppedEndsBySighup) {
    start();
    expectWaiting();
    stopWaiting(StoppedBy::CtrlZ);
    terminal_.hangUp();
    shell_->killJob(SIGHUP);
    const int ended = endStatus();
    EXPECT_TRUE(killedBy(ended, SIGHUP)) << describeStatus(ended);
}

#ifdef __linux__  // needs /proc, PR_SET_CHILD_SUBREAPER and the thread parent

// Two programs waiting on one terminal, as in "payreport | payreport": both see a key, one
// takes it, and the other goes on waiting, Ctrl+C still ending it. However the two fall, the
// terminal is given back as it was. (Whether the other waits on in the wait mode depends on
// how they fell: neither can see the other give the terminal back.)
TEST(TwoReaders, NeitherBlocksAndTheTerminalIsGivenBack) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns && !::testing::Test::HasFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        JobControlShell shell(terminal, {{PAYREPORT_PATH}, {PAYREPORT_PATH}},
                              Placement::Foreground);
        ASSERT_EQ(shell.processes().size(), 2U) << "run " << run;
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return waitingForKey(shell.processes()[0]) && waitingForKey(shell.processes()[1]);
        })) << "run " << run << ": the two did not both wait";
        terminal.type("a");
        const auto first = shell.nextChange(kHangLimit);
        ASSERT_TRUE(first.has_value()) << "run " << run << ": neither took the key";
        EXPECT_TRUE(exitedWith(first->status, 0))
            << "run " << run << ": " << describeStatus(first->status);
        ASSERT_TRUE(shell.running(shell.processes()[0]) || shell.running(shell.processes()[1]))
            << "run " << run << ": both ended";
        terminal.type("\x03");
        const auto second = shell.nextChange(kHangLimit);
        ASSERT_TRUE(second.has_value()) << "run " << run << ": Ctrl+C did not end the other";
        EXPECT_TRUE(killedBy(second->status, SIGINT))
            << "run " << run << ": " << describeStatus(second->status);
        EXPECT_TRUE(sameSettings(found, terminal.settings())) << "run " << run;
    }
}

// A script with no job control starts the program with "&" and ends (here it is killed once the
// program waits, so that no timing decides which comes first): the interactive shell, which
// leads the session, takes the terminal back, and keeps as its own the settings it then finds.
// Told of its parent's end, the program gives the settings back at once, as it found them, and,
// alone in a process group that is orphaned now, whose stops the kernel discards, ends without
// waiting, leaving what is typed next to the shell. The test adopts the orphan
// (PR_SET_CHILD_SUBREAPER) to see how it ends.
class StartedWithAmpersandByAScript : public KeyWait {
  protected:
    void SetUp() override {
        SKIP_UNDER_THE_EMULATOR(kEmulatorHasNoSubreaper);
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override {
        if (group_ > 0) {  // what is left of the script's group: never a group not ours
            kill(-group_, SIGKILL);
            while (waitpid(-group_, nullptr, WNOHANG) > 0) {
            }
        }
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    // The script as a job, with a process above the shell leading the session.
    void startScript(const char* command) {
        shell_ = std::make_unique<JobControlShell>(
            terminal_, std::vector<Arguments>{{"/bin/sh", "-c", command, PAYREPORT_PATH}},
            Placement::Foreground, Start{}, Leader::ProcessAboveTheShell);
        ASSERT_GT(pid(), 0);
        group_ = pid();
    }

    // The program, started by the script: 0 until it runs.
    pid_t program() const { return programInGroup(group_, PAYREPORT_FILE); }

    // Kills the script, as its own end would be; the shell takes the terminal back.
    void endTheScript() {
        kill(pid(), SIGTERM);
        const int scriptEnded = endStatus();
        ASSERT_TRUE(killedBy(scriptEnded, SIGTERM)) << describeStatus(scriptEnded);
    }

    // The program, an orphan the test has adopted, ends.
    void expectTheProgramEnds(pid_t process) {
        int status = 0;
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return waitpid(process, &status, WNOHANG) == process;
        })) << "it did not end";
        EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
    }

    // The terminal holds the wait mode at every look, a millisecond apart, for `over`.
    bool staysInTheWaitMode(milliseconds over) {
        const auto until = std::chrono::steady_clock::now() + over;
        while (std::chrono::steady_clock::now() < until) {
            if (!sameButForKeyWait(found_, terminal_.settings())) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    // Once the program and cat both wait, types keys until the program reads in line beside
    // cat; skips if it got a key first.
    void typeUntilItReadsInLine(pid_t started) {
        constexpr int kKeys = 10;
        int typed = 0;
        while (typed < kKeys && !readingFrom(started, "/dev/tty")) {
            terminal_.type(std::string(1, static_cast<char>('a' + typed++)));
            pollUntil(milliseconds(300),
                      [&](milliseconds) { return readingFrom(started, "/dev/tty"); });
        }
        if (!readingFrom(started, "/dev/tty")) {
            const char state = processState(started);
            ASSERT_TRUE(state == 'Z' || state == '?')
                << "still waiting after " << kKeys << " keys, but never in line";
            GTEST_SKIP() << "the program got a key before it waited in line";
        }
    }

    // The script's program, and cat beside it, both waiting; 0 if they never were.
    pid_t programBesideCat() {
        pid_t started = 0;
        EXPECT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            started = program();
            return started != 0 && waitingForKey(started) &&
                   readerInGroup(group_, started, "/dev/tty") != 0;
        })) << "the program and cat did not both wait";
        return started;
    }

    // Runs the script, whose program must read in line beside cat: its pid, once it does.
    pid_t startedInLineBesideCat(const char* script) {
        startScript(script);
        EXPECT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
        const pid_t started = programBesideCat();
        EXPECT_GT(started, 0);
        if (started > 0 && !HasFailure()) {
            typeUntilItReadsInLine(started);
        }
        return started;
    }

    pid_t group_ = 0;
};

TEST_F(StartedWithAmpersandByAScript, GivesTheSettingsBackAndEndsWhenTheScriptEnds) {
    SKIP_WITHOUT_NOTICES();
    startScript("\"$0\" & exec sleep 60");
    expectWaiting();
    const pid_t started = program();
    ASSERT_GT(started, 0);
    endTheScript();
    expectTheProgramEnds(started);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    terminal_.type("k");
    terminal_.readFor(kSettle);
    EXPECT_EQ(terminal_.pendingInput(), "k");
}

// The same while the program waits in line beside cat ("cat /dev/tty | payreport &"): the
// parent's end cuts its read in line short too, and the settings come back as found.
TEST_F(StartedWithAmpersandByAScript, GivesTheSettingsBackWhenTheScriptEndsWhileItReadsInLine) {
    SKIP_WITHOUT_NOTICES();
    const pid_t started = startedInLineBesideCat("cat /dev/tty | \"$0\" & exec sleep 60");
    if (HasFailure() || IsSkipped()) {
        return;
    }
    endTheScript();
    expectTheProgramEnds(started);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

// The same, started by a subshell of the script ("(cat /dev/tty | payreport &)"), which ends at
// once: the parent that then ends, the script, leads the program's group but did not start it,
// and it ends long after the program went in line beside cat. The shell takes the terminal
// back; the program, in the background of it now, in a group that is orphaned, finds that its
// group has lost the terminal and is gone before anything is typed at the prompt, so that it
// takes none of it. (cat, asleep in its read, may take a key, as it would beside any program.)
TEST_F(StartedWithAmpersandByAScript, IsGoneWhenItsGroupsLeaderEndsLongAfterItWentInLine) {
    SKIP_WITHOUT_NOTICES();
    const pid_t started = startedInLineBesideCat("(cat /dev/tty | \"$0\" &); exec sleep 60");
    if (HasFailure() || IsSkipped()) {
        return;
    }
    // How long the read in line goes on before the end: past the second of looks that follows
    // a key lost. Nothing the program does shows when such a window would have closed.
    std::this_thread::sleep_for(milliseconds(1500));
    endTheScript();
    expectTheProgramEnds(started);
}

// Nothing that tells of the end of the parent that leads the program's group, while that
// parent lives on: a parent that did not lead the group ends (an inner script, the outer one
// running on in the foreground), or a SIGCHLD comes that tells of no end (kill -CHLD, or a child
// whoever exec'd the program left it). The group keeps the foreground, and the program waits on
// in its mode, asleep, giving nothing back.
struct NoEndOfTheLeader {
    const char* name;
    const char* script;
    bool straySigchlds;  // the test sends them; otherwise the inner script ends by itself
    friend void PrintTo(const NoEndOfTheLeader& row, std::ostream* out) { *out << row.name; }
};

class ScriptedChangeOfNothing : public StartedWithAmpersandByAScript,
                                public ::testing::WithParamInterface<NoEndOfTheLeader> {};

TEST_P(ScriptedChangeOfNothing, KeepsTheWaitModeAsleep) {
    startScript(GetParam().script);
    expectWaiting();
    const pid_t started = program();
    ASSERT_GT(started, 0);
    if (GetParam().straySigchlds) {
        for (int stray = 0; stray < 3; ++stray) {
            kill(started, SIGCHLD);
        }
    }
    EXPECT_TRUE(staysInTheWaitMode(milliseconds(800))) << "it gave the terminal back";
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return programInGroup(group_, "/bin/dash") == 0 &&
               programInGroup(group_, "/usr/bin/dash") == 0 && waitingForKey(started);
    }));
    const long long wakeUps = wakeUpsOverASecond(started);
    ASSERT_GE(wakeUps, 0) << "no /proc to count the wake-ups in";
    EXPECT_LT(wakeUps, 3) << "it wakes while it waits";
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    terminal_.type("k");
    // Its parent lives on, or has ended: either way, the key ends the program.
    EXPECT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        const char state = processState(started);
        return state == 'Z' || state == '?';
    })) << "the key did not end it";
    if (!GetParam().straySigchlds) {  // its parent gone, the test has adopted it
        int status = 0;
        ASSERT_EQ(waitpid(started, &status, 0), started);
        EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
    }
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Leaders, ScriptedChangeOfNothing,
    ::testing::Values(
        NoEndOfTheLeader{"AnInnerScriptsEnd", "sh -c '\"$0\" & sleep 0.3' \"$0\"; exec sleep 60",
                         false},
        NoEndOfTheLeader{"StraySigchlds", "\"$0\" & exec sleep 60", true}),
    CaseName());

// SIGCHLDs forged as a timer's would send them (rt_sigqueueinfo with SI_TIMER, which another
// process may send), ten in a second, while the program waits alone: none of them is its own,
// and they cost its wait no wake-up; its mode stays, and a key ends it.
TEST_F(KeyWait, ForgedTimerSigchldsCostTheWaitNoWakeUp) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    start();
    expectWaiting();
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(pid()); }));
    std::atomic<bool> done{false};
    std::thread forger([&] {
        for (int forged = 0; forged < 10 && !done; ++forged) {
            forgeATimersSigchld(pid());
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    const long long wakeUps = wakeUpsOverASecond(pid());
    done = true;
    forger.join();
    ASSERT_GE(wakeUps, 0) << "no /proc to count the wake-ups in";
    EXPECT_LT(wakeUps, 3) << "it woke " << wakeUps << " times for 10 forged SIGCHLDs";
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

// The thread of its parent that started the program ends, the parent living on: the system
// tells the program as if its parent had ended, and the program, seeing its parent still there,
// waits on asleep.
TEST_F(KeyWait, TheEndOfItsParentsThreadChangesNothing) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    startJob({{THREAD_PARENT_PATH, PAYREPORT_PATH}});
    expectWaiting();
    const pid_t program = programInGroup(pid(), PAYREPORT_FILE);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return threadCount(pid()) == 1 && waitingForKey(program);
    })) << "the thread did not end";
    const long long wakeUps = wakeUpsOverASecond(program);
    ASSERT_GE(wakeUps, 0) << "no /proc to count the wake-ups in";
    EXPECT_LT(wakeUps, 3) << "it wakes while it waits";
    pressKeyAndExpectTheEnd();
}

// The terminal hangs up (its window closed) while the shell survives, ignoring SIGHUP as after
// trap '' HUP, and so does the job: the wait ends at once, as with no console, and never
// stops the program.
struct HangUp {
    const char* name;
    std::string typedBefore;  // the start of a key, taken before the hang-up
    friend void PrintTo(const HangUp& hangUp, std::ostream* out) { *out << hangUp.name; }
};

class TerminalHungUp : public KeyWait, public ::testing::WithParamInterface<HangUp> {};

TEST_P(TerminalHungUp, EndsTheWait) {
    Start ignoringHup;
    ignoringHup.ignoredSignals = {SIGHUP};
    start(ignoringHup);
    expectWaiting();
    const std::string& typed = GetParam().typedBefore;
    const long long readBefore = bytesRead(pid());
    terminal_.type(typed);
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return bytesRead(pid()) == readBefore + static_cast<long long>(typed.size());
    }));
    terminal_.hangUp();
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalHungUp,
                         ::testing::Values(HangUp{"WaitingForTheKey", ""},
                                           HangUp{"InTheMiddleOfAKey", "\x1b[1"}),
                         CaseName());

#endif  // __linux__

}  // namespace
