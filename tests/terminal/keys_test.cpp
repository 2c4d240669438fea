// Keys at the terminal: which end the wait, how much of the input one takes, and what the
// program leaves of the terminal once one has. On Linux, the kernel's account of the wait too
// (/proc, ptrace): no processor used while waiting, few wake-ups in a key's timed waits, and the
// terminal at a descriptor above 1024.

#include "key_wait.h"

#include "case_name.h"
#include "emulator.h"
#include "poll_until.h"
#include "cp949.h"
#include "process.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__  // the kernel's account of the wait
#include "proc.h"
#include "traced_key_wait.h"
#include "tracer.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#endif

namespace {

using std::chrono::milliseconds;

TEST_F(KeyWait, WaitsWithTheReportShown) {
    start();
    expectWaiting();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(running());
    EXPECT_TRUE(terminal_.waitForKeyWaitMode(milliseconds(0)));
    EXPECT_EQ(terminal_.readFor(kSettle), "");
}

TEST_F(KeyWait, ReadsTheTerminalEvenWithStandardInputFromDevNull) {
    Start fromDevNull;
    fromDevNull.stdinFrom = Stdin::DevNull;
    start(fromDevNull);
    expectWaiting();
    pressKeyAndExpectTheEnd();
}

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
    // Split after its two Escs, the rest a few milliseconds later: still one key.
    {"AltArrowUpSentAfterItsEscapes", "\x1b\x1b", "[A", milliseconds(3)},
    {"HangulUtf8", "\xea\xb0\x80"},
    {"HangulCp949", cp949("한")},
    {"HanjaCp949", cp949("胥")},
    {"EmojiUtf8", "\xf0\x9f\x98\x80"},
    {"F5InTwoParts", "\x1b[1", "5~"},
    {"HangulUtf8InTwoParts", "\xea", "\xb0\x80"},
    {"HangulCp949InTwoParts", "\xc7", "\xd1"},
};

TEST_P(AnyKey, EndsTheWaitAndIsConsumedWhole) {
    start();
    expectWaiting();
    pressTheKey();
}

INSTANTIATE_TEST_SUITE_P(Keys, AnyKey, ::testing::ValuesIn(kKeys), CaseName());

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

// Enter is a key whatever the user's settings do with a carriage return: the wait mode lets it
// through even where IGNCR would drop it, and gives the flags back as found.
struct CarriageReturnFlags {
    const char* name;
    tcflag_t on;
    tcflag_t off;
    friend void PrintTo(const CarriageReturnFlags& flags, std::ostream* out) {
        *out << flags.name;
    }
};

class EnterUnder : public KeyWait, public ::testing::WithParamInterface<CarriageReturnFlags> {};

TEST_P(EnterUnder, EndsTheWaitAndTheFlagsComeBack) {
    termios found = found_;
    found.c_iflag |= GetParam().on;
    found.c_iflag &= ~GetParam().off;
    useSettings(found);
    start();
    expectWaiting();
    terminal_.type("\r");
    expectEndedByTheKey();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EnterUnder,
    ::testing::Values(CarriageReturnFlags{"Igncr", IGNCR, 0},
                      CarriageReturnFlags{"IgncrAndInlcr", IGNCR | INLCR, 0},
                      CarriageReturnFlags{"IgncrWithoutIcrnl", IGNCR, ICRNL},
                      CarriageReturnFlags{"InlcrWithoutIcrnl", INLCR, ICRNL}),
    CaseName());

// Settings that all but serve a key wait: the rest of the wait mode already, one thing not. The
// program must not take them for another waiting program's mode and wait in them as they are:
// it waits in the whole mode, and gives back exactly what it found.
struct NearlyWaiting {
    const char* name;
    tcflag_t localFlagsOn;
    tcflag_t inputFlagsOn;
    cc_t vmin = 1;
    cc_t vtime = 0;
    friend void PrintTo(const NearlyWaiting& found, std::ostream* out) { *out << found.name; }
};

class FoundNearlyInTheWaitMode : public KeyWait,
                                 public ::testing::WithParamInterface<NearlyWaiting> {};

