// The program beside another reader of its terminal in the same foreground job, as in
// "cat | payreport": the terminal serves the readers that wait on it in turn, so the program gets
// one of the first few keys a person types, and Ctrl+C still ends the whole pipeline. All of it
// Linux's: the kernel tells the program of input that the other reader takes, /proc tells the
// test where the program waits, and ptrace holds it where it cannot look.

#ifdef __linux__  // needs the kernel's notice of input, /proc and ptrace

#include "key_wait.h"

#include "case_name.h"
#include "cp949.h"
#include "emulator.h"
#include "poll_until.h"
#include "proc.h"
#include "process.h"
#include "report_texts.h"
#include "traced_key_wait.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;

// The reader on the left of the pipe: it reads the terminal, its standard input, and writes
// what it reads into the pipe, which the program never reads; here, to where nobody sees it.
struct OtherReader {
    const char* name;
    const char* command;  // for sh -c
    friend void PrintTo(const OtherReader& reader, std::ostream* out) { *out << reader.name; }
};

// Keys typed at a person's pace, and how many of them the program may miss.
constexpr milliseconds kPace{300};
constexpr int kKeys = 10;
// Keys that may go by before a wait of the program's finds one before another reader takes it.
constexpr int kKeysToBeSeen = 100;

// How long the program's read in line goes on before a change comes, in the cases where the
// change must be found however long after it came: past the second of looks that follows a key
// lost. Nothing the program does shows when such a window would have closed.
constexpr milliseconds kPastTheLooks{1500};

// Asleep in a read of its terminal: waiting in line with the other reader, rather than in its
// ppoll.
bool waitingInLine(pid_t pid) {
    return readingFrom(pid, "/dev/tty");
}

// "reader | payreport" as the shell starts it: one foreground job, the program's standard input
// the pipe (here /dev/null, which it does not read either).
struct Pipeline {
    // The terminal as found before the job: as the pseudo-terminal starts, or with these
    // settings. `how` starts the program, its standard input from the pipe in any case.
    // `program` is the command that runs it, by exec.
    explicit Pipeline(const OtherReader& reader, const std::optional<termios>& settings = {},
                      Start how = {}, Arguments program = {PAYREPORT_PATH})
        : found(settingsOf(terminal, settings)),
          shell(terminal, {std::move(program), {"/bin/sh", "-c", reader.command}},
                Placement::Foreground, fromThePipe(std::move(how))) {}

    static termios settingsOf(const PseudoTerminal& terminal,
                              const std::optional<termios>& settings) {
        if (settings) {
            terminal.setSettings(*settings);
        }
        return terminal.settings();
    }

    static Start fromThePipe(Start start) {
        start.stdinFrom = Stdin::DevNull;
        return start;
    }

    pid_t program() const { return shell.job(); }

    // Types keys until the program waits in line for its turn: whether it does. It does not when
    // it got one of them first (it has ended), or when none of them put it there.
    bool typeUntilInLine() {
        while (typed < kKeys) {
            if (typeAKey()) {
                return false;
            }
            if (waitingInLine(program())) {
                return true;
            }
        }
        return false;
    }

    // Waits until the other reader is asleep in a read of the terminal, as a person's first key
    // finds it; typed before, the key is the program's alone, and the case tells nothing.
    bool otherReading() const {
        return pollUntil(kHangLimit, [this](milliseconds) {
            return readerInGroup(program(), program(), terminal.slaveName()) != 0;
        });
    }

    // Types the next key, and gives the program a person's pause to take it: its end, if it did.
    std::optional<JobControlShell::Change> typeAKey() {
        terminal.type(std::string(1, static_cast<char>('a' + typed++ % 26)));
        return shell.nextChange(kPace);
    }

    PseudoTerminal terminal;
    const termios found;
    JobControlShell shell;
    int typed = 0;
};

class BesideAnotherReader : public ::testing::TestWithParam<OtherReader> {
  protected:
    void SetUp() override {
        SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
        SKIP_WITHOUT_NOTICES();
    }
};

