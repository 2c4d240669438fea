// The built program at a terminal: a pseudo-terminal is its controlling terminal, and the test
// types on it and reads its screen as a person would.

#include "case_name.h"
#include "cp949.h"
#include "poll_until.h"
#include "process.h"
#include "pseudo_terminal.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Long enough for bytes already sent to arrive; what has not come by then is not coming.
constexpr milliseconds kSettle{50};

// The terminal turns each "\n" the program writes into "\r\n".
std::string reportOnScreen() {
    return withLineEnds(cp949(runText()), "\r\n");
}

class KeyWait : public ::testing::Test {
  protected:
    void start(const Start& how = {}) {
        program_ = startInTerminal(terminal_, {PAYREPORT_PATH}, currentEnvironment(), how);
    }

    // The whole report is on the screen, and the program waits for a key with only the
    // flags it needs changed.
    void expectWaiting() {
        ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
        ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
        EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
        EXPECT_TRUE(program_->running());
    }

    // Still waiting a while later, the mode unchanged.
    void expectStillWaiting() {
        std::this_thread::sleep_for(milliseconds(150));
        EXPECT_TRUE(program_->running());
        EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    }

    int endStatus() {
        const auto status = program_->wait(kHangLimit);
        EXPECT_TRUE(status.has_value()) << "still waiting";
        return status.value_or(-1);
    }

    // The terminal is as it was before the run, with nothing more on its screen, nothing
    // left in its input, and its output flowing.
    void expectGivenBack() {
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
        terminal_.readFor(kSettle);
        EXPECT_EQ(terminal_.screen(), reportOnScreen());
        EXPECT_EQ(terminal_.pendingInput(), "");
        EXPECT_TRUE(terminal_.outputFlows());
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
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(milliseconds(0)));
    EXPECT_EQ(terminal_.readFor(kSettle), "");
}

// What the kernel counts of a process's use of the processor: the processor time it has had
// (in clock ticks, user and system) and the times it gave the processor up or had it taken.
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
    // proc(5): the command's name in parentheses is field 2; after it come the state (3),
    // ten more fields (4 to 13), then utime (14) and stime (15).
    std::istringstream after(fields.substr(fields.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field <= 13; ++field) {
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
    Start fromDevNull;
    fromDevNull.stdinFrom = Stdin::DevNull;
    start(fromDevNull);
    expectWaiting();
    terminal_.type("a");
    EXPECT_TRUE(exitedWith(endStatus(), 0));
    expectGivenBack();
}

struct Key {
    const char* name;
    std::string bytes;
    std::optional<std::string> later = {};  // the rest of the key, sent a moment later
    friend void PrintTo(const Key& key, std::ostream* out) { *out << key.name; }
};

const Key kKeys[] = {
    {"Letter", "a"},
    {"Enter", "\r"},
    {"CtrlD", "\x04"},
    {"Space", " "},
    {"CtrlS", "\x13"},  // flow control keys are keys too
    {"CtrlQ", "\x11"},
    {"CtrlV", "\x16"},  // and so is the literal-next key
    {"Escape", "\x1b"},
    {"ArrowUp", "\x1b[A"},
    {"ArrowUpApplicationMode", "\x1bOA"},
    {"F1", "\x1bOP"},
    {"F5", "\x1b[15~"},
    {"ShiftF5", "\x1b[15;2~"},
    {"LinuxConsoleF1", "\x1b[[A"},
    {"AltX", "\x1bx"},
    {"AltArrowUp", "\x1b\x1b[A"},
    {"HangulUtf8", "\xea\xb0\x80"},
    {"HangulCp949", cp949("한")},
    {"HanjaCp949", cp949("胥")},
    {"EmojiUtf8", "\xf0\x9f\x98\x80"},
    {"F5InTwoParts", "\x1b[1", "5~"},
    {"HangulUtf8InTwoParts", "\xea", "\xb0\x80"},
    {"HangulCp949InTwoParts", "\xc7", "\xd1"},
};

class AnyKey : public KeyWait, public ::testing::WithParamInterface<Key> {
  protected:
    void pressTheKey() {
        const Key& key = GetParam();
        terminal_.type(key.bytes);
        if (key.later) {
            std::this_thread::sleep_for(milliseconds(20));
            terminal_.type(*key.later);
        }
        const int status = endStatus();
        EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
        expectGivenBack();
    }
};

TEST_P(AnyKey, EndsTheWaitAndIsConsumedWhole) {
    start();
    expectWaiting();
    pressTheKey();
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey, ::testing::ValuesIn(kKeys), CaseName());

// The descriptors the process has open on the file, by number.
std::vector<int> descriptorsOn(pid_t pid, const std::string& path) {
    std::vector<int> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(descriptors)) {
        char target[PATH_MAX] = {};
        const std::string link = folder + "/" + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) {
            found.push_back(std::atoi(entry->d_name));
        }
    }
    closedir(descriptors);
    return found;
}

