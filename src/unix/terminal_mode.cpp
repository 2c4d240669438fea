#include "unix/terminal_mode.h"

#include "unix/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace console {
namespace {

// No echo and one byte at a time, with Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O taken as keys like any
// other; Ctrl+C, Ctrl+\ and Ctrl+Z work as before (ISIG stays). TCSANOW keeps keys typed ahead:
// one of them ends the wait at once.
constexpr tcflag_t kLocalFlagsOff = ICANON | ECHO | IEXTEN;
constexpr tcflag_t kInputFlagsOff = IXON;

termios waitModeFrom(const termios& found) {
    termios waiting = found;
    waiting.c_lflag &= ~kLocalFlagsOff;
    waiting.c_iflag &= ~kInputFlagsOff;
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    return waiting;
}

// ---- State shared with the handlers. Written only while every handled signal is blocked, so
// a handler always sees it whole.

int g_terminal = -1;
termios g_found{};    // the settings the terminal had when the wait last took it
termios g_written{};  // the wait mode as the terminal took it when the wait last wrote it
// The terminal may hold the wait mode: set before the wait mode is written, cleared when the
// found settings are given back.
volatile std::sig_atomic_t g_changed = 0;
// Reads of the terminal wait for a byte (O_NONBLOCK is off). The descriptor is ours alone, so
// this is what its flags say, and only a change of them costs a call.
volatile std::sig_atomic_t g_readsBlock = 0;

}  // namespace

void useTerminal(int terminal) {
    g_terminal = terminal;
    g_changed = 0;
    g_readsBlock = 0;
}

bool holdsWaitMode(const termios& settings) {
    return (settings.c_lflag & kLocalFlagsOff) == 0 && (settings.c_iflag & kInputFlagsOff) == 0 &&
           settings.c_cc[VMIN] == 1 && settings.c_cc[VTIME] == 0;
}

Written writeWaitMode(const termios& found) {
    g_found = found;
    g_changed = 1;
    const termios waiting = waitModeFrom(found);
    int written = 0;
    int error = 0;
    {
        const StopLetIn stopLetIn(SIGTTOU);
        written = tcsetattr(g_terminal, TCSANOW, &waiting);
        error = errno;
    }
    if (written != 0 && error == EINTR) {
        return Written::Stopped;
    }
    // tcsetattr succeeds when any of the changes took, so look at what the terminal has.
    termios taken{};
    if (written == 0 && tcgetattr(g_terminal, &taken) == 0 && holdsWaitMode(taken)) {
        g_written = taken;
        return Written::Done;
    }
    // Stopped between the write and the look (a continue is pending), the terminal now holds
    // what the shell, or a user's stty, put on it meanwhile: those are the settings to give
    // back, and the next try reads them. Otherwise never wait with part of the mode.
    if (continuePending()) {
        g_changed = 0;
    } else {
        giveTerminalBack();
    }
    return Written::Refused;
}

// ---- All that follows is async-signal-safe: it calls tcgetattr, tcgetpgrp, getpgrp, tcsetattr,
// fcntl, cfgetispeed, cfgetospeed and memcmp, and nothing else.

bool holdsWrittenMode(const termios& settings) {
    return g_changed && sameSettings(settings, g_written);
}

void giveTerminalBack() {
    if (!g_changed) {
        return;
    }
    termios now{};
    if ((tcgetattr(g_terminal, &now) == 0 && holdsWrittenMode(now)) ||
        tcgetpgrp(g_terminal) == getpgrp()) {
        tcsetattr(g_terminal, TCSANOW, &g_found);
        g_changed = 0;
    }
}

// The descriptor is ours alone (the wait opens the terminal itself), so its flags are ours to
// change. They are written only when they change, although the wait sets them before each read
// and every handler cuts a read short.
void setReadsBlocking(bool blocking) {
    if ((g_readsBlock != 0) == blocking) {
        return;
    }
    const int flags = fcntl(g_terminal, F_GETFL);
    if (flags != -1 &&
        fcntl(g_terminal, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0) {
        g_readsBlock = blocking;
    }
}

// A read that is asleep returns EINTR for the signal anyway; one about to begin finds O_NONBLOCK
// and returns at once.
void cutShortTheRead() {
    setReadsBlocking(false);
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace console
