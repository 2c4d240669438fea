/*
 * Starts programs as child processes and collects their output and wait status. In
 * runWithoutConsole, Child forks and the child puts its descriptors in place, then execute
 * replaces it with the program; the parent meanwhile drains the pipes through readEach and only
 * then waits for the status. The set-up helpers report failure through require, which ends the
 * calling process, so they belong in the child, not in the test itself.
 */
#include "process.h"

#include "poll_until.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    return environment;
}

// Call it directly on the system call's result, while errno is still that call's. It leaves by
// _exit, because exit would run the handlers and flush the buffers the child copied from the test.
void require(bool ok, const char* step) {
    if (ok) {
        return;
    }
    const std::string message =
        std::string("test child: ") + step + " failed: " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
        // Nowhere left to say it; the exit status still tells.
    }
    _exit(kSetUpFailed);
}

void duplicateAs(int from, int to) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the program
    // would start without the descriptor; the flag is cleared instead. A copy made by dup2 never
    // carries the flag.
    if (from == to) {
        require(fcntl(to, F_SETFD, 0) == 0, "fcntl F_SETFD");
    } else {
        require(dup2(from, to) == to, "dup2");
    }
}

void openAs(int descriptor, const char* path, int flags) {
    const int opened = open(path, flags | O_CLOEXEC);
    require(opened >= 0, path);
    duplicateAs(opened, descriptor);
    // open takes the lowest free number, which is already the wanted one if that was closed
    // before; closing it then would undo the work.
    if (opened != descriptor) {
        close(opened);
    }
}