// A parent that leaks descriptors makes the terminal open at a high number; the timed reads
// of a key's later bytes must work there too.
class AnyKeyWithTheTerminalAbove1024 : public AnyKey {};

TEST_P(AnyKeyWithTheTerminalAbove1024, EndsTheWaitAndIsConsumedWhole) {
    constexpr int kInherited = 1100;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kInherited + 64) {
        GTEST_SKIP() << "the hard limit on open files is " << limit.rlim_max;
    }
    Start leaking;
    leaking.inheritedDescriptors = kInherited;
    start(leaking);
    expectWaiting();
    const std::vector<int> onTerminal = descriptorsOn(program_->pid(), "/dev/tty");
    ASSERT_FALSE(onTerminal.empty());
    EXPECT_GT(*std::max_element(onTerminal.begin(), onTerminal.end()), 1024);
    pressTheKey();
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKeyWithTheTerminalAbove1024,
                         ::testing::Values(Key{"Escape", "\x1b"}, Key{"F5", "\x1b[15~"},
                                           Key{"F5InTwoParts", "\x1b[1", "5~"},
                                           Key{"HangulUtf8InTwoParts", "\xea", "\xb0\x80"},
                                           Key{"EmojiUtf8", "\xf0\x9f\x98\x80"}),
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
    expectStillWaiting();
    terminal_.type("q");
    EXPECT_TRUE(exitedWith(endStatus(), 0));
    expectGivenBack();
}

// How a signal reaches the program: a key the terminal turns into it, or kill.
struct SignalSent {
    std::string name;
    int signal;
    std::optional<std::string> typed = {};  // the key that sends it; without one, kill sends it
    friend void PrintTo(const SignalSent& sent, std::ostream* out) { *out << sent.name; }
};

void send(const PseudoTerminal& terminal, pid_t pid, const SignalSent& sent) {
    if (sent.typed) {
        terminal.type(*sent.typed);
    } else {
        kill(pid, sent.signal);
    }
}

// Every signal that a handler can catch and whose default action ends the process, from
// signal(7), the real-time ones included.
std::vector<SignalSent> endingSignals() {
    std::vector<SignalSent> signals = {
        {"CtrlC", SIGINT, "\x03"}, {"CtrlBackslash", SIGQUIT, "\x1c"},
        {"HUP", SIGHUP},   {"INT", SIGINT},     {"QUIT", SIGQUIT},   {"ILL", SIGILL},
        {"TRAP", SIGTRAP}, {"ABRT", SIGABRT},   {"BUS", SIGBUS},     {"FPE", SIGFPE},
        {"USR1", SIGUSR1}, {"SEGV", SIGSEGV},   {"USR2", SIGUSR2},   {"PIPE", SIGPIPE},
        {"ALRM", SIGALRM}, {"TERM", SIGTERM},   {"STKFLT", SIGSTKFLT}, {"XCPU", SIGXCPU},
        {"XFSZ", SIGXFSZ}, {"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"IO", SIGIO},
        {"PWR", SIGPWR},   {"SYS", SIGSYS},
    };
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back({"RTMIN" + std::to_string(signal - SIGRTMIN), signal});
    }
    return signals;
}