// Types keys at a person's pace until the program ends: it must end within `keys`, exit 0 and
// leave the terminal as it was found.
void expectOneOfTheFirstKeys(Pipeline& job, int run, int keys = kKeys) {
    ASSERT_TRUE(job.otherReading()) << "run " << run << ": the other never read";
    std::optional<JobControlShell::Change> ended;
    while (!ended && job.typed < keys) {
        ended = job.typeAKey();
    }
    ASSERT_TRUE(ended.has_value()) << "run " << run << ": none of " << keys
                                   << " keys reached the program";
    EXPECT_EQ(ended->process, job.program()) << "run " << run;
    EXPECT_TRUE(exitedWith(ended->status, 0)) << "run " << run << ": "
                                              << describeStatus(ended->status);
    EXPECT_TRUE(sameSettings(job.found, job.terminal.settings())) << "run " << run;
}

// A race by nature: run several times. (A program that only looks and then reads never gets a
// key: the reader that was already reading takes each one first.)
TEST_P(BesideAnotherReader, GetsOneOfTheFirstKeysAndGivesTheTerminalBack) {
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        Pipeline job(GetParam());
        ASSERT_EQ(job.shell.processes().size(), 2u) << "run " << run;
        ASSERT_TRUE(job.terminal.waitForKeyWaitMode(kHangLimit)) << "run " << run;
        expectOneOfTheFirstKeys(job, run);
    }
}

// Beside a reader that keeps reading, whatever else is at play: the terminal already in a
// key-wait mode when the program starts (as "stty -icanon -echo -iexten -ixon" or a program
// killed by SIGKILL under dash leaves it), the notice of input ignored or blocked by whoever
// started it, signals that are not the program's own coming many times a second (continues that
// end no stop; SIGCHLDs from a child it inherited from the shell that exec'd it, stopped and
// continued; SIGCHLDs forged as a timer's), or its notices of input taken by another process.
// Those signals cut the program's read in line short at worst, and the notices are only a help:
// it gets a key within a few more.
enum class Storm { None, ContinuesTenTimesASecond, ItsInheritedChildStopped, ForgedTimerSigchlds };

struct Disturbance {
    const char* name;
    bool startInAWaitMode = false;
    Start how = {};
    Storm storm = Storm::None;
    bool noticesTaken = false;  // another process made itself the owner of the notices
    int keys = kKeys;           // within how many keys the program gets one
    friend void PrintTo(const Disturbance& disturbance, std::ostream* out) {
        *out << disturbance.name;
    }
};

// The shell that starts the program leaves it a child, as "sleep 100 & exec payreport" does.
const Arguments kWithAnInheritedChild{"/bin/sh", "-c", "sleep 100 & exec \"$0\"", PAYREPORT_PATH};

// The process's first child, as /proc tells; 0 if none.
pid_t firstChildOf(pid_t pid) {
    const std::string id = std::to_string(pid);
    std::ifstream children("/proc/" + id + "/task/" + id + "/children");
    pid_t child = 0;
    return children >> child ? child : 0;
}

// Another process takes the program's notices of input: a copy of its terminal's descriptor
// (pidfd_getfd), owned by this process from then on (F_SETOWN), which the kernel tells of input
// in the program's place. The copy, or -1 and why not.
int takeTheNotices(pid_t program, std::string& why) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_getfd)
    const std::vector<int> terminal = descriptorsOn(program, "/dev/tty");
    if (terminal.size() != 1) {
        why = "the program has no one descriptor of its terminal";
        return -1;
    }
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, program, 0));
    if (pidfd < 0) {
        why = std::string("pidfd_open: ") + std::strerror(errno);
        return -1;
    }
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, terminal.front(), 0));
    const int error = errno;
    close(pidfd);
    if (copy < 0) {
        why = std::string("pidfd_getfd: ") + std::strerror(error);
        return -1;
    }
    if (fcntl(copy, F_SETOWN, getpid()) != 0) {
        why = std::string("F_SETOWN: ") + std::strerror(errno);
        close(copy);
        return -1;
    }
    return copy;
#else
    why = "no pidfd_getfd on this system";
    return -1;
#endif
}

termios waitModeByHand(termios settings) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

class BesideCatDisturbed : public ::testing::TestWithParam<Disturbance> {
  protected:
    void SetUp() override {
        SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
        SKIP_WITHOUT_NOTICES();
    }
};

