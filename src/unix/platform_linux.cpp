#include "platform.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <poll.h>
#include <time.h>

namespace console {

// ppoll takes a descriptor of any number.
Readiness waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                       const sigset_t& whileWaiting) {
    timespec timeout{};
    if (limit) {
        const long long milliseconds = limit->count() > 0 ? limit->count() : 0;
        timeout.tv_sec = static_cast<time_t>(milliseconds / 1000);
        timeout.tv_nsec = static_cast<long>(milliseconds % 1000 * 1000000);
    }
    pollfd readable{descriptor, POLLIN, 0};
    const int ready = ppoll(&readable, 1, limit ? &timeout : nullptr, &whileWaiting);
    if (ready > 0) {
        return Readiness::Readable;
    }
    if (ready == 0) {
        return Readiness::TimedOut;
    }
    return errno == EINTR ? Readiness::Interrupted : Readiness::Failed;
}

SignalList endingSignals() {
    SignalList list{};
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS}) {
        list.signals[list.count++] = signal;
    }
#ifdef SIGSTKFLT  // not on every processor
    list.signals[list.count++] = SIGSTKFLT;
#endif
    // The C library keeps the real-time signals below SIGRTMIN for itself.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        list.signals[list.count++] = signal;
    }
    return list;
}

}  // namespace console