TEST_P(FoundNearlyInTheWaitMode, WaitsInTheWholeModeAndGivesThemBack) {
    termios nearly = found_;
    nearly.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    nearly.c_iflag &= ~static_cast<tcflag_t>(IXON);
    nearly.c_lflag |= GetParam().localFlagsOn;
    nearly.c_iflag |= GetParam().inputFlagsOn;
    nearly.c_cc[VMIN] = GetParam().vmin;
    nearly.c_cc[VTIME] = GetParam().vtime;
    useSettings(nearly);
    ASSERT_FALSE(waitsForKey(found_)) << "the terminal did not take the settings";
    start();
    expectWaiting();
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Settings, FoundNearlyInTheWaitMode,
                         ::testing::Values(NearlyWaiting{"Vmin5", 0, 0, 5},
                                           NearlyWaiting{"Vtime1", 0, 0, 1, 1},
                                           NearlyWaiting{"FlowControlOn", 0, IXON},
                                           NearlyWaiting{"EchoOn", ECHO, 0},
                                           NearlyWaiting{"LineModeOn", ICANON, 0},
                                           NearlyWaiting{"ExtendedKeysOn", IEXTEN, 0}),
                         CaseName());

// Ctrl+C typed with the key, in one write, as a fast typist or a paste sends them: the terminal
// flushes the input and signals the job at once, and the program dies of it as the job's wait
// status shows, whether it had read the key or not, the terminal given back.
TEST_F(KeyWait, CtrlCJustAfterTheKeyEndsTheProgramBySigint) {
    start();
    expectWaiting();
    terminal_.type("k\x03");
    expectEndedBy(SIGINT);
}

// Continues that end no stop, 100 and 1000 a second, while a lone Esc waits for what may follow:
// they do not hold the wait open. The Esc ends it while they go on, and a key typed a while
// after is the shell's, not taken as the rest of the Esc (Alt+x).
struct ContinueRate {
    const char* name;
    std::chrono::microseconds between;
    friend void PrintTo(const ContinueRate& rate, std::ostream* out) { *out << rate.name; }
};

class ContinueStormAfterALoneEscape : public KeyWait,
                                      public ::testing::WithParamInterface<ContinueRate> {};

TEST_P(ContinueStormAfterALoneEscape, EndsTheWaitAndLeavesTheNextKey) {
    // A sanitized build's leak check at exit stops the program by ptrace, and a continue that
    // comes before the stop has taken discards it: the check would wait for it for ever.
    startJob({{"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", PAYREPORT_PATH}});
    expectWaiting();
    const pid_t program = pid();
    std::optional<Repeated> storm;
    storm.emplace([&] {
        kill(program, SIGCONT);
        std::this_thread::sleep_for(GetParam().between);
    });
    terminal_.type("\x1b");
    std::this_thread::sleep_for(milliseconds(500));  // past the Esc's wait, however late
    terminal_.type("x");
    // The Esc's own wait is a tenth of a second; the limit only stops a hang.
    const auto change = shell_->nextChange(kHangLimit);
    storm.reset();
    ASSERT_TRUE(change.has_value())
        << "the storm held the wait open; the program " << (running() ? "still runs" : "ended")
        << ", with " << ::testing::PrintToString(terminal_.pendingInput())
        << " left unread, the terminal "
        << (sameSettings(found_, terminal_.settings()) ? "given back" : "still changed");
    EXPECT_TRUE(exitedWith(change->status, 0)) << describeStatus(change->status);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    EXPECT_EQ(terminal_.pendingInput(), "x");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ContinueStormAfterALoneEscape,
    ::testing::Values(ContinueRate{"HundredASecond", std::chrono::microseconds(10000)},
                      ContinueRate{"ThousandASecond", std::chrono::microseconds(1000)}),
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

#ifdef __linux__  // needs /proc and ptrace

// Whether the build waits with pselect, whose fd_set holds descriptors below FD_SETSIZE only.
constexpr bool kWaitsWithPselect = PAYREPORT_WAITS_WITH_PSELECT;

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

// After a lone Esc the program waits a tenth of a second for what may follow, asleep: the
// kernel's account of its system calls (by ptrace) shows a few waits up to its end, not one for
// each tenth of a millisecond, as a limit whose unit had slipped would make them.
TEST_F(TracedKeyWait, ALoneEscapeIsWaitedOnInFewWakeUps) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    ASSERT_TRUE(tracer.runToWait(kHangLimit).has_value());  // the wait for the first byte
    terminal_.type("\x1b");
    // Up to its giving the terminal back (before the end, where a sanitizer's checks would find
    // themselves traced).
    long waits = 0;
    for (bool givenBack = false; !givenBack;) {
        const auto calls = tracer.runToCall(SYS_ioctl, kHangLimit);
        ASSERT_TRUE(calls.has_value()) << "the program did not give the terminal back";
        waits += std::count_if(calls->begin(), calls->end(), [](const Tracer::Call& call) {
            return call.number == SYS_ppoll || call.number == SYS_pselect6;
        });
        givenBack = calls->back().arguments[1] == TCSETS;
    }
    EXPECT_LT(waits, 20);
    tracer.release();
    expectEndedByTheKey();
}

