// The built program at a terminal: a pseudo-terminal is its controlling terminal, and the test
// types on it and reads its screen as a person would. The program runs as a job of a small
// job-control shell, as it would under bash, so that stops really stop it.

#include "case_name.h"
#include "cp949.h"
#include "job_control_shell.h"
#include "poll_until.h"
#include "process.h"
#include "pseudo_terminal.h"
#include "report_texts.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
    // The program as a job of the shell, in the foreground unless asked otherwise.
    void start(const Start& how = {}, Placement placement = Placement::Foreground) {
        startJob({{PAYREPORT_PATH}}, how, placement);
    }

    void startJob(const std::vector<Arguments>& commands, const Start& how = {},
                  Placement placement = Placement::Foreground) {
        shell_ = std::make_unique<JobControlShell>(terminal_, commands, placement, how);
        ASSERT_GT(shell_->job(), 0) << "the shell did not start the job";
    }

    // The settings the terminal has before the program starts, and should have again after.
    void useSettings(const termios& settings) {
        terminal_.setSettings(settings);
        found_ = terminal_.settings();
    }

    pid_t pid() const { return shell_->job(); }
    bool running() { return shell_->running(pid()); }

    // The whole report is on the screen, and the program waits for a key with only the
    // flags it needs changed.
    void expectWaiting() {
        ASSERT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
        ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
        EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
        EXPECT_TRUE(running());
    }

    // Still waiting a while later, the mode unchanged.
    void expectStillWaiting() {
        std::this_thread::sleep_for(milliseconds(150));
        EXPECT_TRUE(running());
        EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
    }

    // The job's next change, as its wait status.
    int nextChange() {
        const auto change = shell_->nextChange(kHangLimit);
        EXPECT_TRUE(change.has_value()) << "the job did not change";
        return change ? change->status : -1;
    }

    int endStatus() {
        const int status = nextChange();
        EXPECT_FALSE(status != -1 && WIFSTOPPED(status)) << describeStatus(status);
        return status;
    }

    void expectStoppedBy(int signal) {
        const int stopped = nextChange();
        ASSERT_TRUE(stopped != -1 && WIFSTOPPED(stopped) && WSTOPSIG(stopped) == signal)
            << describeStatus(stopped);
    }

    void expectEndedBy(int signal) {
        const int ended = endStatus();
        EXPECT_TRUE(killedBy(ended, signal)) << describeStatus(ended);
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    }

    void pressKeyAndExpectTheEnd() {
        terminal_.type("k");
        expectEndedByTheKey();
    }

    // The key typed has ended the wait: the program exits with 0, the terminal given back.
    void expectEndedByTheKey() {
        const int ended = endStatus();
        EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
        expectGivenBack();
    }

    // Back in the foreground, the program takes the wait mode again.
    void foregroundAndExpectWaiting() {
        shell_->foreground();
        ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
        EXPECT_TRUE(sameButForKeyWait(found_, terminal_.settings()));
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
    termios found_ = terminal_.settings();
    std::unique_ptr<JobControlShell> shell_;  // after the terminal, so that it goes first
};

TEST_F(KeyWait, WaitsWithTheReportShown) {
    start();
    expectWaiting();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(running());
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
    const ProcessorUse before = processorUse(pid());
    if (before.ticks < 0) {
        GTEST_SKIP() << "no /proc to read the process's use of the processor from";
    }
    std::this_thread::sleep_for(milliseconds(300));
    const ProcessorUse after = processorUse(pid());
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
    const std::vector<int> onTerminal = descriptorsOn(pid(), "/dev/tty");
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
    kill(pid(), SIGCONT);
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

// The signals the process has pending.
bool signalPending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if ((mask >> (signal - 1) & 1) != 0) {
                return true;
            }
        }
    }
    return false;
}

// How many bytes the process has read so far, by any read.
long long bytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("rchar:", 0) == 0) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

