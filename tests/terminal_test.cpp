// The built program at a terminal: a pseudo-terminal is its controlling terminal, and the test
// types on it and reads its screen as a person would.

#include "case_name.h"
#include "cp949.h"
#include "process.h"
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using std::chrono::milliseconds;

// Long enough for bytes already sent to arrive; what has not come by then is not coming.
constexpr milliseconds kSettle{50};

// The terminal turns each "\n" the program writes into "\r\n".
std::string reportOnScreen() {
    return withLineEnds(cp949(runText()), "\r\n");
}

class KeyWait : public ::testing::Test {
  protected:
    void start(bool stdinFromDevNull = false) {
        program_ = startInTerminal(terminal_, {PAYREPORT_PATH}, currentEnvironment(),
                                   stdinFromDevNull);
    }

    // The whole report is on the screen, and the program waits for a key with only the
    // flags it needs changed.
    void expectWaiting() {
        ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
        ASSERT_TRUE(terminal_.waitForKeyWaitMode(true, kHangLimit));
        EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
        EXPECT_TRUE(program_->running());
    }

    int endStatus() {
        const auto status = program_->wait(kHangLimit);
        EXPECT_TRUE(status.has_value()) << "still waiting";
        return status.value_or(-1);
    }

    // The terminal is as it was before the run, with nothing more on its screen and nothing
    // left in its input.
    void expectGivenBack() {
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
        terminal_.readFor(kSettle);
        EXPECT_EQ(terminal_.screen(), reportOnScreen());
        EXPECT_EQ(terminal_.pendingInput(), "");
    }

    PseudoTerminal terminal_;
    const termios found_ = terminal_.settings();
    std::unique_ptr<Child> program_;  // after the terminal, so that it goes first
};

TEST_F(KeyWait, WaitsWithTheReportShown) {
    start();
    expectWaiting();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(program_->running());
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(true, milliseconds(0)));
    EXPECT_EQ(terminal_.readFor(kSettle), "");
}

// What the kernel counts of a process's use of the processor: the processor time it has had
// (in clock ticks) and the times it gave the processor up or had it taken.
struct ProcessorUse {
    long ticks = -1;
    std::string switches;
};

ProcessorUse processorUse(pid_t pid) {
    ProcessorUse use;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string fields;
    if (!std::getline(stat, fields) || fields.rfind(')') == std::string::npos) {
        return use;
    }
    // After the command's name in parentheses: state, then eleven fields, then user and system time.
    std::istringstream after(fields.substr(fields.rfind(')') + 2));
    std::string skipped;
    for (int field = 0; field < 12; ++field) {
        after >> skipped;
    }
    long user = 0;
    long system = 0;
    if (after >> user >> system) {
        use.ticks = user + system;
    }
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.find("ctxt_switches:") != std::string::npos) {
            use.switches += line + "\n";
        }
    }
    return use;
}

// Blocked in the kernel, the process neither runs nor wakes while it waits.
TEST_F(KeyWait, UsesNoProcessorWhileWaiting) {
    start();
    expectWaiting();
    const ProcessorUse before = processorUse(program_->pid());
    if (before.ticks < 0) {
        GTEST_SKIP() << "no /proc to read the process's use of the processor from";
    }
    std::this_thread::sleep_for(milliseconds(300));
    const ProcessorUse after = processorUse(program_->pid());
    EXPECT_LE(after.ticks - before.ticks, 1);
    EXPECT_EQ(after.switches, before.switches);
}

TEST_F(KeyWait, ReadsTheTerminalEvenWithStandardInputFromDevNull) {
    start(true);
    expectWaiting();
    terminal_.type("a");
    EXPECT_TRUE(exitedWith(endStatus(), 0));
    expectGivenBack();
}

struct Key {
    const char* name;
    std::string bytes;
    std::string later = "";  // the rest of the key, sent a moment after the first part
    friend void PrintTo(const Key& key, std::ostream* out) { *out << key.name; }
};

class AnyKey : public KeyWait, public ::testing::WithParamInterface<Key> {};

TEST_P(AnyKey, EndsTheWaitAndIsConsumedWhole) {
    const Key& key = GetParam();
    start();
    expectWaiting();
    terminal_.type(key.bytes);
    if (!key.later.empty()) {
        std::this_thread::sleep_for(milliseconds(20));
        terminal_.type(key.later);
    }
    EXPECT_TRUE(exitedWith(endStatus(), 0));
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AnyKey,
    ::testing::Values(Key{"Letter", "a"}, Key{"Enter", "\r"}, Key{"CtrlD", "\x04"},
                      Key{"Space", " "}, Key{"Escape", "\x1b"}, Key{"ArrowUp", "\x1b[A"},
                      Key{"ArrowUpApplicationMode", "\x1bOA"}, Key{"F1", "\x1bOP"},
                      Key{"F5", "\x1b[15~"}, Key{"ShiftF5", "\x1b[15;2~"},
                      Key{"LinuxConsoleF1", "\x1b[[A"}, Key{"AltX", "\x1bx"},
                      Key{"AltArrowUp", "\x1b\x1b[A"}, Key{"HangulUtf8", "\xea\xb0\x80"},
                      Key{"HangulCp949", cp949("한")}, Key{"HanjaCp949", cp949("胥")},
                      Key{"EmojiUtf8", "\xf0\x9f\x98\x80"},
                      Key{"F5InTwoParts", "\x1b[1", "5~"},
                      Key{"HangulUtf8InTwoParts", "\xea", "\xb0\x80"},
                      Key{"HangulCp949InTwoParts", "\xc7", "\xd1"}),
    CaseName());

