// The terminal shared with another program of the same job, which takes it and hands it back
// without telling the program: another waiting program, or one that takes a key and then puts
// line mode back. All of it Linux's: the kernel's account (/proc) shows who reads and who
// sleeps, and ptrace holds the program while a key is taken from under it.

#ifdef __linux__  // needs /proc and ptrace

#include "key_wait.h"

#include "case_name.h"
#include "emulator.h"
#include "poll_until.h"
#include "proc.h"
#include "process.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// How long another program's hand-back may go unnoticed: the program looks again every tenth
// of a second; this is generous for a loaded machine.
constexpr milliseconds kNoticed{1000};

// Another program of the job that reads keys its own way (payreport_key_reader): puts on its
// mode, reads that many keys, keeps its mode a while longer, and puts back what it found.
Arguments keyReader(const char* mode, int keys, milliseconds hold) {
    return {KEY_READER_PATH, mode, std::to_string(keys), std::to_string(hold.count())};
}

// The same, started once the program waits: it stops itself first, and the test continues it.
Arguments keyReaderStoppedFirst(const char* mode, int keys, milliseconds hold) {
    Arguments command{"/bin/sh", "-c", "kill -STOP $$; exec \"$0\" \"$@\""};
    for (std::string& word : keyReader(mode, keys, hold)) {
        command.push_back(std::move(word));
    }
    return command;
}

bool stoppedBy(int status, int signal) {
    return WIFSTOPPED(status) && WSTOPSIG(status) == signal;
}

class SharedTerminal : public KeyWait {
  protected:
    // The program, and a second one in the same job that starts once the first waits (it
    // stops itself first, and the test continues it), so that it finds the first's wait mode.
    void startSecondOnTheFirstsMode();

    pid_t first() const { return shell_->processes().at(0); }
    pid_t second() const { return shell_->processes().at(1); }

    // The next change of the job is one of this process, with this wait status.
    void expectNextChange(pid_t process, bool (*is)(int, int), int what);

    // The key typed has ended the program that was left: it exits with 0, and the terminal is
    // as found before both, with nothing left in its input.
    void expectTheKeyEnds(pid_t process);

    // The program waiting, and another program of the job, started after it, stopped before it
    // reads (keyReaderStoppedFirst). The program's mode, as it waits.
    termios startWithAKeyReaderAfterIt(const char* mode, int keys, milliseconds hold);
};

// The same, for the cases that hold the program by ptrace: skipped, and said why, where this
// process may not trace.
class TracedSharedTerminal : public SharedTerminal {
  public:
    // Where ptrace holds the program while a key typed for it is taken: asleep in its wait, or
    // between its wait and its read.
    enum class Taken { WhileItWaits, BetweenItsWaitAndItsRead };

  protected:
    void SetUp() override {
        if (const char* why = cannotTrace()) {
            GTEST_SKIP() << why;
        }
    }

    // Another reader (the test) takes a key typed for the program, held where asked.
    void keyTakenFromUnderIt(Taken when);

    // The program waits beside a script of its job whose dd waits in a read of the terminal:
    // dd takes the key typed (the program held asleep in its wait meanwhile, so that the key
    // surely goes to dd), and a moment later the script's stty puts line mode back, and the
    // script ends.
    void keyTakenByAnotherProgramOfTheJob();
};

void SharedTerminal::startSecondOnTheFirstsMode() {
    startJob({{PAYREPORT_PATH}, {"/bin/sh", "-c", "kill -STOP $$; exec \"$0\"", PAYREPORT_PATH}});
    ASSERT_EQ(shell_->processes().size(), 2U);
    const auto stopped = shell_->nextChange(kHangLimit);
    ASSERT_TRUE(stopped.has_value());
    ASSERT_EQ(stopped->process, second());
    ASSERT_TRUE(WIFSTOPPED(stopped->status) && WSTOPSIG(stopped->status) == SIGSTOP)
        << describeStatus(stopped->status);
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(first()); }));
    const termios firstsMode = terminal_.settings();
    kill(second(), SIGCONT);
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(second()); }));
    EXPECT_TRUE(sameSettings(firstsMode, terminal_.settings()));
}

