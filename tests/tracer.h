#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// A running process held by ptrace, so that a test can hold it at the entry to a system call of
// its choosing and see which calls it makes: the kernel's account, not the program's. Signals
// sent to the process meanwhile reach it as usual. Let go when the object goes.
class Tracer {
  public:
    // Seizes the process and holds it where it is. held() says whether that worked (ptrace may
    // be forbidden here).
    explicit Tracer(pid_t process);
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;
    ~Tracer();

    bool held() const { return held_; }

    struct Call {
        long number;
        unsigned long long arguments[6];
    };
    // Lets the process run until it enters the system call `number`, and holds it there, before
    // the call does anything. The calls it entered on the way, that one last; nothing if it
    // ended or the limit passed first.
    std::optional<std::vector<Call>> runToCall(long number, std::chrono::milliseconds limit);
    // The same, to the next call the program waits for a key in, whichever the build waits
    // with (isKeyWaitCall).
    std::optional<std::vector<Call>> runToWait(std::chrono::milliseconds limit);

    // Lets the process go on, traced no more.
    void release();

  private:
    std::optional<std::vector<Call>> runUntil(const std::function<bool(const Call&)>& isTheOne,
                                              std::chrono::milliseconds limit);

    pid_t process_;
    bool held_ = false;
};

// Why the program cannot be held by ptrace here, for the cases that then skip: under the
// emulator, or where this process may not trace a child of its own (found out once, by seizing
// one that pauses). nullptr where it can.
const char* cannotTrace();

// The system call with which the C library's getpgrp() asks: some systems have no getpgrp call
// of their own, and ask getpgid(0).
#ifdef SYS_getpgrp
constexpr long kGetpgrpCall = SYS_getpgrp;
#else
constexpr long kGetpgrpCall = SYS_getpgid;
#endif
