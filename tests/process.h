#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;
using Environment = std::vector<std::string>;

// This process's own environment.
Environment currentEnvironment();

// The exit status of a test's child whose set-up before exec failed; it says which step on
// its standard error.
constexpr int kSetUpFailed = 125;

// In a child: ends it with kSetUpFailed, naming the step, unless `ok`.
void require(bool ok, const char* step);

// In a child: makes `to` a copy of `from` that exec passes on, even where they are one.
void duplicateAs(int from, int to);

// In a child: opens the file as the given descriptor, which exec passes on (and nothing else).
void openAs(int descriptor, const char* path, int flags);

// Replaces the calling (child) process with the program; ends it with kSetUpFailed if it could
// not.
[[noreturn]] void execute(const Arguments& argv, const Environment& environment);

// A forked process running `body`. If it is still running when the object goes, it is killed
// and reaped, so that no failed assertion leaves one behind.
class Child {
  public:
    explicit Child(const std::function<void()>& body);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running();
    // The wait status once the process has ended, or nothing if it is still running at the limit.
    std::optional<int> wait(std::chrono::milliseconds limit);

  private:
    pid_t pid_;
    std::optional<int> status_;
};

// Generous enough for a loaded machine and a sanitizer build; only there to stop a hang.
constexpr std::chrono::milliseconds kHangLimit{15000};

// A wait status in words, for failure messages.
std::string describeStatus(int status);

// The wait status is that of a normal exit with the code.
bool exitedWith(int status, int code);

// The wait status is that of a death by the signal.
bool killedBy(int status, int signal);

// How a program that needs no console ran. A status of -1: it was still running at the limit.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

enum class Stdout { Captured, FullDisk, Closed, ReaderGone };

// Runs the program as a service or CI would: in a session of its own with no controlling
// terminal, standard input from /dev/null, standard output as asked, standard error captured.
Outcome runWithoutConsole(const Arguments& argv, const Environment& environment,
                          Stdout stdoutTo = Stdout::Captured);

// Reads the file until end of input or the limit; what came, in order.
std::string readAll(int fd, std::chrono::milliseconds limit);

// Both ends of a pipe, closed on exec and when the object goes. Neither end is a standard
// stream's descriptor, even when this process was started with those closed.
struct Pipe {
    Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();
    void closeRead();
    void closeWrite();
    int read = -1;
    int write = -1;
};
