#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

Environment currentEnvironment() {
    Environment environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    return environment;
}

namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const std::string& s : strings) {
        result.push_back(const_cast<char*>(s.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

void execute(const Arguments& argv, const Environment& environment) {
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    execve(args[0], args.data(), env.data());
}

Child::Child(const std::function<void()>& body) : pid_(fork()) {
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        body();
        _exit(127);
    }
}

Child::~Child() {
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::string readAll(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string data;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return data;
        }
        pollfd ready{fd, POLLIN, 0};
        const int count = poll(&ready, 1, static_cast<int>(left.count()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return data;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

Pipe::Pipe() {
    int ends[2];
    if (pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    read = ends[0];
    write = ends[1];
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeRead() {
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
    if (stdoutTo == Stdout::ReaderGone) {
        out.closeRead();
    }
    Child child([&] {
        setsid();
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
        switch (stdoutTo) {
        case Stdout::Captured:
        case Stdout::ReaderGone:
            dup2(out.write, STDOUT_FILENO);
            break;
        case Stdout::FullDisk:
            dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
            break;
        case Stdout::Closed:
            close(STDOUT_FILENO);
            break;
        }
        dup2(err.write, STDERR_FILENO);
        execute(argv, environment);
    });
    out.closeWrite();
    err.closeWrite();
    Outcome outcome;
    if (out.read >= 0) {
        outcome.out = readAll(out.read, kHangLimit);
    }
    outcome.err = readAll(err.read, kHangLimit);
    outcome.status = child.wait(kHangLimit).value_or(-1);
    return outcome;
}

bool exitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}