TEST_P(BesideCatDisturbed, StillGetsOneOfTheFirstKeys) {
    const Disturbance& disturbance = GetParam();
    constexpr int kRuns = 3;
    for (int run = 0; run < kRuns && !HasFailure() && !IsSkipped(); ++run) {
        const OtherReader cat{"Cat", "exec cat >/dev/null"};
        std::optional<termios> settings;
        if (disturbance.startInAWaitMode) {
            settings = waitModeByHand(PseudoTerminal().settings());
        }
        const bool inherits = disturbance.storm == Storm::ItsInheritedChildStopped;
        Pipeline job(cat, settings, disturbance.how,
                     inherits ? kWithAnInheritedChild : Arguments{PAYREPORT_PATH});
        ASSERT_EQ(job.shell.processes().size(), 2u) << "run " << run;
        ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return waitingForKey(job.program());
        })) << "run " << run << ": it never waited";
        const pid_t child = inherits ? firstChildOf(job.program()) : 0;
        ASSERT_EQ(inherits, child > 0) << "run " << run << ": no child inherited";
        std::string why;
        const int notices = disturbance.noticesTaken ? takeTheNotices(job.program(), why) : -1;
        if (disturbance.noticesTaken && notices < 0) {
            GTEST_SKIP() << "the notices cannot be taken here: " << why;
        }
        std::optional<Repeated> storm;
        if (disturbance.storm == Storm::ContinuesTenTimesASecond) {
            storm.emplace([&] {
                kill(job.program(), SIGCONT);
                std::this_thread::sleep_for(milliseconds(100));
            });
        } else if (disturbance.storm == Storm::ForgedTimerSigchlds) {
            storm.emplace([&] {
                forgeATimersSigchld(job.program());
                std::this_thread::sleep_for(milliseconds(50));
            });
        } else if (disturbance.storm == Storm::ItsInheritedChildStopped) {
            storm.emplace([&] {  // each stop and each continue tells its parent, the program
                kill(child, SIGSTOP);
                std::this_thread::sleep_for(milliseconds(25));
                kill(child, SIGCONT);
                std::this_thread::sleep_for(milliseconds(25));
            });
        }
        int keys = disturbance.keys;
        if (notices >= 0) {
            // Its notices gone, the program learns of it only when a wait of its finds a byte
            // before cat takes it, which the scheduler decides: as many keys as that takes (a
            // bound only against a hang), then its notices are its own again, and one of the
            // next keys is its own too.
            ASSERT_TRUE(job.otherReading()) << "run " << run << ": the other never read";
            bool endedMeanwhile = false;
            while (fcntl(notices, F_GETOWN) != job.program() && job.typed < kKeysToBeSeen &&
                   !endedMeanwhile) {
                endedMeanwhile = job.typeAKey().has_value();
            }
            ASSERT_TRUE(endedMeanwhile || fcntl(notices, F_GETOWN) == job.program())
                << "run " << run << ": its notices were not its own again after " << job.typed
                << " keys";
            if (endedMeanwhile) {
                EXPECT_TRUE(sameSettings(job.found, job.terminal.settings())) << "run " << run;
                close(notices);
                continue;
            }
            keys = job.typed + disturbance.keys;
        }
        expectOneOfTheFirstKeys(job, run, keys);
        storm.reset();
        if (child > 0) {
            kill(child, SIGKILL);
        }
        if (notices >= 0) {
            close(notices);
        }
    }
}

Start withSignals(std::vector<int> ignored, std::vector<int> blocked) {
    Start how;
    how.ignoredSignals = std::move(ignored);
    how.blockedSignals = std::move(blocked);
    return how;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, BesideCatDisturbed,
    ::testing::Values(Disturbance{"FromAWaitModeMadeByHand", true},
                      Disturbance{"NoticeIgnoredAtStart", false, withSignals({SIGURG}, {})},
                      Disturbance{"NoticeBlockedAtStart", false, withSignals({}, {SIGURG})},
                      Disturbance{"TenContinuesASecond", false, {}, Storm::ContinuesTenTimesASecond},
                      Disturbance{"ItsInheritedChildStoppedAndContinued", false, {},
                                  Storm::ItsInheritedChildStopped, false, 14},
                      Disturbance{"ForgedTimerSigchlds", false, {}, Storm::ForgedTimerSigchlds,
                                  false, 14},
                      Disturbance{"NoticesTakenByAnotherProcess", false, {}, Storm::None, true,
                                  14}),
    CaseName());

