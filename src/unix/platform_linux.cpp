#include "unix/signals.h"

#include <csignal>
#include <initializer_list>

namespace console {

void addPlatformEndingSignals(SignalList& list) {
    for (const int signal : {SIGIO, SIGPWR}) {
        list.add(signal);
    }
#ifdef SIGSTKFLT  // not on every processor
    list.add(SIGSTKFLT);
#endif
#ifdef SIGEMT  // MIPS, SPARC and Alpha only
    list.add(SIGEMT);
#endif
    // The C library keeps the real-time signals below SIGRTMIN for itself: they cannot be
    // handled, and end the process with the terminal as it is.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        list.add(signal);
    }
}

}  // namespace console
