// Keys at the terminal, as the kernel accounts for the wait (by /proc and ptrace): no processor
// used while waiting, few wake-ups in a key's timed waits, and the terminal at a descriptor
// above 1024.

#include "key_wait.h"

#include "case_name.h"
#include "proc.h"
#include "tracer.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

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
TEST_F(KeyWait, ALoneEscapeIsWaitedOnInFewWakeUps) {
    start();
    expectWaiting();
    Tracer tracer(pid());
    if (!tracer.held()) {
        GTEST_SKIP() << "ptrace is not allowed here";
    }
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

// A parent that leaks descriptors makes the terminal open at a high number; the timed reads
// of a key's later bytes must work there too.
class AnyKeyWithTheTerminalAbove1024 : public AnyKey {};

TEST_P(AnyKeyWithTheTerminalAbove1024, EndsTheWaitAndIsConsumedWhole) {
    if (kWaitsWithPselect) {
        GTEST_SKIP() << "this build waits with pselect, and an fd_set holds descriptors below "
                        "FD_SETSIZE only";
    }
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

}  // namespace