termios SharedTerminal::startWithAKeyReaderAfterIt(const char* mode, int keys,
                                                   milliseconds hold) {
    startJob({{PAYREPORT_PATH}, keyReaderStoppedFirst(mode, keys, hold)});
    EXPECT_EQ(shell_->processes().size(), 2U);
    expectNextChange(second(), stoppedBy, SIGSTOP);
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(first()); }));
    return terminal_.settings();
}

void SharedTerminal::expectNextChange(pid_t process, bool (*is)(int, int), int what) {
    const auto change = shell_->nextChange(kHangLimit);
    ASSERT_TRUE(change.has_value()) << "the job did not change";
    EXPECT_EQ(change->process, process);
    EXPECT_TRUE(is(change->status, what)) << describeStatus(change->status);
}

void SharedTerminal::expectTheKeyEnds(pid_t process) {
    terminal_.type("k");
    expectNextChange(process, exitedWith, 0);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    EXPECT_EQ(terminal_.pendingInput(), "");
}

void TracedSharedTerminal::keyTakenFromUnderIt(Taken when) {
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    terminal_.type("a");
    if (when == Taken::BetweenItsWaitAndItsRead) {
        ASSERT_TRUE(tracer.runToCall(SYS_read, kHangLimit).has_value());
    }
    // Typed bytes reach the terminal's input a moment later.
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return terminal_.queuedInput() == 1; }));
    EXPECT_EQ(terminal_.pendingInput(), "a");
}

void TracedSharedTerminal::keyTakenByAnotherProgramOfTheJob() {
    startJob({{PAYREPORT_PATH},
              {"/bin/sh", "-c",
               "dd bs=1 count=1 of=/dev/null 2>/dev/null; sleep 0.3; stty icanon echo iexten ixon"}});
    ASSERT_EQ(shell_->processes().size(), 2U);
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(pid()); }));
    pid_t dd = 0;
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        dd = readerInGroup(pid(), pid(), terminal_.slaveName());
        return dd != 0;
    })) << "dd is not reading the terminal";
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    terminal_.type("a");
    // Typed bytes reach the terminal's input a moment later; dd ends once it has read one.
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        const char state = processState(dd);
        return state == '?' || state == 'Z';
    })) << "dd did not take the key";
    tracer.release();
    expectNextChange(second(), exitedWith, 0);  // dd took the key, and line mode is back
}

// Another waiting program had the terminal first, and the program waits in its mode. That one
// ends (killed, as by "timeout --foreground") and gives the terminal back as it found it: the
// program notices it, takes the wait mode itself, and a key ends it with the terminal as found
// before both.
TEST_F(SharedTerminal, TakesTheWaitModeOnceTheOtherWaitingProgramHasGivenItBack) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    startSecondOnTheFirstsMode();
    kill(first(), SIGTERM);
    expectNextChange(first(), killedBy, SIGTERM);
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(kNoticed)) << "the wait mode was not taken again";
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    EXPECT_TRUE(shell_->running(second()));
    expectTheKeyEnds(second());
}

// A key typed for the program is taken from under it, and a moment later line mode is put back,
// as a program that read a key its own way would: by the test, as another reader, wherever the
// program is in its wait; or by another program of the job, dd and then its script's stty. One
// key lost is most likely that program's alone, so the program keeps looking at the terminal,
// notices line mode, takes the wait mode again, and the next key ends it.
enum class Taker { TheTest, AnotherProgramOfTheJob };

struct OneKeyTaken {
    const char* name;
    Taker by;                          // who takes the key, and then puts line mode back
    TracedSharedTerminal::Taken when;  // where ptrace holds the program as the key goes
    friend void PrintTo(const OneKeyTaken& taken, std::ostream* out) { *out << taken.name; }
};

class OneKeyTakenFromUnderIt : public TracedSharedTerminal,
                               public ::testing::WithParamInterface<OneKeyTaken> {};

