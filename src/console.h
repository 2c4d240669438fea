#pragma once

namespace console {

// Waits for one key press on the console and consumes it: nothing is echoed and no Enter is
// needed. Returns the key's first byte, or -1 at once when there is no console to read.
int _getch();

}  // namespace console
