/*
 * Drives a pseudo-terminal for the tests and runs programs on it. The constructor opens both
 * sides; keys go in through the master, and whatever is read back from it is added to `screen_`,
 * which the waiting methods search. The slave side, kept open, serves to inspect and change the
 * terminal's settings and input queue. A child first calls becomeControllingTerminal, then
 * runOnTerminal, which sets up streams, signals and limits in a fixed order before the exec. The
 * free functions on termios compare settings against one table of what a key wait changes.
 */
#include "pseudo_terminal.h"

#include "poll_until.h"
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

PseudoTerminal::PseudoTerminal() {
    // O_NOCTTY keeps the test from acquiring this as its own controlling terminal. O_CLOEXEC
    // matters for hangUp: a copy of the master surviving in some program would keep the line up.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    slaveName_ = ptsname(master_);
    slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        throw std::runtime_error("cannot open the pseudo-terminal's slave side");
    }
    resize(24, 80);
}

PseudoTerminal::~PseudoTerminal() {
    close(slave_);
    if (master_ >= 0) {
        close(master_);
    }
}

int PseudoTerminal::becomeControllingTerminal() const {
    // Only the child's copy is closed, but `master_` keeps its number, so the child must not type,
    // read or resize afterwards.
    close(master_);  // the test's alone: a hang-up closes it
    // Fails for a process group leader, so the caller must be a freshly forked child. Only a
    // session leader without a terminal can take one with TIOCSCTTY, hence the order.
    require(setsid() >= 0, "setsid");
    const int terminal = open(slaveName_.c_str(), O_RDWR | O_CLOEXEC);
    require(terminal >= 0, "open the terminal");
    require(ioctl(terminal, TIOCSCTTY, 0) == 0, "TIOCSCTTY");
    return terminal;
}

void PseudoTerminal::type(std::string_view keys) const {
    while (!keys.empty()) {
        const ssize_t written = write(master_, keys.data(), keys.size());
        if (written <= 0) {
            throw std::runtime_error("cannot type on the pseudo-terminal");
        }
        // A write may take only part: if 2 bytes of "abc" are accepted, the next round sends "c".
        keys.remove_prefix(static_cast<std::size_t>(written));
    }
}

void PseudoTerminal::resize(unsigned short rows, unsigned short columns) const {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ioctl(master_, TIOCSWINSZ, &size);
}

bool PseudoTerminal::waitForScreen(const std::function<bool(const std::string&)>& shows,
                                   std::chrono::milliseconds limit) {
    return pollUntil(limit, [&](std::chrono::milliseconds left) {
        // Text already collected counts without another read. Otherwise reads go in slices of at
        // most 50 ms, so `shows` is asked again soon after output arrives.
        if (!shows(screen_)) {
            readFor(std::min(left, std::chrono::milliseconds(50)));
        }
        return shows(screen_);
    });
}

bool PseudoTerminal::waitForText(std::string_view text, std::chrono::milliseconds limit) {
    return waitForScreen(
        [text](const std::string& screen) { return screen.find(text) != std::string::npos; },
        limit);
}

std::string PseudoTerminal::readFor(std::chrono::milliseconds limit) {
    std::string got = readAll(master_, limit);
    // Kept even when the caller uses only the returned part, so later waits also see it. Nothing
    // clears `screen_`.
    screen_ += got;
    return got;
}

bool PseudoTerminal::outputFlows() {
    // Written without blocking: stopped output would otherwise hang the test.
    const std::string probe = "<output flows>";
    const int flags = fcntl(slave_, F_GETFL);
    fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t written = write(slave_, probe.data(), probe.size());
    // O_NONBLOCK belongs to the open file description, so it would stay on for later uses of
    // `slave_` if not taken off here.
    fcntl(slave_, F_SETFL, flags);
    return written == static_cast<ssize_t>(probe.size()) &&
           waitForText(probe, std::chrono::milliseconds(2000));
}

termios PseudoTerminal::settings() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

void PseudoTerminal::setSettings(const termios& settings) const {
    // TCSANOW neither waits for output nor discards unread input, so keys typed ahead survive the
    // change.
    tcsetattr(slave_, TCSANOW, &settings);
}

bool PseudoTerminal::waitForKeyWaitMode(std::chrono::milliseconds limit) const {
    return pollUntil(limit, [this](std::chrono::milliseconds) { return waitsForKey(settings()); });
}

std::string PseudoTerminal::pendingInput() {
    // Line mode hides an unfinished line from readers, so look with it off.
    const termios before = settings();
    termios raw = before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at 0 a read returns at once, even from an empty queue. The bytes found are
    // consumed, unlike with queuedInput.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &raw);
    const std::string pending = readAll(slave_, std::chrono::milliseconds(50));
    tcsetattr(slave_, TCSANOW, &before);
    return pending;
}

int PseudoTerminal::queuedInput() const {
    // Stays -1 if the ioctl fails, which tells failure from an empty queue.
    int queued = -1;
    ioctl(slave_, FIONREAD, &queued);  // Linux's TIOCINQ, by the name every system knows
    return queued;
}

pid_t PseudoTerminal::foregroundGroup() const {
    // Asked on the master because the slave is not the test's controlling terminal, and tcgetpgrp
    // would refuse it there.
    return tcgetpgrp(master_);
}

void PseudoTerminal::hangUp() {
    close(master_);
    // Keeps the destructor from closing the number again, which may by then belong to another
    // file.
    master_ = -1;
}

