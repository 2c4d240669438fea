#pragma once

// The terminal that the key wait reads: its settings, its foreground, and whether its reads
// block. Plain calls, no decisions: those are the wait's (wait_machine.h).

#include <optional>

#include <sys/types.h>
#include <termios.h>

namespace console {

// The terminal that the wait reads, opened with O_NONBLOCK. Set before any handler may run.
void useTerminal(int terminal);
int terminal();

// Its settings; none once it has hung up.
std::optional<termios> readSettings();

// Writes the settings at once (TCSANOW keeps keys typed ahead). 0, or the call's errno.
int writeSettings(const termios& settings);

// The terminal's foreground process group; -1 once it has hung up, or is no longer our
// controlling terminal.
pid_t foregroundGroup();

// ---- Async-signal-safe: the handlers call these.

// Makes reads of the terminal wait for a byte, or return at once when there is none.
void setReadsBlocking(bool blocking);

// Makes a blocking read of the terminal that is under way, or about to begin, return at once.
void cutShortTheRead();

}  // namespace console
