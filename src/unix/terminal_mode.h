#pragma once

// The terminal's settings while the key wait holds it: the wait mode, the settings found before
// it was written, and giving them back. This file alone writes the terminal's settings.
// HACKING.md sets out the rules.

#include <termios.h>

namespace console {

// The terminal that the wait reads, opened with O_NONBLOCK. Set before any handler may run.
void useTerminal(int terminal);

// The settings serve a key wait: no echo, no line mode, one byte at a time. Ours, or another
// waiting program's.
bool holdsWaitMode(const termios& settings);

// The settings are exactly the wait mode as we wrote it, and we have not given the terminal back
// since.
bool holdsWrittenMode(const termios& settings);

enum class Written {
    Done,     // the terminal holds the wait mode
    Stopped,  // stopped at the write in the background and continued since: nothing written
    Refused,  // the terminal did not take the whole mode; the found settings are given back
};

// Puts the terminal, found with `found`, in the wait mode, and reads it back. To be called in the
// foreground, with every handled signal blocked; the kernel checks the foreground again at the
// write itself.
Written writeWaitMode(const termios& found);

// ---- Async-signal-safe: the handlers call these.

// Makes reads of the terminal wait for a byte, or return at once when there is none.
void setReadsBlocking(bool blocking);

// Puts back the settings found, if the terminal may hold the wait mode and our process group is
// in the foreground, or the terminal still holds exactly the mode we wrote, which nobody has
// changed since: so also when our group has lost the foreground without a stop (a script that
// started us with "&" has ended).
void giveTerminalBack();

// Makes a blocking read of the terminal that is under way, or about to begin, return at once.
void cutShortTheRead();

// The settings agree in every flag, control character and speed.
bool sameSettings(const termios& a, const termios& b);

}  // namespace console
