#include "unix/platform.h"
#include "unix/signals.h"

#include <csignal>

namespace console {

// macOS can signal only SIGIO for input, and SIGIO is the user's own here: the wait learns of
// another reader only when it finds input gone, and nothing tells it of its parent's end, nor
// bounds a read in line.
void askForNotices(int) {}

bool isInputNotice(const siginfo_t&, int) {
    return false;
}

bool isReadBound(const siginfo_t&) {
    return false;
}

void boundTheRead(std::optional<std::chrono::milliseconds>) {}

// SIGIO and SIGINFO are ignored by default here; macOS has no real-time signals.
void addPlatformEndingSignals(SignalList& list) {
    list.add(SIGEMT);
}

}  // namespace console
