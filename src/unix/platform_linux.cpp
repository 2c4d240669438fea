#include "platform.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <poll.h>

namespace console {

// ppoll takes a descriptor of any number, and tells a hang-up apart from input.
Readiness waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                       const sigset_t& whileWaiting) {
    const timespec timeout = asTimespec(limit.value_or(std::chrono::milliseconds(0)));
    pollfd readable{descriptor, POLLIN, 0};
    const int ready = ppoll(&readable, 1, limit ? &timeout : nullptr, &whileWaiting);
    if (ready > 0 && (readable.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return Readiness::HungUp;
    }
    return readinessOf(ready, errno);
}

SignalList endingSignals() {
    SignalList list{};
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS}) {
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
    return list;
}

}  // namespace console