namespace {

// The pointers lead into the strings themselves, which must outlive the result unchanged. The null
// at the end is how execve finds the end of the list.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings) {
        result.push_back(const_cast<char*>(s.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

// The first argument must be there and be the program's path, as execve does not search PATH.
// Control comes past execve only if it failed.
void execute(const Arguments& argv, const Environment& environment) {
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    execve(args[0], args.data(), env.data());
    require(false, "execve");
    _exit(kSetUpFailed);
}

Child::Child(const std::function<void()>& body) : pid_(fork()) {
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The body is expected to end in execute; if it returns, the child leaves here and does not go
    // on running the test's code a second time.
    if (pid_ == 0) {
        body();
        _exit(kSetUpFailed);
    }
}

Child::~Child() {
    // A child already collected gets no signal, since its number may by now belong to another
    // process.
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// A child can be collected only once, so its status is kept for later calls. With WNOHANG, waitpid
// returns 0 while the child still runs.
bool Child::running() {
    if (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
    }
    return !status_;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    // The child is checked at least once, even with a limit of zero. An empty result leaves it
    // running, and it can be waited for again.
    pollUntil(limit, [this](std::chrono::milliseconds) { return !running(); });
    return status_;
}

std::string describeStatus(int status) {
    if (status == -1) {
        return "still running";
    }
    if (WIFEXITED(status)) {
        const std::string exited = "exited with " + std::to_string(WEXITSTATUS(status));
        return WEXITSTATUS(status) == kSetUpFailed ? exited + " (the test's child set-up failed)"
                                                    : exited;
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    if (WIFSTOPPED(status)) {
        return "stopped by signal " + std::to_string(WSTOPSIG(status)) + " (" +
               strsignal(WSTOPSIG(status)) + ")";
    }
    return "wait status " + std::to_string(status);
}

bool exitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killedBy(int status, int signal) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

namespace {

// Reads each file until its end of input, all at once so that neither writer can block on a
// full pipe, or until the limit.
void readEach(const std::vector<std::pair<int, std::string*>>& files,
              std::chrono::milliseconds limit) {
    std::vector<pollfd> open;
    for (const auto& file : files) {
        open.push_back({file.first, POLLIN, 0});
    }
    // Each pass takes at most 4096 bytes from each file that is ready. At the limit, what has been
    // read so far stays in the strings.
    pollUntil(limit, [&](std::chrono::milliseconds left) {
        if (open.empty()) {
            return true;
        }
        const int count = poll(open.data(), open.size(), static_cast<int>(left.count()));
        if (count < 0) {
            return errno != EINTR;  // a poll that fails will fail again
        }
        for (auto it = open.begin(); it != open.end();) {
            // Any event leads to a read, a hang-up without data included: that read returns 0 and
            // so takes the file off the list.
            if (it->revents == 0) {
                ++it;
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(it->fd, buffer, sizeof buffer);
            if (got > 0) {
                for (const auto& file : files) {
                    if (file.first == it->fd) {
                        file.second->append(buffer, static_cast<std::size_t>(got));
                    }
                }
                ++it;
            } else if (got < 0 && errno == EINTR) {
                ++it;
            } else {
                // End of input, or an error, which counts as the end. The descriptor stays open
                // for its owner to close.
                it = open.erase(it);
            }
        }
        return open.empty();
    });
}

}  // namespace

std::string readAll(int fd, std::chrono::milliseconds limit) {
    std::string data;
    readEach({{fd, &data}}, limit);
    return data;
}

Pipe::Pipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // pipe2 is not everywhere: each end is moved to a number above the standard streams,
    // closed on exec, which POSIX's F_DUPFD_CLOEXEC does in one step.
    for (int& end : ends) {
        // An end numbered 0 to 2, possible when the test itself runs with a standard stream
        // closed, would be overwritten as the child sets up its own streams.
        const int moved = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(end);
        end = moved;
    }
    read = ends[0];
    write = ends[1];
    if (read < 0 || write < 0) {
        throw std::runtime_error("pipe failed");
    }
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeRead() {
    // -1 marks an end as closed, so a second close, as from the destructor, cannot hit a
    // descriptor that has since taken the number.
    if (read >= 0) {
        close(read);
        read = -1;
    }
}

void Pipe::closeWrite() {
    if (write >= 0) {
        close(write);
        write = -1;
    }
}

Outcome runWithoutConsole(const Arguments& argv, const Environment& environment, Stdout stdoutTo) {
    Pipe out;
    Pipe err;
    // Closed before the fork, so that the child holds no reading end either and its writes find no
    // reader.
    if (stdoutTo == Stdout::ReaderGone) {
        out.closeRead();
    }
    Child child([&] {
        // Standard error goes first, so that a failure of any later step is captured in err.
        duplicateAs(err.write, STDERR_FILENO);
        // A new session has no controlling terminal, so the program cannot open /dev/tty.
        require(setsid() >= 0, "setsid");
        openAs(STDIN_FILENO, "/dev/null", O_RDONLY);
        switch (stdoutTo) {
        case Stdout::Captured:
        case Stdout::ReaderGone:
            duplicateAs(out.write, STDOUT_FILENO);
            break;
        case Stdout::FullDisk:
            openAs(STDOUT_FILENO, "/dev/full", O_WRONLY);
            break;
        case Stdout::Closed:
            require(close(STDOUT_FILENO) == 0 || errno == EBADF, "close standard output");
            break;
        }
        execute(argv, environment);
    });
    // While the parent held a writing end, the pipes would never reach end of input and readEach
    // would run to its limit.
    out.closeWrite();
    err.closeWrite();
    Outcome outcome;
    // poll ignores a negative descriptor, so a closed reading end would stay on the list until the
    // limit.
    if (out.read >= 0) {
        readEach({{out.read, &outcome.out}, {err.read, &outcome.err}}, kHangLimit);
    } else {
        readEach({{err.read, &outcome.err}}, kHangLimit);
    }
    // Waiting comes after reading: a child blocked on a full pipe would never exit. If it outlives
    // this limit too, the status is -1 and Child's destructor kills it.
    outcome.status = child.wait(kHangLimit).value_or(-1);
    return outcome;
}
