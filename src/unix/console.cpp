// The key wait on a POSIX terminal, reading the controlling terminal as the Windows console's
// _getch does: no echo, no Enter, the whole key consumed, and the terminal's settings given back
// on every way out, signals included.

#include "console.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

namespace {

// What the signal handlers need. It is set only while those signals are blocked, so a handler
// sees it whole.
int g_terminal = -1;
termios g_found{};    // the settings as we found them
termios g_waiting{};  // the settings while we wait
volatile std::sig_atomic_t g_changed = 0;

// Both are async-signal-safe: tcsetattr is, and nothing else is called.
void restoreTerminal() {
    if (g_changed) {
        tcsetattr(g_terminal, TCSANOW, &g_found);
    }
}

void applyWaitingMode() {
    if (g_changed) {
        tcsetattr(g_terminal, TCSANOW, &g_waiting);
    }
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: an interrupted read comes back to our loop, which decides what to do.
    sigaction(signal, &action, nullptr);
}

// From a handler of the signal: lets its default action (to die, or to stop) happen now.
void takeDefaultAction(int signal) {
    setHandler(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Gives the terminal back, then dies of the same signal, so the parent sees how we ended.
extern "C" void onFatalSignal(int signal) {
    restoreTerminal();
    takeDefaultAction(signal);
}

// Ctrl+Z: the shell gets its terminal back while we are stopped, and we wait again once
// continued. If the stop is discarded (an orphaned process group) we simply go on waiting.
extern "C" void onStop(int) {
    const int savedErrno = errno;
    restoreTerminal();
    takeDefaultAction(SIGTSTP);
    setHandler(SIGTSTP, onStop);
    applyWaitingMode();
    errno = savedErrno;
}

// Also after a stop we could not see coming (SIGSTOP), once continued.
extern "C" void onContinue(int) {
    const int savedErrno = errno;
    applyWaitingMode();
    errno = savedErrno;
}

struct HandledSignal {
    int signal;
    void (*handler)(int);
};

constexpr HandledSignal kHandled[] = {
    {SIGINT, onFatalSignal}, {SIGQUIT, onFatalSignal}, {SIGTERM, onFatalSignal},
    {SIGHUP, onFatalSignal}, {SIGTSTP, onStop},        {SIGCONT, onContinue},
};
constexpr std::size_t kHandledCount = sizeof kHandled / sizeof kHandled[0];
struct sigaction g_previous[kHandledCount];

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const HandledSignal& handled : kHandled) {
        sigaddset(&set, handled.signal);
    }
    return set;
}

void installHandlers() {
    for (std::size_t i = 0; i < kHandledCount; ++i) {
        sigaction(kHandled[i].signal, nullptr, &g_previous[i]);
        // A signal ignored by whoever started us (nohup, for one) stays ignored.
        if (g_previous[i].sa_handler != SIG_IGN) {
            setHandler(kHandled[i].signal, kHandled[i].handler);
        }
    }
}

void restoreHandlers() {
    for (std::size_t i = 0; i < kHandledCount; ++i) {
        sigaction(kHandled[i].signal, &g_previous[i], nullptr);
    }
}

bool setSettings(int terminal, const termios& settings) {
    while (tcsetattr(terminal, TCSANOW, &settings) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// tcsetattr succeeds when any of the changes took, so look at what the terminal now has.
bool inWaitingMode(int terminal) {
    termios now{};
    return tcgetattr(terminal, &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0 &&
           now.c_cc[VMIN] == 1 && now.c_cc[VTIME] == 0;
}

// No echo and one byte at a time; everything else, Ctrl+C and Ctrl+Z among it, works as before.
// Keys typed ahead are kept: one of them ends the wait at once.
bool enterWaitingMode(int terminal) {
    termios found{};
    if (tcgetattr(terminal, &found) != 0) {
        return false;
    }
    termios waiting = found;
    waiting.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;

    const sigset_t handled = handledSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &handled, &before);
    g_terminal = terminal;
    g_found = found;
    g_waiting = waiting;
    installHandlers();
    g_changed = 1;
    const bool entered = setSettings(terminal, waiting) && inWaitingMode(terminal);
    if (!entered) {
        setSettings(terminal, found);
        g_changed = 0;
        restoreHandlers();
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return entered;
}

void leaveWaitingMode() {
    const sigset_t handled = handledSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &handled, &before);
    setSettings(g_terminal, g_found);
    g_changed = 0;
    restoreHandlers();
    sigprocmask(SIG_SETMASK, &before, nullptr);  // a signal that came meanwhile acts now
}

// Blocks in the kernel until one byte comes. False at end of input or on a hang-up.
bool readByte(int terminal, unsigned char& byte) {
    for (;;) {
        const ssize_t count = read(terminal, &byte, 1);
        if (count == 1) {
            return true;
        }
        if (count == 0 || errno != EINTR) {
            return false;
        }
    }
}

using Clock = std::chrono::steady_clock;

// How long to wait for a byte that may still belong to the key: telling a lone Esc from the
// start of an arrow key's sequence, as terminal editors do.
constexpr std::chrono::milliseconds kMayFollow{100};
// How long to wait for a byte that a key already begun must still send.
constexpr std::chrono::milliseconds kMustFollow{1000};

bool readByteWithin(int terminal, unsigned char& byte, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - Clock::now());
        timeval timeout{};
        if (left.count() > 0) {
            timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1000000);
            timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1000000);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(terminal, &readable);
        const int ready = select(terminal + 1, &readable, nullptr, nullptr, &timeout);
        if (ready > 0) {
            return readByte(terminal, byte);
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

constexpr unsigned char kEscape = 0x1B;

bool isFinalByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

bool isUtf8Continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Continuation bytes after a UTF-8 lead byte; 0 for a byte that leads no UTF-8 character.
int utf8Continuations(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return 0;
}

// The rest of "ESC [" or "ESC O": parameters and intermediates up to the final byte.
void consumeEscapeSequence(int terminal, unsigned char introducer) {
    constexpr int kLongestSequence = 32;
    unsigned char byte = 0;
    for (int length = 0; length < kLongestSequence; ++length) {
        if (!readByteWithin(terminal, byte, kMustFollow)) {
            return;
        }
        if (introducer == '[' && length == 0 && byte == '[') {
            readByteWithin(terminal, byte, kMustFollow);  // the Linux console's F1 to F5: "ESC [ [ A"
            return;
        }
        if (isFinalByte(byte) || byte < 0x20 || byte > 0x7E) {
            return;
        }
    }
}

// A Hangul syllable or other wide character: two bytes in CP949, up to four in UTF-8. Some
// CP949 characters begin like a UTF-8 one, so the bytes UTF-8 would add get only a short wait.
void consumeMultibyteCharacter(int terminal, unsigned char lead) {
    unsigned char byte = 0;
    if (!readByteWithin(terminal, byte, kMustFollow)) {
        return;
    }
    if (!isUtf8Continuation(byte)) {
        return;
    }
    for (int more = utf8Continuations(lead) - 1; more > 0; --more) {
        if (!readByteWithin(terminal, byte, kMayFollow) || !isUtf8Continuation(byte)) {
            return;
        }
    }
}

// Reads what is left of the key that began with `first`, so that none of it stays behind
// for the shell.
void consumeRestOfKey(int terminal, unsigned char first, bool afterEscape) {
    if (first == kEscape) {
        unsigned char next = 0;
        if (!readByteWithin(terminal, next, kMayFollow)) {
            return;  // a lone Esc
        }
        if (next == '[' || next == 'O') {
            consumeEscapeSequence(terminal, next);
        } else if (!afterEscape) {
            consumeRestOfKey(terminal, next, true);  // Alt with a key, sent as Esc and that key
        }
        return;
    }
    if (first >= 0x81 && first <= 0xFE) {
        consumeMultibyteCharacter(terminal, first);
    }
}

}  // namespace

int console::_getch() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return -1;  // no controlling terminal: nobody to wait for
    }
    int key = -1;
    if (enterWaitingMode(terminal)) {
        unsigned char first = 0;
        if (readByte(terminal, first)) {
            consumeRestOfKey(terminal, first, false);
            key = first;
        }
        leaveWaitingMode();
    }
    close(terminal);
    return key;
}
