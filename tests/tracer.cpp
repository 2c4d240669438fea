#include "tracer.h"

#include "emulator.h"
#include "poll_until.h"
#include "proc.h"
#include "process.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The process's next stop, as a wait status, or nothing if none came within the limit. It is
// looked for often: a traced process stops at every system call.
std::optional<int> nextStop(pid_t process, std::chrono::milliseconds limit) {
    std::optional<int> stop;
    pollUntil(
        limit,
        [&](std::chrono::milliseconds) {
            int status = 0;
            const pid_t changed = waitpid(process, &status, WNOHANG | __WALL);
            if (changed == process) {
                stop = status;
                return true;
            }
            return changed < 0 && errno != EINTR;  // no such process to wait for
        },
        std::chrono::microseconds(200));
    return stop;
}

constexpr int kSystemCallStop = SIGTRAP | 0x80;  // with PTRACE_O_TRACESYSGOOD

}  // namespace

Tracer::Tracer(pid_t process) : process_(process) {
    if (ptrace(PTRACE_SEIZE, process, nullptr, PTRACE_O_TRACESYSGOOD) != 0) {
        return;
    }
    held_ = true;
    ptrace(PTRACE_INTERRUPT, process, nullptr, nullptr);
    const std::optional<int> stopped = nextStop(process, std::chrono::milliseconds(15000));
    if (!stopped || !WIFSTOPPED(*stopped)) {
        release();
    }
}

Tracer::~Tracer() {
    release();
}

void Tracer::release() {
    if (held_) {
        ptrace(PTRACE_DETACH, process_, nullptr, nullptr);
        held_ = false;
    }
}

std::optional<std::vector<Tracer::Call>> Tracer::runToCall(long number,
                                                           std::chrono::milliseconds limit) {
    return runUntil([number](const Call& call) { return call.number == number; }, limit);
}

std::optional<std::vector<Tracer::Call>> Tracer::runToWait(std::chrono::milliseconds limit) {
    return runUntil(
        [this](const Call& call) {
            return isKeyWaitCall(process_, call.number, call.arguments[0]);
        },
        limit);
}

std::optional<std::vector<Tracer::Call>> Tracer::runUntil(
    const std::function<bool(const Call&)>& isTheOne, std::chrono::milliseconds limit) {
    std::vector<Call> calls;
    int deliver = 0;  // a signal the process stopped to receive, given to it as it goes on
    while (held_) {
        if (ptrace(PTRACE_SYSCALL, process_, nullptr, deliver) != 0) {
            return std::nullopt;
        }
        deliver = 0;
        const std::optional<int> stop = nextStop(process_, limit);
        if (!stop || !WIFSTOPPED(*stop)) {
            held_ = !stop.has_value();
            return std::nullopt;
        }
        if (WSTOPSIG(*stop) != kSystemCallStop) {
            const bool eventStop = (*stop >> 16) != 0;  // an interrupt or a group stop
            if (!eventStop) {
                deliver = WSTOPSIG(*stop);
            }
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, process_, sizeof info, &info) <= 0) {
            return std::nullopt;
        }
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) {
            continue;
        }
        Call call{static_cast<long>(info.entry.nr), {}};
        for (int i = 0; i < 6; ++i) {
            call.arguments[i] = info.entry.args[i];
        }
        calls.push_back(call);
        if (isTheOne(call)) {
            return calls;
        }
    }
    return std::nullopt;
}

namespace {

bool ptraceAllowed() {
    static const bool allowed = [] {
        Child paused([] {
            for (;;) {
                pause();
            }
        });
        const Tracer tracer(paused.pid());
        return tracer.held();  // let go, then the child killed and reaped, as the two go
    }();
    return allowed;
}

}  // namespace

const char* cannotTrace() {
    if (underEmulator()) {
        return kEmulatorHasNoPtrace;
    }
    return ptraceAllowed() ? nullptr : "ptrace is not allowed here";
}
