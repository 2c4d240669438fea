/*
 * Drives one run of the program at a pseudo-terminal and checks it from outside, by its screen,
 * its terminal settings and its wait status. A test may first replace the settings, then starts
 * the job, waits until the key wait is reached, disturbs it or types, and checks how the job
 * ended. The settings recorded before the start are the baseline for the later comparisons. The
 * job must be started before its changes can be asked for. A fatal assertion in a helper returns
 * from that helper alone, so the calling test runs on unless it checks.
 */
#include "key_wait.h"

#include "cp949.h"
#include "process.h"
#include "report_texts.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

using std::chrono::milliseconds;

std::string reportOnScreen() {
    return withLineEnds(cp949(runText()), "\r\n");
}

void spinFor(std::chrono::microseconds gap) {
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
    }
}

void send(const PseudoTerminal& terminal, pid_t pid, const SignalSent& sent) {
    if (sent.typed) {
        terminal.type(*sent.typed);
    } else {
        kill(pid, sent.signal);
    }
}

void KeyWait::start(const Start& how, Placement placement) {
    startJob({{PAYREPORT_PATH}}, how, placement);
}

void KeyWait::startJob(const std::vector<Arguments>& commands, const Start& how,
                       Placement placement) {
    shell_ = std::make_unique<JobControlShell>(terminal_, commands, placement, how);
    ASSERT_FALSE(shell_->processes().empty()) << "the shell did not start the job";
}

void KeyWait::startWithTheTerminalAbove1024() {
    // Standard descriptors fill 0 to 2 and the 1100 leaked ones 3 to 1102, so the terminal opens
    // at 1103.
    startWithTheTerminalAt(STDERR_FILENO + 1 + 1100);
}

void KeyWait::startWithTheTerminalAt(int descriptor) {
    const int inherited = descriptor - (STDERR_FILENO + 1);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Leaves 64 descriptors for the program's own use: 1100 inherited ones need a hard limit of at
    // least 1164. The skip returns from this function only, so a caller must check IsSkipped()
    // before it goes on.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(inherited + 64)) {
        GTEST_SKIP() << "the hard limit on open files is " << limit.rlim_max;
    }
    Start leaking;
    leaking.inheritedDescriptors = inherited;
    start(leaking);
}

void KeyWait::useSettings(const termios& settings) {
    terminal_.setSettings(settings);
    // Read back rather than copied from the argument, so that later comparisons use what the
    // terminal really took. Call this before the start, or the baseline could hold the wait mode
    // itself.
    found_ = terminal_.settings();
}

void KeyWait::expectWaiting() {
    ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    EXPECT_TRUE(running());
}

void KeyWait::expectStillWaiting() {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_TRUE(running());
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
}

int KeyWait::nextChange() {
    const auto change = shell_->nextChange(kHangLimit);
    EXPECT_TRUE(change.has_value()) << "the job did not change";
    // -1 means that no change came within the limit; it is no wait status, so callers test for it
    // before using WIFSTOPPED.
    return change ? change->status : -1;
}

int KeyWait::endStatus() {
    const int status = nextChange();
    // A stop fails the test here, yet its status is still returned for the caller to describe.
    EXPECT_FALSE(status != -1 && WIFSTOPPED(status)) << describeStatus(status);
    return status;
}

void KeyWait::expectStoppedBy(int signal) {
    const int stopped = nextChange();
    ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped) && WSTOPSIG(stopped) == signal)
        << describeStatus(stopped);
}

void KeyWait::expectEndedBy(int signal) {
    const int ended = endStatus();
    EXPECT_TRUE(killedBy(ended, signal)) << describeStatus(ended);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

void KeyWait::stopWaiting(StoppedBy how) {
    if (how == StoppedBy::CtrlZ) {
        terminal_.type("\x1a");
        expectStoppedBy(SIGTSTP);
    } else {
        kill(pid(), SIGSTOP);
        expectStoppedBy(SIGSTOP);
    }
}

void KeyWait::startStopped(StoppedBy how) {
    if (how == StoppedBy::ItsOwnStartInTheBackground) {
        start({}, Placement::Background);
        // A background job that changes the terminal's settings gets SIGTTOU, so the stop comes
        // before any wait mode and expectWaiting() would fail here.
        expectStoppedBy(SIGTTOU);
        return;
    }
    start();
    expectWaiting();
    stopWaiting(how);
}

void KeyWait::pressKeyAndExpectTheEnd() {
    terminal_.type("k");
    expectEndedByTheKey();
}

void KeyWait::expectEndedByTheKey() {
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    expectGivenBack();
}

void KeyWait::foregroundAndExpectWaiting() {
    shell_->foreground();
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
}

void KeyWait::expectGivenBack() {
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    // Takes in late output first, so that a stray echo or extra line breaks the exact match below,
    // which a search for the text would miss.
    terminal_.readFor(kSettle);
    EXPECT_EQ(terminal_.screen(), reportOnScreen());
    EXPECT_EQ(terminal_.pendingInput(), "");
    EXPECT_TRUE(terminal_.outputFlows());
}

void AnyKey::pressTheKey() {
    const Key& key = GetParam();
    terminal_.type(key.bytes);
    // For F5 in two parts, "\x1b[1" goes first and "5~" 20 ms later; if the first part alone ended
    // the wait, "5~" would be left as pending input and fail the final check.
    if (key.later) {
        std::this_thread::sleep_for(key.moment);
        terminal_.type(*key.later);
    }
    expectEndedByTheKey();
}