// With no room for a queued signal (ulimit -i 0) and SIGALRM ignored by whoever started it, the
// program has no way to bound a read in line: beside cat, once it reads in line, it says so on
// standard error, once, and still gets one of the next keys.
TEST(BesideCatWithNoBound, SaysOnceThatItCannotBoundTheRead) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
    SKIP_WITHOUT_NOTICES();
    Start how = withSignals({SIGALRM}, {});
    how.pendingSignalsLimit = 0;
    Pipeline job(OtherReader{"Cat", "exec cat >/dev/null"}, {}, how);
    ASSERT_TRUE(job.terminal.waitForKeyWaitMode(kHangLimit));
    ASSERT_TRUE(job.otherReading()) << "the other never read";
    if (!job.typeUntilInLine()) {
        GTEST_SKIP() << "the program got a key before it read in line, " << job.typed
                     << " typed";
    }
    const std::string line = withLineEnds(
        cp949("payreport: 터미널을 읽는 시간을 제한할 수 없습니다.\n"), "\r\n");
    EXPECT_TRUE(job.terminal.waitForText(line, kHangLimit))
        << "not on the screen: " << ::testing::PrintToString(job.terminal.screen());
    expectOneOfTheFirstKeys(job, 0, job.typed + kKeys);
    job.terminal.readFor(kSettle);
    const std::string& screen = job.terminal.screen();
    EXPECT_EQ(screen.find(line), screen.rfind(line)) << "said more than once";
}

// Another program of the job reads two keys its own way (bash's read -s -n 2: no line mode, no
// echo, flow control on), then puts back what it found. Whichever of the two took the terminal
// first, the settings left at the end are the user's, never the other's mode.
TEST(AnotherProgramReadingKeys, NeverHasItsModeGivenBackAsTheUsers) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
    const OtherReader twoKeys{"ReadTwoKeys", "exec bash -c 'read -rsn2'"};
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        Pipeline job(twoKeys);
        ASSERT_TRUE(job.otherReading()) << "run " << run << ": the other never read";
        std::optional<JobControlShell::Change> ended;
        while (job.typed < kKeys && !job.shell.processes().empty()) {
            const auto change = job.typeAKey();
            if (change && change->process == job.program()) {
                ended = change;
                break;
            }
        }
        ASSERT_TRUE(ended.has_value()) << "run " << run << ": none of " << kKeys
                                       << " keys reached the program";
        EXPECT_TRUE(exitedWith(ended->status, 0)) << "run " << run;
        // The other has ended too by now, or ends at its next key.
        EXPECT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
            return sameSettings(job.found, job.terminal.settings());
        })) << "run " << run << ": the terminal was left changed";
    }
}

// The notices of input go to the program alone, not to its process group: a reader beside it
// that a SIGURG would end (here a shell whose trap exits) runs on after the program's key.
TEST(NoticesOfInput, GoToTheProgramAlone) {
    SKIP_WITHOUT_NOTICES();
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
    const OtherReader endedByUrg{
        "EndedByUrg", "trap 'exit 9' URG; while :; do dd bs=1 count=1 of=/dev/null 2>/dev/null; done"};
    Pipeline job(endedByUrg);
    ASSERT_TRUE(job.otherReading());
    std::optional<JobControlShell::Change> ended;
    while (!ended && job.typed < kKeys) {
        ended = job.typeAKey();
        if (ended && ended->process != job.program()) {
            FAIL() << "the other reader got a notice: " << describeStatus(ended->status);
        }
    }
    ASSERT_TRUE(ended.has_value()) << "none of " << kKeys << " keys reached the program";
    EXPECT_TRUE(job.shell.running(job.shell.processes().at(1)));
}

