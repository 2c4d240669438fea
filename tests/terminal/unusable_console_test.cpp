// A console that is there but cannot be waited on: the program says so on standard error after
// the report and exits with 2, the terminal as it was; where there is no console at all, it ends
// silently, as ever. Everywhere: the terminal above the pselect wait's room. On Linux too: no
// descriptor left to open it with (the built program's ELF headers tell whether a loader needs
// one before it can start), and a terminal that refuses the wait mode, its flags locked by
// TIOCSLCKTRMIOS.

#include "key_wait.h"

#include "case_name.h"
#include "cp949.h"
#include "emulator.h"
#include "process.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/select.h>

#include <string>

#ifdef __linux__  // ELF headers, and the lock of a terminal's flags
#include <elf.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#endif

namespace {

// The line on standard error, as iconv encodes it.
std::string cannotWaitLine() {
    return cp949("payreport: 콘솔에서 키를 기다릴 수 없습니다.\n");
}

// The screen of a run that could not wait: the report, then the line.
std::string reportAndCannotWaitOnScreen() {
    return reportOnScreen() + withLineEnds(cannotWaitLine(), "\r\n");
}

// The pselect wait has no room for a descriptor at FD_SETSIZE or above: with the terminal
// opened there (a parent leaked that many descriptors), it says it cannot wait, rather than
// write past the end of its fd_set, and gives the terminal back.
struct TerminalAt {
    const char* name;
    int descriptor;
    friend void PrintTo(const TerminalAt& at, std::ostream* out) { *out << at.name; }
};

class TerminalBeyondPselectsRoom : public KeyWait,
                                   public ::testing::WithParamInterface<TerminalAt> {};

TEST_P(TerminalBeyondPselectsRoom, SaysItCannotWaitAndExitsTwo) {
    if (!PAYREPORT_WAITS_WITH_PSELECT) {
        GTEST_SKIP() << "this build waits with ppoll, which takes a descriptor of any number";
    }
    startWithTheTerminalAt(GetParam().descriptor);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 2)) << describeStatus(ended);
    terminal_.readFor(kSettle);
    EXPECT_EQ(terminal_.screen(), reportAndCannotWaitOnScreen());
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, TerminalBeyondPselectsRoom,
                         ::testing::Values(TerminalAt{"AtFdSetsize", FD_SETSIZE},
                                           TerminalAt{"WellAbove", FD_SETSIZE + 100}),
                         CaseName());

#ifdef __linux__  // needs ELF headers and TIOCSLCKTRMIOS