TEST_P(OneKeyTakenFromUnderIt, TakesTheWaitModeAgainOnceLineModeIsPutBack) {
    SKIP_WITHOUT_NOTICES();
    const OneKeyTaken& taken = GetParam();
    if (taken.by == Taker::AnotherProgramOfTheJob) {
        ASSERT_NO_FATAL_FAILURE(keyTakenByAnotherProgramOfTheJob());
    } else {
        start();
        expectWaiting();
        ASSERT_NO_FATAL_FAILURE(keyTakenFromUnderIt(taken.when));
        std::this_thread::sleep_for(milliseconds(300));
        terminal_.setSettings(found_);
    }
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kNoticed)) << "the wait mode was not taken again";
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    EXPECT_TRUE(shell_->running(pid()));
    terminal_.type("k");
    expectNextChange(pid(), exitedWith, 0);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Readers, OneKeyTakenFromUnderIt,
    ::testing::Values(
        OneKeyTaken{"WhileItWaits", Taker::TheTest, TracedSharedTerminal::Taken::WhileItWaits},
        OneKeyTaken{"BetweenItsWaitAndItsRead", Taker::TheTest,
                    TracedSharedTerminal::Taken::BetweenItsWaitAndItsRead},
        OneKeyTaken{"ByAnotherProgramOfTheJob", Taker::AnotherProgramOfTheJob,
                    TracedSharedTerminal::Taken::WhileItWaits}),
    CaseName());

// Once another reader has taken a key from under it, the program looks at the terminal again
// every tenth of a second; once it has been stopped and continued, the key taken was most
// likely the stop's own, and it goes back to sleeping until a key comes, waking no more.
TEST_F(TracedSharedTerminal, LooksAgainNoMoreOnceStoppedAndContinued) {
    SKIP_WITHOUT_NOTICES();
    start();
    expectWaiting();
    ASSERT_NO_FATAL_FAILURE(keyTakenFromUnderIt(Taken::WhileItWaits));
    EXPECT_GE(wakeUpsOverASecond(pid()), 5) << "it does not look again";
    stopWaiting(StoppedBy::CtrlZ);
    foregroundAndExpectWaiting();
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(pid()); }));
    EXPECT_LT(wakeUpsOverASecond(pid()), 3) << "it still looks again";
    pressKeyAndExpectTheEnd();
}

// Two programs of one job wait, the second in the first's mode; one of them is stopped by
// SIGSTOP (the job goes on: the other still runs, and keeps the terminal), then killed as
// "kill %1" does it, SIGTERM and SIGCONT. The one that found the other's mode writes nothing as
// it dies; the one whose mode it is gives back the settings it found, and the other notices and
// takes the wait mode itself. Either way the other waits on in the wait mode, and a key ends it
// with the terminal as found before both.
struct OneOfTwo {
    const char* name;
    bool theOneWhoseModeItIs;  // the first; or else the second, waiting in the first's mode
    friend void PrintTo(const OneOfTwo& one, std::ostream* out) { *out << one.name; }
};

class OneOfTwoWaitsStoppedAndKilled : public SharedTerminal,
                                      public ::testing::WithParamInterface<OneOfTwo> {};

TEST_P(OneOfTwoWaitsStoppedAndKilled, LeavesTheOtherWaitingInTheWaitMode) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    startSecondOnTheFirstsMode();
    const bool itsMode = GetParam().theOneWhoseModeItIs;
    const pid_t stopped = itsMode ? first() : second();
    const pid_t other = itsMode ? second() : first();
    const termios waiting = terminal_.settings();
    kill(stopped, SIGSTOP);
    expectNextChange(stopped, [](int status, int) { return WIFSTOPPED(status); }, 0);
    EXPECT_EQ(terminal_.foregroundGroup(), pid()) << "the shell took the terminal";
    kill(stopped, SIGTERM);
    kill(stopped, SIGCONT);
    expectNextChange(stopped, killedBy, SIGTERM);
    if (!itsMode) {
        EXPECT_TRUE(sameSettings(waiting, terminal_.settings())) << "it wrote as it died";
    }
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(kNoticed)) << "the wait mode was not taken again";
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_TRUE(shell_->running(other));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    expectTheKeyEnds(other);
}

