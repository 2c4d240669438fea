#include "unix/platform.h"

#include <csignal>

namespace console {

// macOS can signal only SIGIO for input, and SIGIO is the user's own here: the wait learns of
// another reader only when it finds input gone, and nothing tells it of its parent's end, nor
// bounds a read in line. Built on Linux too, so that this side is tested there.
void askForNotices(int) {}

bool sendsNotices() {
    return false;
}

int wakeSignal() {
    return 0;
}

bool isInputNotice(const siginfo_t&, int) {
    return false;
}

Wake wakeOf(int, const siginfo_t&) {
    return Wake::Nothing;
}

void boundTheRead(std::optional<std::chrono::milliseconds>) {}

// SIGIO and SIGINFO are ignored by default on macOS, and it has no real-time signals.
void addPlatformEndingSignals(SignalList& list) {
#ifdef SIGEMT  // not on every processor Linux runs on
    list.add(SIGEMT);
#endif
    static_cast<void>(list);
}

}  // namespace console