class EndingSignal : public KeyWait, public ::testing::WithParamInterface<SignalSent> {};

TEST_P(EndingSignal, GivesTheTerminalBackAndEndsTheProgramBySameSignal) {
    const SignalSent& sent = GetParam();
    start();
    expectWaiting();
    send(terminal_, program_->pid(), sent);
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
    send(terminal_, program_->pid(), sent);
    expectStillWaiting();
    terminal_.type("k");
    const int status = endStatus();
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status);
    expectGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         ::testing::Values(SignalSent{"CtrlC", SIGINT, "\x03"},
                                           SignalSent{"CtrlBackslash", SIGQUIT, "\x1c"},
                                           SignalSent{"CtrlZ", SIGTSTP, "\x1a"},
                                           SignalSent{"HUP", SIGHUP}, SignalSent{"TERM", SIGTERM},
                                           SignalSent{"USR1", SIGUSR1}),
                         CaseName());

// Waits by spinning: a few microseconds are below what a sleep can be trusted to keep.
void spinFor(microseconds gap) {
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A signal that ends the program, chased within microseconds by one that would put the wait
// mode back or stop it. However the two fall, the terminal is given back.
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
    int broken = 0;
    for (int run = 0; run < kRuns && !HasFatalFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        const auto program = startInTerminal(terminal, {PAYREPORT_PATH}, currentEnvironment());
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit));
        kill(program->pid(), chase.ending);
        spinFor(microseconds(run % 61));  // 0 to 60 µs, spread over the runs
        kill(program->pid(), chase.chaser);
        const auto status = program->wait(kHangLimit);
        ASSERT_TRUE(status.has_value()) << "still running after run " << run;
        EXPECT_TRUE(killedBy(*status, chase.ending)) << describeStatus(*status);
        if (!sameSettings(found, terminal.settings())) {
            ++broken;
        }
    }
    EXPECT_EQ(broken, 0) << "runs that left the terminal changed, of " << kRuns;
}

INSTANTIATE_TEST_SUITE_P(Signals, HandlerRace,
                         ::testing::Values(Chase{"HupThenCont", SIGHUP, SIGCONT},
                                           Chase{"HupThenTstp", SIGHUP, SIGTSTP},
                                           Chase{"TermThenCont", SIGTERM, SIGCONT},
                                           Chase{"IntThenTstp", SIGINT, SIGTSTP}),
                         CaseName());

// Stops and continues in a tight loop, as a busy shell or a script might send them, with or
// without the terminal reset during each stop (as bash resets it). Whatever moment each one
// hits, once the last continue is in the program waits again in its mode, and a key ends it.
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
        const auto program = startInTerminal(terminal, {PAYREPORT_PATH}, currentEnvironment());
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit));
        for (int stop = 0; stop < kStopsPerRun; ++stop) {
            kill(program->pid(), storm.stop);
            if (storm.whileStopped == WhileStopped::ResetTheTerminal) {
                terminal.setSettings(found);
            }
            spinFor(microseconds(stop % 31));
            kill(program->pid(), SIGCONT);
        }
        EXPECT_TRUE(terminal.waitForKeyWaitMode(kHangLimit)) << "run " << run;
        std::this_thread::sleep_for(milliseconds(20));
        ASSERT_TRUE(program->running()) << "run " << run << ": ended with no key";
        EXPECT_TRUE(sameButForKeyWait(found, terminal.settings())) << "run " << run;
        terminal.type("k");
        const auto status = program->wait(kHangLimit);
        ASSERT_TRUE(status.has_value()) << "run " << run << ": a key did not end the wait";
        EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
        EXPECT_TRUE(sameSettings(found, terminal.settings())) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopStorm,
    ::testing::Values(Storm{"CtrlZs", SIGTSTP, WhileStopped::LeaveTheTerminal},
                      Storm{"CtrlZsWithResets", SIGTSTP, WhileStopped::ResetTheTerminal},
                      Storm{"SigstopsWithResets", SIGSTOP, WhileStopped::ResetTheTerminal}),
    CaseName());