INSTANTIATE_TEST_SUITE_P(Waits, OneOfTwoWaitsStoppedAndKilled,
                         ::testing::Values(OneOfTwo{"TheOneWaitingInTheOthersMode", false},
                                           OneOfTwo{"TheOneWhoseModeItIs", true}),
                         CaseName());

// Another program of the job took two keys in its own mode (no line mode, no echo, as Python's
// tty.setcbreak), and keeps its mode a while before it puts line mode back: a fraction of a
// second, or seconds. It started first, so that its mode is on at the program's first look.
// However long it holds, and even where no timer can be had (ulimit -i 0), the program finds
// line mode back, takes the wait mode from it, and the next key ends it with nothing echoed and
// the settings as they were before both.
struct Hold {
    const char* name;
    milliseconds held;
    bool noQueuedSignals;  // started under "ulimit -i 0"
    friend void PrintTo(const Hold& hold, std::ostream* out) { *out << hold.name; }
};

class TwoKeysTakenInAnotherMode : public SharedTerminal,
                                  public ::testing::WithParamInterface<Hold> {
  protected:
    void SetUp() override {
        SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
        SKIP_WITHOUT_NOTICES();
    }
};

TEST_P(TwoKeysTakenInAnotherMode, TheNextKeyEndsItOnceLineModeIsBackHoweverLongAfter) {
    const Hold& hold = GetParam();
    Start how;
    if (hold.noQueuedSignals) {
        how.pendingSignalsLimit = 0;
    }
    startJob({{"/bin/sh", "-c", "kill -STOP $$; exec \"$0\"", PAYREPORT_PATH},
              keyReader("cbreak", 2, hold.held)},
             how);
    ASSERT_EQ(shell_->processes().size(), 2U);
    expectNextChange(first(), stoppedBy, SIGSTOP);
    const pid_t reader = second();
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return readingFrom(reader, terminal_.slaveName()) &&
               (terminal_.settings().c_lflag & (ICANON | ECHO)) == 0;
    })) << "the other program did not put its mode on and read";
    kill(first(), SIGCONT);
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(first()); }));
    // The reader asleep in its read is served first: both keys are its own. Asleep, not only
    // inside the call: on its way in it does not hold the terminal's turn yet.
    for (const char* key : {"a", "b"}) {
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return readingFrom(reader, terminal_.slaveName()) && processState(reader) == 'S';
        })) << "the other program is not asleep in its read";
        const long long before = bytesRead(reader);
        ASSERT_GE(before, 0) << "no /proc to count the bytes read in";
        terminal_.type(key);
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return bytesRead(reader) > before; }))
            << "the other program did not take " << key;
    }
    expectNextChange(reader, exitedWith, 0);  // after its hold, line mode put back
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit)) << "the wait mode was not taken again";
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    terminal_.type("x");
    expectNextChange(first(), exitedWith, 0);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Holds, TwoKeysTakenInAnotherMode,
    ::testing::Values(Hold{"ThreeTenthsOfASecond", milliseconds(300), false},
                      Hold{"JustOverASecond", milliseconds(1100), false},
                      Hold{"TwoSeconds", milliseconds(2000), false},
                      Hold{"FourSeconds", milliseconds(4000), false},
                      Hold{"ThreeTenthsOfASecondWithNoQueuedSignals", milliseconds(300), true},
                      Hold{"JustOverASecondWithNoQueuedSignals", milliseconds(1100), true},
                      Hold{"TwoSecondsWithNoQueuedSignals", milliseconds(2000), true},
                      Hold{"FourSecondsWithNoQueuedSignals", milliseconds(4000), true}),
    CaseName());

// Another program of the job puts a wait mode of its own on (raw, as cfmakeraw makes it) and
// keeps it three and a half seconds before it puts back what it found: on at the program's first
// look (it started first), or put on while the program waits. The program, waiting in that mode,
// wakes at most about once a second meanwhile, and a key then ends it with the terminal as found.
// The put-back itself wakes every process that polls the terminal, ours too, whatever it does:
// the count is the last one read while the other's mode was still on, and the half second keeps
// that moment clear of a look.
enum class ItsMode { OnAtTheFirstLook, PutOnWhileItWaits };

