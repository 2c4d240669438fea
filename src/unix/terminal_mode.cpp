#include "unix/terminal_mode.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace console {
namespace {

int g_terminal = -1;
// Reads of the terminal wait for a byte (O_NONBLOCK is off). The descriptor is ours alone, so
// this is what its flags say, and only a change of them costs a call. Written by a handler too,
// and on the main path only with the handlers blocked.
volatile std::sig_atomic_t g_readsBlock = 0;

}  // namespace

void useTerminal(int terminal) {
    g_terminal = terminal;
    g_readsBlock = 0;
}

int terminal() {
    return g_terminal;
}

std::optional<termios> readSettings() {
    termios settings{};
    if (tcgetattr(g_terminal, &settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

int writeSettings(const termios& settings) {
    return tcsetattr(g_terminal, TCSANOW, &settings) == 0 ? 0 : errno;
}

pid_t foregroundGroup() {
    return tcgetpgrp(g_terminal);
}

// ---- Async-signal-safe: fcntl alone.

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

}  // namespace console