// The process is inside the system call, blocked in it.
bool insideCall(pid_t pid, long number) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long inside = -1;
    return call >> inside && inside == number;
}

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
    int broken = 0;
    for (int run = 0; run < kRuns && !HasFatalFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        JobControlShell shell(terminal, {{PAYREPORT_PATH}}, Placement::Foreground);
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit));
        kill(shell.job(), chase.ending);
        spinFor(microseconds(run % 61));  // 0 to 60 µs, spread over the runs
        kill(shell.job(), chase.chaser);
        const auto change = shell.nextChange(kHangLimit);
        ASSERT_TRUE(change.has_value()) << "still running after run " << run;
        EXPECT_TRUE(killedBy(change->status, chase.ending)) << describeStatus(change->status);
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

// The process's state, as ps shows it: 'T' when stopped.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields) || fields.rfind(')') == std::string::npos ||
        fields.rfind(')') + 2 >= fields.size()) {
        return '?';
    }
    return fields[fields.rfind(')') + 2];
}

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
        ASSERT_TRUE(terminal.waitForScreen(
            [&](const std::string&) {
                const bool stopPending = signalPending(program, SIGTSTP) ||
                                         signalPending(program, SIGTTOU) ||
                                         signalPending(program, SIGTTIN);
                const char state = processState(program);
                if (state == 'T' && stopPending) {
                    kill(program, SIGCONT);
                }
                return !stopPending && (state == 'T' || insideCall(program, SYS_ppoll));
            },
            kHangLimit));
        kill(program, SIGSTOP);
        ASSERT_TRUE(terminal.waitForScreen(
            [&](const std::string&) { return processState(program) == 'T'; }, kHangLimit));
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
    kill(pid(), SIGSTOP);
    expectStoppedBy(SIGSTOP);
    terminal_.setSettings(found_);
    foregroundAndExpectWaiting();
    pressKeyAndExpectTheEnd();
}

// A SIGSTOP can come anywhere, also just after the program has seen that it is in the
// foreground and before it writes the wait mode or reads a key. The shell takes the terminal;
// "bg" then continues the program in the background, where it must neither write the terminal
// nor read the foreground's input (the kernel lets a process that blocks SIGTTOU write, and
// fails its read with EIO if it blocks SIGTTIN): it stops there, as any background job that
// takes its terminal, with the shell's settings kept. fg brings it back to its key.
struct CallAfterItsLook {
    const char* name;
    int stop;  // the signal with which the kernel stops a background job at that call
};

class StoppedAfterItsLookAtTheForeground : public KeyWait,
                                           public ::testing::WithParamInterface<CallAfterItsLook> {
};

