#include "unix/platform.h"

#include <cerrno>

#include <sys/select.h>

namespace console {

// For macOS, where poll does not serve terminals. An fd_set has room for descriptors below
// FD_SETSIZE only; above it, fail rather than write past its end. A hang-up shows as something
// to read, whose read then finds the end.
Waited waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                    const sigset_t& whileWaiting) {
    if (descriptor >= FD_SETSIZE) {
        return Waited::Failed;
    }
    const timespec timeout = asTimespec(limit.value_or(std::chrono::milliseconds(0)));
    fd_set readable;
    FD_ZERO(&readable);
    if (descriptor >= 0) {
        FD_SET(descriptor, &readable);
    }
    const int ready = pselect(descriptor + 1, &readable, nullptr, nullptr,
                              limit ? &timeout : nullptr, &whileWaiting);
    return waitedOf(ready, errno);
}

}  // namespace console
