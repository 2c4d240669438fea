#include "job_control_shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// What the shell tells the test: a process started (status kStarted), stopped or ended.
struct Told {
    pid_t process;
    int status;
};
constexpr int kStarted = -1;

void tell(int to, const Told& told) {
    require(write(to, &told, sizeof told) == sizeof told, "tell the test");
}

void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    require(sigaction(signal, &action, nullptr) == 0, "sigaction");
}

// What an interactive shell catches or ignores for itself, and gives its jobs at their defaults:
// so also when the tests themselves were started with Ctrl+C and Ctrl+\ ignored (from a script,
// with "&").
constexpr int kShellIgnores[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGINT, SIGQUIT};

// In a new process: joins the job's process group (founding it if `job` is 0), takes the
// terminal's foreground if asked, and runs the command with the signals a shell's job gets.
[[noreturn]] void runAsJob(int terminal, pid_t job, bool inForeground, const Arguments& argv,
                           const Start& start) {
    require(setpgid(0, job) == 0, "setpgid");
    if (inForeground) {
        require(tcsetpgrp(terminal, getpgrp()) == 0, "tcsetpgrp");
    }
    for (const int signal : kShellIgnores) {
        setDisposition(signal, SIG_DFL);
    }
    runOnTerminal(terminal, argv, currentEnvironment(), start);
}

// The shell's loop: tells each change of the job, takes the terminal back when the job stops
// or ends, and obeys the test's commands, until the job has ended. Before it obeys one, it takes
// in every change that has come, as a shell waiting for its job would have. As bash and dash
// do, it counts the job stopped once none of its processes is left running: one process of a
// pipeline stopped alone leaves the others the terminal.
[[noreturn]] void superviseJob(int terminal, int toTest, int commands, pid_t job,
                               std::size_t alive) {
    std::set<pid_t> stopped;
    // Every change that has come, before the terminal is decided on: a continue and a death
    // that came together are told in the order of the processes, not of their coming.
    const auto takeChanges = [&] {
        std::vector<Told> changes;
        int status = 0;
        pid_t changed = 0;
        while ((changed = waitpid(-job, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0) {
            if (WIFCONTINUED(status)) {
                stopped.erase(changed);  // not told: the test sent it, or fg did
            } else if (WIFSTOPPED(status)) {
                stopped.insert(changed);
                changes.push_back({changed, status});
            } else {
                stopped.erase(changed);
                --alive;
                changes.push_back({changed, status});
            }
        }
        if (!changes.empty() && stopped.size() == alive) {
            tcsetpgrp(terminal, getpgrp());
        }
        for (const Told& told : changes) {
            tell(toTest, told);
        }
        if (alive == 0) {
            _exit(0);
        }
    };
    for (;;) {
        takeChanges();
        pollfd command{commands, POLLIN, 0};
        if (poll(&command, 1, 5) == 1) {
            char word = 0;
            if (read(commands, &word, 1) != 1) {
                kill(-job, SIGKILL);
                _exit(1);
            }
            takeChanges();
            if (word == 'f') {  // fg
                tcsetpgrp(terminal, job);
                kill(-job, SIGCONT);
            } else {  // 't': the terminal back, the job left running
                tcsetpgrp(terminal, getpgrp());
            }
        }
    }
}

// A job whose process group is left without a parent in the session: its first process waits
// until the one that forked it has gone, then runs the command and tells how it ended.
[[noreturn]] void runOrphaned(int terminal, int toTest, const Arguments& argv,
                              const Start& start) {
    const pid_t middle = fork();
    require(middle >= 0, "fork");
    if (middle == 0) {
        if (fork() == 0) {
            require(setpgid(0, 0) == 0, "setpgid");
            while (getppid() == middle) {  // until the middle one is gone
                usleep(1000);
            }
            const pid_t run = fork();
            require(run >= 0, "fork");
            if (run == 0) {
                for (const int signal : kShellIgnores) {
                    setDisposition(signal, SIG_DFL);
                }
                runOnTerminal(terminal, argv, currentEnvironment(), start);
            }
            tell(toTest, {run, kStarted});
            int status = 0;
            waitpid(run, &status, 0);
            tell(toTest, {run, status});
        }
        _exit(0);
    }
    waitpid(middle, nullptr, 0);
    for (;;) {
        pause();  // keeps the session and its terminal until the test ends
    }
}

}  // namespace

JobControlShell::JobControlShell(const PseudoTerminal& terminal,
                                 const std::vector<Arguments>& commands, Placement placement,
                                 const Start& start, Leader leader) {
    shell_ = std::make_unique<Child>([&] {
        close(commands_.write);  // so that the test's going ends the shell's commands
        const int controlling = terminal.becomeControllingTerminal();
        for (const int signal : kShellIgnores) {
            setDisposition(signal, SIG_IGN);
        }
        if (leader == Leader::ProcessAboveTheShell) {
            const pid_t shell = fork();
            require(shell >= 0, "fork");
            if (shell != 0) {
                for (;;) {
                    pause();  // until endTheSession()
                }
            }
        }
        if (placement == Placement::OrphanedBackground) {
            runOrphaned(controlling, told_.write, commands.front(), start);
        }
        pid_t job = 0;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const pid_t process = fork();
            require(process >= 0, "fork");
            if (process == 0) {
                runAsJob(controlling, job, placement == Placement::Foreground, commands[i],
                         i == 0 ? start : Start{});
            }
            if (job == 0) {
                job = process;
            }
            setpgid(process, job);  // as the process does: whichever runs first
            tell(told_.write, {process, kStarted});
        }
        superviseJob(controlling, told_.write, commands_.read, job, commands.size());
    });
    told_.closeWrite();
    commands_.closeRead();
    const std::size_t expected = placement == Placement::OrphanedBackground ? 1 : commands.size();
    while (processes_.size() < expected && readTold(kHangLimit)) {
    }
}