namespace {

// What a key wait changes, as a user needs it: no echo and no Enter, Ctrl+S, Ctrl+Q, Ctrl+V and
// Ctrl+O read as keys (flow control and the extended control keys off), a read ended by one byte
// with no timer.
struct KeyWaitMode {
    tcflag_t localFlagsOff;
    tcflag_t inputFlagsOff;
    cc_t minimumBytes;
    cc_t timer;
};

// IGNCR is included because it would discard the carriage return that Enter sends. ISIG is not, so
// whether Ctrl+C raises a signal plays no part in the comparison.
constexpr KeyWaitMode kKeyWaitMode{ECHO | ICANON | IEXTEN, IXON | IGNCR, 1, 0};

}  // namespace

bool waitsForKey(const termios& settings) {
    return (settings.c_lflag & kKeyWaitMode.localFlagsOff) == 0 &&
           (settings.c_iflag & kKeyWaitMode.inputFlagsOff) == 0 &&
           settings.c_cc[VMIN] == kKeyWaitMode.minimumBytes &&
           settings.c_cc[VTIME] == kKeyWaitMode.timer;
}

bool sameSettings(const termios& a, const termios& b) {
    // Compared member by member, as a memcmp of the whole structure would also compare padding.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool sameButForKeyWait(const termios& found, const termios& waiting) {
    // The arguments are not interchangeable: the key wait's changes are applied to `found` only. A
    // VMIN of 4 there becomes 1, and `waiting` must then match exactly.
    termios expected = found;
    expected.c_lflag &= ~kKeyWaitMode.localFlagsOff;
    expected.c_iflag &= ~kKeyWaitMode.inputFlagsOff;
    expected.c_cc[VMIN] = kKeyWaitMode.minimumBytes;
    expected.c_cc[VTIME] = kKeyWaitMode.timer;
    return sameSettings(expected, waiting);
}

namespace {

// Descriptors 3 and up, as many as asked, open on /dev/null and not closed on exec.
void leaveDescriptorsOpen(int count) {
    if (count == 0) {
        return;
    }
    rlimit limit{};
    require(getrlimit(RLIMIT_NOFILE, &limit) == 0, "getrlimit");
    // Leaves 64 numbers to spare for the standard streams and the program's own files: a count of
    // 1000 raises a soft limit of 1024 to 1064.
    const auto wanted = static_cast<rlim_t>(count + 64);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        require(setrlimit(RLIMIT_NOFILE, &limit) == 0, "raise the limit on open files");
    }
    // With standard input closed this may land on 0; closing on exec frees that number again for
    // the program.
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    require(null >= 0, "open /dev/null");
    for (int descriptor = STDERR_FILENO + 1; descriptor <= STDERR_FILENO + count; ++descriptor) {
        duplicateAs(null, descriptor);
    }
}

}  // namespace

void runOnTerminal(int terminal, const Arguments& argv, const Environment& environment,
                   const Start& start) {
    if (start.stdinFrom == Stdin::DevNull) {
        openAs(STDIN_FILENO, "/dev/null", O_RDONLY);
    } else if (start.stdinFrom == Stdin::Closed) {
        close(STDIN_FILENO);
    } else {
        duplicateAs(terminal, STDIN_FILENO);
    }
    if (start.stdoutPath != nullptr) {
        openAs(STDOUT_FILENO, start.stdoutPath, O_WRONLY);
    } else {
        duplicateAs(terminal, STDOUT_FILENO);
    }
    duplicateAs(terminal, STDERR_FILENO);
    // Ignored signals and the blocked mask both survive exec, so they can be set here for the
    // program.
    for (const int signal : start.ignoredSignals) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        require(sigaction(signal, &ignore, nullptr) == 0, "ignore a signal");
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : start.blockedSignals) {
        sigaddset(&blocked, signal);
    }
    require(sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0, "block signals");
    // Comes after the streams are in place, since the range filled may include the number of
    // `terminal` itself.
    leaveDescriptorsOpen(start.inheritedDescriptors);
    const rlimit noCore{0, 0};
    require(setrlimit(RLIMIT_CORE, &noCore) == 0, "setrlimit RLIMIT_CORE");
    // Must follow leaveDescriptorsOpen, which may raise this limit. Lowering it closes nothing:
    // with 10 inherited and a limit of 5, descriptors 3 to 12 stay open while new opens fail.
    if (start.openFilesLimit > 0) {
        rlimit few{};
        require(getrlimit(RLIMIT_NOFILE, &few) == 0, "getrlimit");
        few.rlim_cur = static_cast<rlim_t>(start.openFilesLimit);
        require(setrlimit(RLIMIT_NOFILE, &few) == 0, "lower the limit on open files");
    }
    // Here 0 is a real limit, so a negative value means unchanged.
    if (start.pendingSignalsLimit >= 0) {
        rlimit few{};
        require(getrlimit(RLIMIT_SIGPENDING, &few) == 0, "getrlimit");
        few.rlim_cur = static_cast<rlim_t>(start.pendingSignalsLimit);
        require(setrlimit(RLIMIT_SIGPENDING, &few) == 0, "lower the limit on queued signals");
    }
    execute(argv, environment);
}

std::unique_ptr<Child> startInTerminal(const PseudoTerminal& terminal, const Arguments& argv,
                                       const Environment& environment, const Start& start) {
    return std::make_unique<Child>([&] {
        // The terminal is taken inside the child, before its streams are replaced, because the
        // call closes the master copy and starts a session.
        runOnTerminal(terminal.becomeControllingTerminal(), argv, environment, start);
    });
}
