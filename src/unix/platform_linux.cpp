#include "platform.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <poll.h>

namespace console {

// poll takes a descriptor of any number.
bool waitReadable(int descriptor, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{descriptor, POLLIN, 0};
        const int ready = poll(&readable, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0) {
            return (readable.revents & POLLIN) != 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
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
