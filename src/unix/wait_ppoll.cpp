#include "unix/platform.h"

#include <cerrno>

#include <poll.h>

namespace console {

// ppoll takes a descriptor of any number, and ignores a negative one. A hang-up (POLLHUP,
// POLLERR) shows as something to read, whose read then finds the end.
Waited waitReadable(int descriptor, std::optional<std::chrono::milliseconds> limit,
                    const sigset_t& whileWaiting) {
    const timespec timeout = asTimespec(limit.value_or(std::chrono::milliseconds(0)));
    pollfd readable{descriptor, POLLIN, 0};
    const int ready = ppoll(&readable, 1, limit ? &timeout : nullptr, &whileWaiting);
    if (ready > 0 && (readable.revents & POLLNVAL) != 0) {
        return Waited::Failed;
    }
    return waitedOf(ready, errno);
}

}  // namespace console
