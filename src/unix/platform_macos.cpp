#include "platform.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <sys/select.h>

namespace console {

// poll does not serve terminals on macOS, so pselect it is. An fd_set has room for descriptors
// below FD_SETSIZE only; above it, fail rather than write past its end. A hang-up shows as
// input, whose read then finds the end.
Readiness waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                       const sigset_t& whileWaiting) {
    if (descriptor < 0 || descriptor >= FD_SETSIZE) {
        return Readiness::Failed;
    }
    const timespec timeout = asTimespec(limit.value_or(std::chrono::milliseconds(0)));
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(descriptor, &readable);
    const int ready = pselect(descriptor + 1, &readable, nullptr, nullptr,
                              limit ? &timeout : nullptr, &whileWaiting);
    return readinessOf(ready, errno);
}

// SIGIO and SIGINFO are ignored by default here; macOS has no real-time signals.
SignalList endingSignals() {
    SignalList list{};
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGEMT, SIGFPE,
                             SIGBUS, SIGSEGV, SIGSYS, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,
                             SIGXFSZ, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2}) {
        list.add(signal);
    }
    return list;
}

}  // namespace console