// A shell in miniature: the session leader of the terminal, running the program as a job in
// the foreground or, as with "&", in the background. It tells the test the job's process ID,
// then each stop and its end (wait statuses). When the job stops it takes the terminal back;
// told "f", it brings the job to the foreground and continues it, as fg does.
enum class Placement { Foreground, Background };

class JobControl : public KeyWait {
  protected:
    void startJob(Placement placement, const Start& how = {}) {
        program_ = std::make_unique<Child>([this, placement, &how] {
            const int terminal = terminal_.becomeControllingTerminal();
            signal(SIGTTOU, SIG_IGN);  // to hand the terminal over and take it back
            const pid_t job = fork();
            require(job >= 0, "fork");
            if (job == 0) {
                require(setpgid(0, 0) == 0, "setpgid");
                if (placement == Placement::Foreground) {
                    require(tcsetpgrp(terminal, getpid()) == 0, "tcsetpgrp");
                }
                signal(SIGTTOU, SIG_DFL);
                runOnTerminal(terminal, {PAYREPORT_PATH}, currentEnvironment(), how);
            }
            setpgid(job, job);
            tell(job);
            for (;;) {
                int status = 0;
                if (waitpid(job, &status, WNOHANG | WUNTRACED) == job) {
                    tell(status);
                    if (!WIFSTOPPED(status)) {
                        _exit(0);
                    }
                    tcsetpgrp(terminal, getpgrp());
                }
                pollfd command{commands_.read, POLLIN, 0};
                if (poll(&command, 1, 5) == 1) {
                    char word = 0;
                    if (read(commands_.read, &word, 1) != 1) {
                        kill(-job, SIGKILL);
                        _exit(1);
                    }
                    tcsetpgrp(terminal, job);
                    kill(-job, SIGCONT);
                }
            }
        });
        events_.closeWrite();
        commands_.closeRead();
        job_ = readEvent();
        ASSERT_GT(job_, 0);
    }