// The program asks the system's loader for shared libraries: then the loader, not the program,
// needs a descriptor before main, and with none left the program never starts.
template <typename Header, typename ProgramHeader>
bool namesALoader(std::ifstream& file) {
    Header header{};
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) {
        return false;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ProgramHeader entry{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
        if (file.read(reinterpret_cast<char*>(&entry), sizeof entry) && entry.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

bool linkedDynamically(const char* path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(reinterpret_cast<char*>(ident), sizeof ident)) {
        return false;
    }
    return ident[EI_CLASS] == ELFCLASS64 ? namesALoader<Elf64_Ehdr, Elf64_Phdr>(file)
                                         : namesALoader<Elf32_Ehdr, Elf32_Phdr>(file);
}

// Standard input, output and error take the only three descriptors allowed, as after
// "ulimit -n 3": the terminal cannot be opened (EMFILE).
constexpr int kStandardStreamsOnly = 3;

// Why the program cannot be started with no descriptor left, or nullptr where it can.
const char* cannotStartWithTheStandardStreamsOnly() {
    if (underEmulator()) {
        return kEmulatorNeedsDescriptors;
    }
    if (linkedDynamically(PAYREPORT_FILE)) {
        return "linked dynamically: with no descriptor left the loader cannot start it";
    }
    return nullptr;
}

TEST_F(KeyWait, WithNoDescriptorLeftSaysItCannotWaitAndExitsTwo) {
    if (const char* why = cannotStartWithTheStandardStreamsOnly()) {
        GTEST_SKIP() << why;
    }
    Start few;
    few.openFilesLimit = kStandardStreamsOnly;
    start(few);
    const int ended = endStatus();
    EXPECT_TRUE(exitedWith(ended, 2)) << describeStatus(ended);
    terminal_.readFor(kSettle);
    EXPECT_EQ(terminal_.screen(), reportAndCannotWaitOnScreen());
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    EXPECT_EQ(terminal_.pendingInput(), "");
}

// Run as a service or CI would run it, in a session with no controlling terminal, with the
// standard streams taking every descriptor allowed: there is no console, which is no failure.
TEST(NoConsole, WithNoDescriptorLeftEndsSilently) {
    if (const char* why = cannotStartWithTheStandardStreamsOnly()) {
        GTEST_SKIP() << why;
    }
    Pipe out;
    Pipe err;
    Child program([&] {
        require(setsid() >= 0, "setsid");
        openAs(STDIN_FILENO, "/dev/null", O_RDONLY);
        duplicateAs(out.write, STDOUT_FILENO);
        duplicateAs(err.write, STDERR_FILENO);
        rlimit few{};
        require(getrlimit(RLIMIT_NOFILE, &few) == 0, "getrlimit");
        few.rlim_cur = kStandardStreamsOnly;
        require(setrlimit(RLIMIT_NOFILE, &few) == 0, "lower the limit on open files");
        execute({PAYREPORT_PATH}, currentEnvironment());
    });
    out.closeWrite();
    err.closeWrite();
    const std::string written = readAll(out.read, kHangLimit);
    const std::string said = readAll(err.read, kHangLimit);
    const std::optional<int> ended = program.wait(kHangLimit);
    ASSERT_TRUE(ended.has_value()) << "still running";
    EXPECT_EQ(written, cp949(runText()));
    EXPECT_EQ(said, "");
    EXPECT_TRUE(exitedWith(*ended, 0)) << describeStatus(*ended);
}

// A flag of the wait mode that the terminal will not change: tcsetattr succeeds with the rest,
// so only the settings read back show it. The program gives the found settings back and ends at
// once, rather than wait with part of the mode or try for ever.
struct LockedFlag {
    const char* name;
    tcflag_t localFlags;
    tcflag_t inputFlags;
    friend void PrintTo(const LockedFlag& locked, std::ostream* out) { *out << locked.name; }
};

class WaitModeRefused : public KeyWait, public ::testing::WithParamInterface<LockedFlag> {
  protected:
    // Locks the flags that the found settings have on (a set bit of the lock holds the flag);
    // false, with the reason, where the system does not allow it.
    bool lock(const LockedFlag& flags, std::string& refusal) {
        slave_ = open(terminal_.slaveName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            refusal = std::strerror(errno);
            return false;
        }
        termios locks{};
        locks.c_lflag = flags.localFlags;
        locks.c_iflag = flags.inputFlags;
        if (ioctl(slave_, TIOCSLCKTRMIOS, &locks) != 0) {
            refusal = std::string("TIOCSLCKTRMIOS needs CAP_SYS_ADMIN: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    ~WaitModeRefused() override {
        if (slave_ >= 0) {
            const termios none{};
            ioctl(slave_, TIOCSLCKTRMIOS, &none);
            close(slave_);
        }
    }

    int slave_ = -1;
};

TEST_P(WaitModeRefused, SaysItCannotWaitAndGivesTheSettingsBack) {
    ASSERT_TRUE((found_.c_lflag & GetParam().localFlags) == GetParam().localFlags &&
                (found_.c_iflag & GetParam().inputFlags) == GetParam().inputFlags)
        << "the terminal's own settings do not have the flag on to lock";
    std::string refusal;
    if (!lock(GetParam(), refusal)) {
        GTEST_SKIP() << refusal;
    }
    start();
    const int ended = endStatus();  // by itself: no key typed, no signal sent
    EXPECT_TRUE(exitedWith(ended, 2)) << describeStatus(ended);
    EXPECT_TRUE(sameSettings(found_, terminal_.settings()));
    terminal_.readFor(kSettle);
    EXPECT_EQ(terminal_.screen(), reportAndCannotWaitOnScreen());
}

INSTANTIATE_TEST_SUITE_P(Flags, WaitModeRefused,
                         ::testing::Values(LockedFlag{"LineMode", ICANON, 0},
                                           LockedFlag{"Echo", ECHO, 0},
                                           LockedFlag{"ExtendedKeys", IEXTEN, 0},
                                           LockedFlag{"FlowControl", 0, IXON}),
                         CaseName());

#endif  // __linux__

}  // namespace
