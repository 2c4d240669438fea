// The program losing its terminal while it waits, or never having it to itself: an orphaned
// background job, the foreground taken from it without a stop, a session whose leader has gone.

#include "key_wait.h"

#include "case_name.h"
#include "poll_until.h"
#include "process.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <vector>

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

}  // namespace
