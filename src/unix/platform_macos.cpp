#include "platform.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <sys/select.h>

namespace console {

// poll does not serve terminals on macOS, so select it is. An fd_set has room for descriptors
// below FD_SETSIZE only; above it, say that nothing came rather than write past its end.
bool waitReadable(int descriptor, std::chrono::milliseconds limit) {
    if (descriptor < 0 || descriptor >= FD_SETSIZE) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        timeval timeout{};
        if (left.count() > 0) {
            timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1000000);
            timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1000000);
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(descriptor, &readable);
        const int ready = select(descriptor + 1, &readable, nullptr, nullptr, &timeout);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// SIGIO and SIGINFO are ignored by default here; macOS has no real-time signals.
SignalList endingSignals() {
    SignalList list{};
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGEMT, SIGFPE,
                             SIGBUS, SIGSEGV, SIGSYS, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2}) {
        list.signals[list.count++] = signal;
    }
    return list;
}

}  // namespace console
