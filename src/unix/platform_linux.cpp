#include "unix/platform.h"
#include "unix/signals.h"

#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace console {

// For input: the signal first, so that no SIGIO (which ends a process) is ever sent; then the
// owner, which turning O_ASYNC on sets to the terminal's foreground group, is made us alone. The
// descriptor is ours alone: closing it ends the notices. A parent that has ended before we
// asked is told of at once.
void askForNotices(int terminal) {
    const int flags = fcntl(terminal, F_GETFL);
    if (flags != -1 && fcntl(terminal, F_SETSIG, kNotice) == 0 &&
        fcntl(terminal, F_SETFL, flags | O_ASYNC) == 0) {
        fcntl(terminal, F_SETOWN, getpid());
    }
    if (prctl(PR_SET_PDEATHSIG, kNotice) == 0 && parentEndedSince()) {
        raise(kNotice);
    }
}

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
