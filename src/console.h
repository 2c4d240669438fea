#pragma once

namespace console {

// What _getch returns instead of a key.
inline constexpr int kNoConsole = -1;   // no console at all: nothing to wait for
inline constexpr int kWaitFailed = -2;  // a console, but the key could not be waited for on it

// Waits for one key press on the console and consumes it: nothing is echoed and no Enter is
// needed. Returns the key's first byte, or at once kNoConsole or kWaitFailed.
int _getch();

}  // namespace console