// A pipeline whose program waits in line for its turn beside the other reader. A new one is
// started while the program gets a key first; null (the failure told) if it never waits in line.
std::unique_ptr<Pipeline> startWaitingInLine(const OtherReader& reader) {
    constexpr int kTries = 5;  // a try is spent when the program gets a key first
    for (int attempt = 0; attempt < kTries; ++attempt) {
        auto job = std::make_unique<Pipeline>(reader);
        if (!job->terminal.waitForKeyWaitMode(kHangLimit) || !job->otherReading()) {
            ADD_FAILURE() << "the program did not wait, or the other never read";
            return nullptr;
        }
        if (job->typeUntilInLine()) {
            return job;
        }
        if (job->shell.running(job->program())) {
            ADD_FAILURE() << "the program never waited in line for its turn";
            return nullptr;
        }
    }
    ADD_FAILURE() << "the program got a key before it waited in line in every one of " << kTries
                  << " tries";
    return nullptr;
}

// Ctrl+C while the program waits in line, asleep in its read: the signal cuts the read short,
// and the whole job dies of it, the terminal given back.
TEST_P(BesideAnotherReader, CtrlCWhileItWaitsInLineEndsThePipeline) {
    const std::unique_ptr<Pipeline> job = startWaitingInLine(GetParam());
    ASSERT_TRUE(job);
    job->terminal.type("\x03");
    for (std::size_t process = 0; process < job->shell.processes().size(); ++process) {
        const auto change = job->shell.nextChange(kHangLimit);
        ASSERT_TRUE(change.has_value()) << "Ctrl+C did not end the pipeline";
        EXPECT_TRUE(killedBy(change->status, SIGINT))
            << (change->process == job->program() ? "the program " : "the other reader ")
            << describeStatus(change->status);
    }
    EXPECT_TRUE(sameSettings(job->found, job->terminal.settings()));
}

// A stop while the program waits in line ends its turn there: once brought back with fg it
// looks at the terminal again (the stop may have changed it) and waits in its ppoll, where its
// reads return at once again, so that a key that the other reader takes between the look and
// the read cannot leave it asleep in a read that no signal cuts short.
TEST_P(BesideAnotherReader, AStopWhileItWaitsInLineLeavesItsReadsReturningAtOnce) {
    const std::unique_ptr<Pipeline> job = startWaitingInLine(GetParam());
    ASSERT_TRUE(job);
    const pid_t program = job->program();
    kill(program, SIGTSTP);
    const auto stopped = job->shell.nextChange(kHangLimit);
    ASSERT_TRUE(stopped.has_value()) << "it did not stop";
    ASSERT_TRUE(WIFSTOPPED(stopped->status)) << describeStatus(stopped->status);
    job->shell.foreground();
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) {
        return waitingForKey(program) && !waitingInLine(program);
    })) << "the stop did not end its turn in line";
    const std::vector<int> terminal = descriptorsOn(program, "/dev/tty");
    ASSERT_EQ(terminal.size(), 1U);
    const int flags = descriptorFlags(program, terminal.front());
    ASSERT_NE(flags, -1) << "no /proc to read the descriptor's flags in";
    EXPECT_NE(flags & O_NONBLOCK, 0) << "its reads block outside its turn in line";
}

// The job stopped by SIGSTOP, which no handler sees, long after the program went in line, and
// brought back with fg: the shell has put its own line mode back meanwhile. The program finds
// that out, takes the wait mode again, and the next keys end it, none of them echoed.
TEST_P(BesideAnotherReader, AStopAndFgLongAfterItWentInLineLetTheNextKeysEndIt) {
    const std::unique_ptr<Pipeline> job = startWaitingInLine(GetParam());
    ASSERT_TRUE(job);
    const pid_t program = job->program();
    std::this_thread::sleep_for(kPastTheLooks);
    kill(-program, SIGSTOP);
    for (std::size_t process = 0; process < job->shell.processes().size(); ++process) {
        const auto stopped = job->shell.nextChange(kHangLimit);
        ASSERT_TRUE(stopped.has_value()) << "the job did not stop";
        ASSERT_TRUE(WIFSTOPPED(stopped->status)) << describeStatus(stopped->status);
    }
    job->terminal.setSettings(job->found);  // as the shell does when it takes the terminal back
    job->shell.foreground();
    ASSERT_TRUE(job->terminal.waitForKeyWaitMode(kHangLimit)) << "the wait mode was not taken again";
    job->typed = 0;
    expectOneOfTheFirstKeys(*job, 0);
    job->terminal.readFor(kSettle);
    EXPECT_EQ(job->terminal.screen(), reportOnScreen()) << "keys were echoed";
}

