#pragma once

// Whether the tests run under an emulator, as a cross build's run under qemu-user, and what
// cannot be tested there. A case that needs one of these skips under the emulator with its
// reason, and runs everywhere else.

#include <gtest/gtest.h>

#include <csignal>
#include <string>

// The emulator's program; empty where the tests run natively.
const std::string& emulatorProgram();

inline bool underEmulator() {
    return !emulatorProgram().empty();
}

// qemu-user does not pass ptrace to the program it runs.
inline constexpr const char* kEmulatorHasNoPtrace =
    "under qemu-user: the program cannot be traced, and the case holds it with ptrace";
// The program's system calls are the emulator's calls of the host, which /proc numbers as the
// host does: the case cannot tell which call the program waits in.
inline constexpr const char* kEmulatorHidesSystemCalls =
    "under qemu-user: /proc numbers the system calls as the host does, not as the target";
// qemu-user opens files of its own before the program starts.
inline constexpr const char* kEmulatorNeedsDescriptors =
    "under qemu-user: the emulator cannot start with only three descriptors";
// qemu-user does not pass PR_SET_CHILD_SUBREAPER to the host.
inline constexpr const char* kEmulatorHasNoSubreaper =
    "under qemu-user: the test cannot adopt orphans (PR_SET_CHILD_SUBREAPER fails)";
// qemu-user keeps host real-time signals of its own, and so has none for the target's last two.
inline constexpr const char* kEmulatorLacksTheLastRealTimeSignals =
    "under qemu-user: the target's last two real-time signals have no host signal to travel as";
// qemu-user handles the fault signals on the host itself, for the faults of the code it
// translates; one sent by kill it passes on to the program, but on a busy machine now and then
// not: the program then dies of another signal, or hangs.
inline constexpr const char* kEmulatorTakesTheFaultSignals =
    "under qemu-user: the emulator handles SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP itself, "
    "and on a busy machine does not always pass one sent by kill on to the program";
inline bool isFaultSignal(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
           signal == SIGTRAP;
}
// Why the emulator cannot carry this signal to the program, or nullptr where it can.
inline const char* emulatorCannotSend(int signal) {
    if (!underEmulator()) {
        return nullptr;
    }
    if (signal > SIGRTMAX - 2) {
        return kEmulatorLacksTheLastRealTimeSignals;
    }
    if (isFaultSignal(signal)) {
        return kEmulatorTakesTheFaultSignals;
    }
    return nullptr;
}

// Skips the case under the emulator, saying why.
#define SKIP_UNDER_THE_EMULATOR(why)    \
    do {                                \
        if (underEmulator()) {          \
            GTEST_SKIP() << (why);      \
        }                               \
    } while (false)