struct AnotherWaitMode {
    const char* name;
    ItsMode when;
    friend void PrintTo(const AnotherWaitMode& mode, std::ostream* out) { *out << mode.name; }
};

class AnotherProgramsWaitMode : public SharedTerminal,
                                public ::testing::WithParamInterface<AnotherWaitMode> {
  protected:
    void SetUp() override {
        SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    }
};

TEST_P(AnotherProgramsWaitMode, LeavesItNearAsleep) {
    constexpr milliseconds kHeld{3500};
    if (GetParam().when == ItsMode::PutOnWhileItWaits) {
        const termios programsMode = startWithAKeyReaderAfterIt("raw", 0, kHeld);
        ASSERT_FALSE(HasFatalFailure());
        kill(second(), SIGCONT);
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return !sameSettings(programsMode, terminal_.settings());
        })) << "the other program did not put its mode on";
    } else {
        startJob({{"/bin/sh", "-c", "kill -STOP $$; exec \"$0\"", PAYREPORT_PATH},
                  keyReader("raw", 0, kHeld)});
        ASSERT_EQ(shell_->processes().size(), 2U);
        expectNextChange(first(), stoppedBy, SIGSTOP);
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return (terminal_.settings().c_oflag & OPOST) == 0;  // cfmakeraw's, not the program's
        })) << "the other program did not put its mode on";
        kill(first(), SIGCONT);
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(first()); }));
    }
    const long long before = voluntarySwitches(first());
    ASSERT_GE(before, 0) << "no /proc to count the wake-ups in";
    const termios itsMode = terminal_.settings();
    // Counted until the other puts back what it found, which ends its hold: its end, as the
    // shell tells of it, may come later on a busy machine.
    long long whileItsModeWasOn = before;
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        const long long now = voluntarySwitches(first());
        if (!sameSettings(itsMode, terminal_.settings())) {
            return true;
        }
        whileItsModeWasOn = now;
        return false;
    })) << "the other program did not put its settings back";
    const long long wakeUps = whileItsModeWasOn - before;
    expectNextChange(second(), exitedWith, 0);
    EXPECT_LE(wakeUps, 3) << "it woke " << wakeUps << " times in the other's "
                          << kHeld.count() << " ms";
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    expectTheKeyEnds(first());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AnotherProgramsWaitMode,
    ::testing::Values(AnotherWaitMode{"OnAtTheFirstLook", ItsMode::OnAtTheFirstLook},
                      AnotherWaitMode{"PutOnWhileItWaits", ItsMode::PutOnWhileItWaits}),
    CaseName());

// Another program of the job, started after the program, reads a key in a mode whose reads
// return at once with nothing (MIN 0, TIME 0, as a program polling for keys makes), taking it
// while the program is held by ptrace, and keeps its mode a moment. The program's read then
// finds nothing: no hang-up in that mode. It waits on, and once the other has put back what it
// found, the next key ends it.
TEST_F(TracedSharedTerminal, AReadOfNothingInAPollingModeIsNoHangUp) {
    const termios programsMode = startWithAKeyReaderAfterIt("polling", 1, milliseconds(300));
    ASSERT_FALSE(HasFatalFailure());
    kill(second(), SIGCONT);
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return terminal_.settings().c_cc[VMIN] == 0;
    })) << "the other program did not put its mode on";
    const long long before = bytesRead(second());
    ASSERT_GE(before, 0) << "no /proc to count the bytes read in";
    {
        Tracer tracer(first());
        ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
        terminal_.type("a");
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return bytesRead(second()) > before; }))
            << "the other program did not take the key";
    }
    expectNextChange(second(), exitedWith, 0);  // before the program: it still waits
    EXPECT_TRUE(sameSettings(programsMode, terminal_.settings()));
    EXPECT_TRUE(shell_->running(first()));
    expectTheKeyEnds(first());
}

}  // namespace

#endif  // __linux__