JobControlShell::~JobControlShell() {
    for (const pid_t process : processes_) {
        if (ended_.count(process) == 0) {
            kill(process, SIGKILL);
        }
    }
}

std::optional<JobControlShell::Change> JobControlShell::nextChange(
    std::chrono::milliseconds limit) {
    // Every process was told started before the constructor returned: what comes is a change.
    if (changes_.empty() && !readTold(limit)) {
        return std::nullopt;
    }
    const Change change = changes_.front();
    changes_.pop_front();
    return change;
}

bool JobControlShell::running(pid_t process) {
    while (readTold(std::chrono::milliseconds(0))) {
    }
    return ended_.count(process) == 0;
}

void JobControlShell::foreground() {
    command('f');
}

void JobControlShell::takeTerminal() {
    command('t');
}

pid_t JobControlShell::job() const {
    if (processes_.empty()) {
        throw std::runtime_error("the shell started no job");
    }
    return processes_.front();
}

void JobControlShell::killJob(int signal) const {
    kill(-job(), signal);
    kill(-job(), SIGCONT);
}

bool JobControlShell::endTheSession() {
    kill(shell_->pid(), SIGKILL);
    return shell_->wait(kHangLimit).has_value();
}

void JobControlShell::command(char word) {
    // A shell that has ended (its job with it) would make the write kill the test by SIGPIPE.
    if (!shell_->running() || write(commands_.write, &word, 1) != 1) {
        throw std::runtime_error("cannot command the shell");
    }
}

// Takes one message of the shell's, if one comes within the limit.
bool JobControlShell::readTold(std::chrono::milliseconds limit) {
    pollfd ready{told_.read, POLLIN, 0};
    Told told{};
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1 ||
        read(told_.read, &told, sizeof told) != static_cast<ssize_t>(sizeof told)) {
        return false;
    }
    if (told.status == kStarted) {
        processes_.push_back(told.process);
    } else {
        if (!WIFSTOPPED(told.status)) {
            ended_.insert(told.process);
        }
        changes_.push_back({told.process, told.status});
    }
    return true;
}