TEST_P(StoppedAfterItsLookAtTheForeground, StopsAtTheCallInTheBackground) {
    const CallAfterItsLook& call = GetParam();
    start();
    expectWaiting();
    Tracer tracer(pid());
    if (!tracer.held()) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
    if (call.stop == SIGTTIN) {
        terminal_.type("k");  // wakes the program to read it
    } else {
        // As after a stop no handler saw: the shell put its settings back, then fg's SIGCONT.
        terminal_.setSettings(found_);
        kill(pid(), SIGCONT);
    }
    for (;;) {
        const auto calls = tracer.runToCall(SYS_ioctl, kHangLimit);
        ASSERT_TRUE(calls.has_value());
        if (calls->back().arguments[1] == TIOCGPGRP) {
            break;
        }
    }
#ifdef SYS_getpgrp
    ASSERT_TRUE(tracer.runToCall(SYS_getpgrp, kHangLimit).has_value());
#else
    ASSERT_TRUE(tracer.runToCall(SYS_getpgid, kHangLimit).has_value());
#endif
    kill(pid(), SIGSTOP);
    tracer.release();
    expectStoppedBy(SIGSTOP);
    kill(-pid(), SIGCONT);  // bg
    expectStoppedBy(call.stop);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    if (call.stop == SIGTTIN) {
        shell_->foreground();  // the key it stopped to read is still there: it reads it now
        expectEndedByTheKey();
    } else {
        foregroundAndExpectWaiting();
        pressKeyAndExpectTheEnd();
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, StoppedAfterItsLookAtTheForeground,
                         ::testing::Values(CallAfterItsLook{"WriteOfTheWaitMode", SIGTTOU},
                                           CallAfterItsLook{"ReadOfTheKey", SIGTTIN}),
                         CaseName());

// The terminal can leave the program's process group without a stop: a script that started it
// with "&" ends, and the interactive shell takes its terminal back while the program waits on.
// The terminal still holds the program's mode, which nobody has changed since: whatever wakes
// the program next, it gives the settings back, from the background too, rather than leave the
// shell without echo.
struct WokenInTheBackground {
    const char* name;
    bool byKey;  // a key, which the program stops to read; or else SIGTERM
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

// Whoever started the program ignores or blocks SIGCONT: continuing still brings the wait
// mode back after a stop no handler saw.
class ContinueHiddenAtStart : public KeyWait,
                              public ::testing::WithParamInterface<BackgroundStart> {};

TEST_P(ContinueHiddenAtStart, TakesTheWaitModeAgainAfterSigstop) {
    Start how;
    how.ignoredSignals = GetParam().ignored;
    how.blockedSignals = GetParam().blocked;
    start(how);
    expectWaiting();
    kill(pid(), SIGSTOP);
    expectStoppedBy(SIGSTOP);
    terminal_.setSettings(found_);
    foregroundAndExpectWaiting();
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, ContinueHiddenAtStart,
                         ::testing::Values(BackgroundStart{"Ignored", {SIGCONT}, {}, 0},
                                           BackgroundStart{"Blocked", {}, {SIGCONT}, 0}),
                         CaseName());

// Stopped, the job leaves the terminal to the shell, which may change its settings (stty, or
// its own line mode) before fg. What the program gives back at the end are the settings the
// terminal had just before the program last took it, read in the foreground; never those of
// whoever had it in the foreground when the program started in the background.
enum class StoppedBy { CtrlZ, Sigstop, ItsOwnStartInTheBackground };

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
        start({}, Placement::Background);
        expectStoppedBy(SIGTTOU);
    } else {
        start();
        expectWaiting();
        if (change.stoppedBy == StoppedBy::CtrlZ) {
            terminal_.type("\x1a");
            expectStoppedBy(SIGTSTP);
        } else {
            kill(pid(), SIGSTOP);
            expectStoppedBy(SIGSTOP);
        }
    }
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
    switch (how.stoppedBy) {
    case StoppedBy::CtrlZ:
        start();
        expectWaiting();
        terminal_.type("\x1a");
        expectStoppedBy(SIGTSTP);
        break;
    case StoppedBy::Sigstop: {
        start();
        expectWaiting();
        kill(pid(), SIGSTOP);
        expectStoppedBy(SIGSTOP);
        termios shellMode = found_;
        shellMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        useSettings(shellMode);
        break;
    }
    case StoppedBy::ItsOwnStartInTheBackground:
        start({}, Placement::Background);
        expectStoppedBy(SIGTTOU);
        break;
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

// A terminal that cannot be put in the needed mode is no console to wait on.
TEST_F(KeyWait, OrphanedBackgroundJobDoesNotWait) {
    start({}, Placement::OrphanedBackground);
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    EXPECT_TRUE(terminal_.waitForText(reportOnScreen(), kHangLimit)) << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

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

// How the next change of the job shows, for a table: the program dies of a signal, stops, or
// goes on waiting until a key ends it.
enum class Then { DiesOf, Stops, WaitsOn };

// A key is in, the program's wait has seen it and the program is about to read it; before the
// read, something takes the key: a Ctrl+C, Ctrl+\ or Ctrl+Z, which flush the input as they
// send their signal, or another reader of the terminal. The test holds the program (by
// ptrace) at the entry to its read for that. The read finds nothing, and must not block: the
// signal acts at once, or the wait goes on for the next key.
struct Taker {
    const char* name;
    std::optional<std::string> typed;  // the key that flushes; without one, the test reads
    int signal;                        // the signal that comes with it, or 0
    Then then;
    friend void PrintTo(const Taker& taker, std::ostream* out) { *out << taker.name; }
};

class KeyTakenBeforeItsRead : public KeyWait, public ::testing::WithParamInterface<Taker> {};

TEST_P(KeyTakenBeforeItsRead, NeverBlocksTheProgram) {
    const Taker& taker = GetParam();
    start();
    expectWaiting();
    Tracer tracer(pid());
    if (!tracer.held()) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
    terminal_.type("a");
    ASSERT_TRUE(tracer.runToCall(SYS_read, kHangLimit).has_value());
    if (taker.typed) {
        terminal_.type(*taker.typed);
    } else {
        EXPECT_EQ(terminal_.pendingInput(), "a");
        if (taker.signal != 0) {
            kill(pid(), taker.signal);
        }
    }
    ASSERT_TRUE(terminal_.waitForScreen(
        [&](const std::string&) {
            return terminal_.queuedInput() == 0 &&
                   (taker.signal == 0 || signalPending(pid(), taker.signal));
        },
        kHangLimit));
    tracer.release();
    switch (taker.then) {
    case Then::DiesOf:
        expectEndedBy(taker.signal);
        break;
    case Then::Stops:
        expectStoppedBy(taker.signal);
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
        foregroundAndExpectWaiting();
        pressKeyAndExpectTheEnd();
        break;
    case Then::WaitsOn:
        expectStillWaiting();
        pressKeyAndExpectTheEnd();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KeyTakenBeforeItsRead,
    ::testing::Values(Taker{"CtrlC", "\x03", SIGINT, Then::DiesOf},
                      Taker{"CtrlBackslash", "\x1c", SIGQUIT, Then::DiesOf},
                      Taker{"CtrlZ", "\x1a", SIGTSTP, Then::Stops},
                      Taker{"AnotherReader", std::nullopt, 0, Then::WaitsOn},
                      Taker{"AnotherReaderThenTerm", std::nullopt, SIGTERM, Then::DiesOf}),
    CaseName());

// Two programs waiting on one terminal, as in "payreport | payreport": both see a key, one
// takes it, and the other goes on waiting, Ctrl+C still ending it. However the two fall, the
// terminal is given back as it was. (Whether the other waits on in the wait mode depends on
// how they fell: neither can see the other give the terminal back.)
TEST(TwoReaders, NeitherBlocksAndTheTerminalIsGivenBack) {
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns && !::testing::Test::HasFailure(); ++run) {
        PseudoTerminal terminal;
        const termios found = terminal.settings();
        JobControlShell shell(terminal, {{PAYREPORT_PATH}, {PAYREPORT_PATH}},
                              Placement::Foreground);
        ASSERT_EQ(shell.processes().size(), 2U);
        ASSERT_TRUE(terminal.waitForScreen(
            [&](const std::string&) {
                return insideCall(shell.processes()[0], SYS_ppoll) &&
                       insideCall(shell.processes()[1], SYS_ppoll);
            },
            kHangLimit));
        terminal.type("a");
        const auto first = shell.nextChange(kHangLimit);
        ASSERT_TRUE(first.has_value()) << "run " << run << ": neither took the key";
        EXPECT_TRUE(exitedWith(first->status, 0)) << describeStatus(first->status);
        ASSERT_TRUE(shell.running(shell.processes()[0]) || shell.running(shell.processes()[1]));
        terminal.type("\x03");
        const auto second = shell.nextChange(kHangLimit);
        ASSERT_TRUE(second.has_value()) << "run " << run << ": Ctrl+C did not end the other";
        EXPECT_TRUE(killedBy(second->status, SIGINT)) << describeStatus(second->status);
        EXPECT_TRUE(sameSettings(found, terminal.settings())) << "run " << run;
    }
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
    ASSERT_TRUE(terminal_.waitForScreen(
        [&](const std::string&) {
            return bytesRead(pid()) == readBefore + static_cast<long long>(typed.size());
        },
        kHangLimit));
    terminal_.hangUp();
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
}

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

INSTANTIATE_TEST_SUITE_P(Signals, TerminalHungUp,
                         ::testing::Values(HangUp{"WaitingForTheKey", ""},
                                           HangUp{"InTheMiddleOfAKey", "\x1b[1"}),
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
    ASSERT_TRUE(terminal_.waitForScreen(
        [&](const std::string&) { return bytesRead(pid()) == readBefore + 3; }, kHangLimit));
    if (GetParam().stoppedBy == StoppedBy::CtrlZ) {
        terminal_.type("\x1a");
        expectStoppedBy(SIGTSTP);
        EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    } else {
        kill(pid(), SIGSTOP);
        expectStoppedBy(SIGSTOP);
        terminal_.setSettings(found_);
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
// takes one look at the terminal's settings (the kernel's account of its system calls, by
// ptrace) and waits on, writing nothing. Once a shell has reset the terminal, the next one
// writes the mode again.
TEST_F(KeyWait, ContinueStormCostsOneLookAWakeUp) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    if (!tracer.held()) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
    ASSERT_TRUE(tracer.runToCall(SYS_ppoll, kHangLimit).has_value());
    // The terminal calls among the system calls of one wake-up.
    const auto terminalCalls = [&] {
        std::vector<unsigned long long> requests;
        const auto calls = tracer.runToCall(SYS_ppoll, kHangLimit);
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
        EXPECT_EQ(terminalCalls(), std::vector<unsigned long long>{TCGETS})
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

// A key's bytes followed at once by more input, as a paste or a fast typist sends them: the
// program takes the key's bytes, one at a time, and leaves the rest for the shell.
struct KeyThenMore {
    const char* name;
    std::string key;
    std::string more;
    friend void PrintTo(const KeyThenMore& keys, std::ostream* out) { *out << keys.name; }
};

class KeyFollowedByMore : public KeyWait, public ::testing::WithParamInterface<KeyThenMore> {};

TEST_P(KeyFollowedByMore, TakesOnlyTheKey) {
    start();
    expectWaiting();
    terminal_.type(GetParam().key + GetParam().more);
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 0)) << describeStatus(ended);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    EXPECT_EQ(terminal_.pendingInput(), GetParam().more);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFollowedByMore,
    ::testing::Values(KeyThenMore{"LetterThenLetters", "a", "bc"},
                      KeyThenMore{"ArrowUpThenLetters", "\x1b[A", "xy"},
                      KeyThenMore{"F5ThenLetters", "\x1b[15~", "xyz"},
                      KeyThenMore{"AltXThenLetter", "\x1bx", "y"},
                      KeyThenMore{"HangulUtf8ThenLetters", "\xea\xb0\x80", "ab"},
                      KeyThenMore{"HangulCp949ThenLetter", cp949("한"), "x"},
                      KeyThenMore{"EmojiUtf8ThenArrow", "\xf0\x9f\x98\x80", "\x1b[B"}),
    CaseName());

// Settings that a key wait changes, as the program found them: whatever VMIN and VTIME were,
// they come back.
struct FoundSettings {
    const char* name;
    tcflag_t localFlagsOff;
    cc_t vmin;
    cc_t vtime;
    friend void PrintTo(const FoundSettings& found, std::ostream* out) { *out << found.name; }
};

class FoundOddly : public KeyWait, public ::testing::WithParamInterface<FoundSettings> {};

TEST_P(FoundOddly, IsGivenBackAsFound) {
    termios odd = found_;
    odd.c_lflag &= ~GetParam().localFlagsOff;
    odd.c_cc[VMIN] = GetParam().vmin;
    odd.c_cc[VTIME] = GetParam().vtime;
    useSettings(odd);
    start();
    expectWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FoundOddly,
    ::testing::Values(FoundSettings{"LineModeVmin5Vtime3", 0, 5, 3},
                      FoundSettings{"NoLineModeVmin0Vtime10", ICANON, 0, 10},
                      FoundSettings{"NoLineModeNoEchoVmin4", ICANON | ECHO, 4, 0}),
    CaseName());

// Standard output that cannot be written (a full disk): the error line goes to standard error,
// on the terminal, only once the key has ended the wait, and the exit status says so.
TEST_F(KeyWait, SaysTheReportFailedOnlyAfterTheKey) {
    Start toFullDisk;
    toFullDisk.stdoutPath = "/dev/full";
    start(toFullDisk);
    ASSERT_TRUE(terminal_.waitForKeyWaitMode(kHangLimit));
    EXPECT_EQ(terminal_.readFor(kSettle), "");
    EXPECT_TRUE(running());
    terminal_.type("k");
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 1)) << describeStatus(ended);
    EXPECT_TRUE(terminal_.waitForText(withLineEnds(cp949(writeFailureText()), "\r\n"),
                                      kHangLimit))
        << terminal_.screen();
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

}  // namespace