// A key typed before the wait began ends it at once; only that key is taken, the rest is
// left for whoever reads the terminal next.
TEST_F(KeyWait, KeysTypedAheadCount) {
    terminal_.type("ab");
    ASSERT_TRUE(terminal_.waitForText("ab", kHangLimit));  // echoed, so in the input queue
    start();
    EXPECT_TRUE(exitedWith(endStatus(), 0));
    ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit));
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    EXPECT_EQ(terminal_.pendingInput(), "b");
}

TEST_F(KeyWait, SignalsThatDoNotEndTheProgramDoNotEndTheWait) {
    start();
    expectWaiting();
    kill(program_->pid(), SIGCONT);
    terminal_.resize(40, 100);  // SIGWINCH
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(program_->running());
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(true, milliseconds(0)));
    terminal_.type("q");
    EXPECT_TRUE(exitedWith(endStatus(), 0));
    expectGivenBack();
}

struct Interruption {
    const char* name;
    int signal;
    const char* typed;  // the key that sends it, or null to send it with kill
    friend void PrintTo(const Interruption& interruption, std::ostream* out) {
        *out << interruption.name;
    }
};

class Interrupted : public KeyWait, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, GivesTheTerminalBackAndDiesOfTheSignal) {
    const Interruption& interruption = GetParam();
    start();
    expectWaiting();
    if (interruption.typed != nullptr) {
        terminal_.type(interruption.typed);
    } else {
        kill(program_->pid(), interruption.signal);
    }
    const int status = endStatus();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == interruption.signal)
        << "wait status " << status;
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(Interruption{"Terminate", SIGTERM, nullptr},
                      Interruption{"HangUp", SIGHUP, nullptr},
                      Interruption{"CtrlC", SIGINT, "\x03"},
                      Interruption{"CtrlBackslash", SIGQUIT, "\x1c"}),
    CaseName());

// A shell in miniature: the session leader of the terminal, running the program as its
// foreground job. It tells the test each change of the job (its wait status) and, when the
// job has stopped, takes the terminal back and waits for the test's word to resume it.
class JobControl : public KeyWait {
  protected:
    void startAsJob() {
        program_ = std::make_unique<Child>([this] {
            const int terminal = terminal_.becomeControllingTerminal();
            signal(SIGTTOU, SIG_IGN);  // to hand the terminal over and take it back
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                tcsetpgrp(terminal, getpid());
                signal(SIGTTOU, SIG_DFL);
                runOnTerminal(terminal, {PAYREPORT_PATH}, currentEnvironment());
                _exit(127);
            }
            setpgid(job, job);
            for (;;) {
                int status = 0;
                if (waitpid(job, &status, WUNTRACED) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    _exit(1);
                }
                if (write(events_.write, &status, sizeof status) != sizeof status ||
                    !WIFSTOPPED(status)) {
                    _exit(0);
                }
                tcsetpgrp(terminal, getpgrp());
                char word = 0;
                if (read(resume_.read, &word, 1) != 1) {
                    kill(-job, SIGKILL);
                    _exit(1);
                }
                tcsetpgrp(terminal, job);
                kill(-job, SIGCONT);
            }
        });
        events_.closeWrite();
        resume_.closeRead();
    }

    // A job whose process group is orphaned (its parent has gone) and in the background: the
    // terminal refuses it a change of mode. It reports how the program ended.
    void startAsOrphanedBackgroundJob() {
        program_ = std::make_unique<Child>([this] {
            const int terminal = terminal_.becomeControllingTerminal();
            const pid_t middle = fork();
            if (middle == 0) {
                if (fork() == 0) {
                    setpgid(0, 0);
                    while (getppid() == middle) {  // until the middle one is gone
                        usleep(1000);
                    }
                    const pid_t run = fork();
                    if (run == 0) {
                        runOnTerminal(terminal, {PAYREPORT_PATH}, currentEnvironment());
                        _exit(127);
                    }
                    int status = 0;
                    waitpid(run, &status, 0);
                    _exit(write(events_.write, &status, sizeof status) == sizeof status ? 0 : 1);
                }
                _exit(0);
            }
            waitpid(middle, nullptr, 0);
            pause();  // keeps the session and its terminal until the test ends
        });
        events_.closeWrite();
    }

    // The job's next change, as its wait status.
    int readEvent() {
        int status = -1;
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{events_.read, POLLIN, 0};
            if (poll(&ready, 1, 50) == 1) {
                EXPECT_EQ(read(events_.read, &status, sizeof status),
                          static_cast<ssize_t>(sizeof status));
                return status;
            }
        }
        ADD_FAILURE() << "the job did not change";
        return status;
    }

    void resume() { ASSERT_EQ(write(resume_.write, "f", 1), 1); }

    Pipe events_;
    Pipe resume_;
};

TEST_F(JobControl, CtrlZGivesTheTerminalBackUntilTheJobGoesOn) {
    startAsJob();
    expectWaiting();

    terminal_.type("\x1a");
    const int stopped = readEvent();
    ASSERT_TRUE(WIFSTOPPED(stopped) && WSTOPSIG(stopped) == SIGTSTP) << "wait status " << stopped;
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));

    resume();
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(true, kHangLimit));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));

    terminal_.type("k");
    const int ended = readEvent();
    EXPECT_TRUE(exitedWith(ended, 0)) << "wait status " << ended;
    expectGivenBack();
}

// A terminal that cannot be put in the needed mode is no console to wait on.
TEST_F(JobControl, OrphanedBackgroundJobDoesNotWait) {
    startAsOrphanedBackgroundJob();
    const int ended = readEvent();
    EXPECT_TRUE(exitedWith(ended, 0)) << "wait status " << ended;
    EXPECT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

}  // namespace
