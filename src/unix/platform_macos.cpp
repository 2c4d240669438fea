#include "unix/signals.h"

#include <csignal>

namespace console {

// SIGIO and SIGINFO are ignored by default here; macOS has no real-time signals.
void addPlatformEndingSignals(SignalList& list) {
    list.add(SIGEMT);
}

}  // namespace console