// A continue that ends no stop leaves the program in line: each one cuts its read short, and
// it takes its place again, so that a storm of them still lets it have one of the first keys.
TEST_P(BesideAnotherReader, AContinueThatEndsNoStopLeavesItInLine) {
    const std::unique_ptr<Pipeline> job = startWaitingInLine(GetParam());
    ASSERT_TRUE(job);
    const pid_t program = job->program();
    for (int continued = 0; continued < 5; ++continued) {
        kill(program, SIGCONT);
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingInLine(program); }))
        << "the continues ended its turn in line";
}

// Another program of the job takes one key, then puts line mode back, as a script beside the
// program might ("head -c 1; stty sane"). One key lost to it is no reason to wait in line (a read
// in line, asleep in line mode, would wait for a whole line): the program looks again, takes the
// wait mode back, and the next key is its own.
TEST(AnotherProgramsKey, LeavesTheNextKeyToTheProgramOnceLineModeIsBack) {
    SKIP_WITHOUT_NOTICES();
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call each reader waits in
    const OtherReader oneKey{"OneKeyThenLineMode",
                             "dd bs=1 count=1 of=/dev/null 2>/dev/null; stty sane"};
    constexpr int kTries = 5;  // a try is spent when the program gets the first key itself
    for (int attempt = 0; attempt < kTries; ++attempt) {
        Pipeline job(oneKey);
        ASSERT_TRUE(job.terminal.waitForKeyWaitMode(kHangLimit));
        ASSERT_TRUE(job.otherReading()) << "the other never read";
        job.terminal.type("a");
        const auto first = job.shell.nextChange(kHangLimit);
        ASSERT_TRUE(first.has_value()) << "neither program took the key";
        if (first->process == job.program()) {
            continue;
        }
        EXPECT_TRUE(exitedWith(first->status, 0)) << "the other " << describeStatus(first->status);
        // The other has put line mode back as it ended: the program's next look finds it.
        ASSERT_TRUE(job.terminal.waitForKeyWaitMode(kHangLimit)) << "it never took its mode back";
        job.terminal.type("b");
        const auto ended = job.shell.nextChange(kHangLimit);
        ASSERT_TRUE(ended.has_value()) << "the next key did not reach the program";
        EXPECT_TRUE(exitedWith(ended->status, 0)) << describeStatus(ended->status);
        EXPECT_EQ(job.terminal.pendingInput(), "");
        const tcflag_t lineMode = ICANON | ECHO;
        EXPECT_EQ(job.terminal.settings().c_lflag & lineMode, lineMode);
        return;
    }
    FAIL() << "the program got the first key itself in every one of " << kTries << " tries";
}

// A key that another reader takes while the program cannot even look (held here by ptrace):
// the system's notice tells it that input came all the same, and it looks at the terminal again
// every tenth of a second from then on, as after any key lost, so it wakes now and then.
TEST_F(TracedKeyWait, AKeyTakenWhileItCouldNotLookMakesItLookAgain) {
    SKIP_WITHOUT_NOTICES();
    start();
    expectWaiting();
    {
        Tracer tracer(pid());
        ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
        terminal_.type("a");
        ASSERT_EQ(terminal_.pendingInput(), "a");  // the test is the other reader
    }
    const long long wakeUps = wakeUpsOverASecond(pid());
    ASSERT_GE(wakeUps, 0) << "no /proc to count the wake-ups in";
    EXPECT_GE(wakeUps, 3) << "it never looked again";
    expectStillWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Readers, BesideAnotherReader,
    ::testing::Values(OtherReader{"Cat", "exec cat >/dev/null"},
                      OtherReader{"DdOneByteAtATime", "exec dd bs=1 of=/dev/null 2>/dev/null"}),
    CaseName());

}  // namespace

#endif  // __linux__