    // A job whose process group is orphaned (its parent has gone) and in the background: the
    // terminal refuses it a change of mode, and the kernel discards its stops. It reports how
    // the program ended.
    void startAsOrphanedBackgroundJob() {
        program_ = std::make_unique<Child>([this] {
            const int terminal = terminal_.becomeControllingTerminal();
            const pid_t middle = fork();
            require(middle >= 0, "fork");
            if (middle == 0) {
                if (fork() == 0) {
                    require(setpgid(0, 0) == 0, "setpgid");
                    while (getppid() == middle) {  // until the middle one is gone
                        usleep(1000);
                    }
                    const pid_t run = fork();
                    if (run == 0) {
                        runOnTerminal(terminal, {PAYREPORT_PATH}, currentEnvironment());
                    }
                    int status = 0;
                    waitpid(run, &status, 0);
                    tell(status);
                    _exit(0);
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
        const bool changed = pollUntil(kHangLimit, [this](milliseconds left) {
            pollfd ready{events_.read, POLLIN, 0};
            return poll(&ready, 1, static_cast<int>(left.count())) == 1;
        });
        if (!changed) {
            ADD_FAILURE() << "the job did not change";
            return status;
        }
        EXPECT_EQ(read(events_.read, &status, sizeof status), static_cast<ssize_t>(sizeof status));
        return status;
    }

    void expectStoppedBy(int signal) {
        const int stopped = readEvent();
        ASSERT_TRUE(WIFSTOPPED(stopped) && WSTOPSIG(stopped) == signal)
            << describeStatus(stopped);
    }

    void foreground() { ASSERT_EQ(write(commands_.write, "f", 1), 1); }

    // As bash's "kill %1": the signal to the job's process group, then SIGCONT.
    void killJob(int signal) {
        kill(-job_, signal);
        kill(-job_, SIGCONT);
    }

    void expectEndedBy(int signal) {
        const int ended = readEvent();
        EXPECT_TRUE(killedBy(ended, signal)) << describeStatus(ended);
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    }

    void pressKeyAndExpectTheEnd() {
        terminal_.type("k");
        const int ended = readEvent();
        EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
        expectGivenBack();
    }

    Pipe events_;
    Pipe commands_;
    pid_t job_ = -1;

  private:
    void tell(int word) const {
        require(write(events_.write, &word, sizeof word) == sizeof word, "tell the test");
    }
};

// Ctrl+Z, and the other stop signals sent by kill: the terminal goes back to the shell while
// the job is stopped, and fg brings the wait back.
class Stopped : public JobControl, public ::testing::WithParamInterface<SignalSent> {};

TEST_P(Stopped, GivesTheTerminalBackUntilTheJobGoesOn) {
    const SignalSent& sent = GetParam();
    startJob(Placement::Foreground);
    expectWaiting();

    send(terminal_, job_, sent);
    expectStoppedBy(sent.signal);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));

    foreground();
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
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
TEST_F(JobControl, TakesTheWaitModeAgainAfterAStopItCouldNotSee) {
    startJob(Placement::Foreground);
    expectWaiting();

    kill(job_, SIGSTOP);
    expectStoppedBy(SIGSTOP);
    terminal_.setSettings(found_);

    foreground();
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    pressKeyAndExpectTheEnd();
}

// Started with "&", the job stops before it changes anything, as vim or less do: with SIGTTOU,
// as for a write of the terminal's settings, or, where whoever started it ignores that, with
// SIGTTIN, as for a read. fg brings the wait as usual.
struct BackgroundStart {
    const char* name;
    std::vector<int> ignored;
    int stoppedBy;
    friend void PrintTo(const BackgroundStart& start, std::ostream* out) { *out << start.name; }
};

class BackgroundJob : public JobControl, public ::testing::WithParamInterface<BackgroundStart> {};

TEST_P(BackgroundJob, StopsUntilBroughtToTheForeground) {
    Start ignoring;
    ignoring.ignoredSignals = GetParam().ignored;
    startJob(Placement::Background, ignoring);
    expectStoppedBy(GetParam().stoppedBy);
    ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));

    foreground();
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, BackgroundJob,
                         ::testing::Values(BackgroundStart{"Plain", {}, SIGTTOU},
                                           BackgroundStart{"SigttouIgnored", {SIGTTOU}, SIGTTIN}),
                         CaseName());

// A stopped job ends as soon as it is killed and continued, as cat does: by "kill %1" (the
// signal, then SIGCONT), or by kill with its process ID and then fg.
enum class KillBy { KillPercent, KillPidThenFg };

struct Kill {
    const char* name;
    Placement placement;  // in the background it stops by itself; in the foreground, Ctrl+Z
    KillBy by;
    friend void PrintTo(const Kill& kill, std::ostream* out) { *out << kill.name; }
};

class StoppedJobKilled : public JobControl, public ::testing::WithParamInterface<Kill> {};

TEST_P(StoppedJobKilled, EndsAtOnceWithTheTerminalAsTheShellHasIt) {
    const Kill& how = GetParam();
    startJob(how.placement);
    if (how.placement == Placement::Foreground) {
        expectWaiting();
        terminal_.type("\x1a");
        expectStoppedBy(SIGTSTP);
    } else {
        expectStoppedBy(SIGTTOU);
    }
    if (how.by == KillBy::KillPercent) {
        killJob(SIGTERM);
    } else {
        kill(job_, SIGTERM);
        foreground();
    }
    expectEndedBy(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedJobKilled,
    ::testing::Values(Kill{"CtrlZThenKillPercent", Placement::Foreground, KillBy::KillPercent},
                      Kill{"CtrlZThenKillPidThenFg", Placement::Foreground, KillBy::KillPidThenFg},
                      Kill{"AmpersandThenKillPercent", Placement::Background, KillBy::KillPercent},
                      Kill{"AmpersandThenKillPidThenFg", Placement::Background,
                           KillBy::KillPidThenFg}),
    CaseName());

// A terminal that cannot be put in the needed mode is no console to wait on.
TEST_F(JobControl, OrphanedBackgroundJobDoesNotWait) {
    startAsOrphanedBackgroundJob();
    const int ended = readEvent();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    EXPECT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

}  // namespace