// Whether reads block is kept beside the descriptor, which is the program's alone: a key read
// after the wait, and the rest of an Esc waited for, cost no fcntl up to the give-back.
TEST_F(TracedKeyWait, AKeyChangesNoFlagOfItsDescriptor) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    ASSERT_TRUE(tracer.held()) << "ptrace did not hold the program";
    ASSERT_TRUE(tracer.runToWait(kHangLimit).has_value());
    terminal_.type("\x1b");
    long fcntls = 0;
    for (bool givenBack = false; !givenBack;) {
        const auto calls = tracer.runToCall(SYS_ioctl, kHangLimit);
        ASSERT_TRUE(calls.has_value()) << "the program did not give the terminal back";
        fcntls += std::count_if(calls->begin(), calls->end(),
                                [](const Tracer::Call& call) { return call.number == SYS_fcntl; });
        givenBack = calls->back().arguments[1] == TCSETS;
    }
    EXPECT_EQ(fcntls, 0);
    tracer.release();
    expectEndedByTheKey();
}

// A parent that leaks descriptors makes the terminal open at a high number; the timed reads
// of a key's later bytes must work there too.
class AnyKeyWithTheTerminalAbove1024 : public AnyKey {};

TEST_P(AnyKeyWithTheTerminalAbove1024, EndsTheWaitAndIsConsumedWhole) {
    if (kWaitsWithPselect) {
        GTEST_SKIP() << "this build waits with pselect, and an fd_set holds descriptors below "
                        "FD_SETSIZE only";
    }
    startWithTheTerminalAbove1024();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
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

// SIGURG that no terminal sent (kill -URG), to a program waiting alone: no input came, so
// nothing was lost to another reader, and it sleeps on in its wait, not in a read in line. With
// its standard input closed the terminal opens at descriptor 0, which a stray signal's empty
// sender fields would match.
struct StrayNotice {
    const char* name;
    Stdin stdinFrom;
    friend void PrintTo(const StrayNotice& stray, std::ostream* out) { *out << stray.name; }
};

class StrayNoticeOfInput : public KeyWait, public ::testing::WithParamInterface<StrayNotice> {};

TEST_P(StrayNoticeOfInput, IsNothing) {
    SKIP_UNDER_THE_EMULATOR(kEmulatorHidesSystemCalls);  // which call the program waits in
    Start how;
    how.stdinFrom = GetParam().stdinFrom;
    start(how);
    expectWaiting();
    for (int stray = 0; stray < 2; ++stray) {
        kill(pid(), SIGURG);
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(pollUntil(kHangLimit, [&](milliseconds) { return waitingForKey(pid()); }));
    const long long wakeUps = wakeUpsOverASecond(pid());
    ASSERT_GE(wakeUps, 0) << "no /proc to count the wake-ups in";
    EXPECT_LT(wakeUps, 3) << "it wakes while it waits";
    EXPECT_FALSE(readingFrom(pid(), "/dev/tty")) << "it reads in line beside no other reader";
    pressKeyAndExpectTheEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, StrayNoticeOfInput,
                         ::testing::Values(StrayNotice{"WithStandardInput", Stdin::Terminal},
                                           StrayNotice{"WithStandardInputClosed", Stdin::Closed}),
                         CaseName());

#endif  // __linux__

}  // namespace
