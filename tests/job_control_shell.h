#pragma once

#include "process.h"
#include "pseudo_terminal.h"

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// Where the shell puts the job: in the terminal's foreground, in the background as with "&", or
// in the background in a process group that is orphaned (no parent of it in the session outside
// it), whose stops the kernel discards.
enum class Placement { Foreground, Background, OrphanedBackground };

// Who leads the terminal's session: the shell, as usual, or a process above it, as a terminal
// window's own process might, which can end and leave the terminal to no session.
enum class Leader { Shell, ProcessAboveTheShell };

// A shell in miniature, running one job as bash or dash do: it leads the terminal's session,
// ignores the stop signals and SIGHUP itself (as after trap '' HUP), and runs the job's
// processes in a process group of their own, so that Ctrl+Z and the other stops really stop
// them. When the job stops (none of its processes is left running) or ends it takes the
// terminal back, and fg hands it over again. It tells the test every change of the job's
// processes but their continues.
class JobControlShell {
  public:
    // The job: each command a process of one process group, all on the terminal, as in a
    // pipeline. `start` is for the first command, which is started first.
    JobControlShell(const PseudoTerminal& terminal, const std::vector<Arguments>& commands,
                    Placement placement, const Start& start = {}, Leader leader = Leader::Shell);
    JobControlShell(const JobControlShell&) = delete;
    JobControlShell& operator=(const JobControlShell&) = delete;
    // Kills what is left of the job, and the shell.
    ~JobControlShell();

    // The job's processes, in the order of the commands; the first one's ID is the job's
    // process group. Empty if the shell could not start them.
    const std::vector<pid_t>& processes() const { return processes_; }
    // The job's first process. With none it throws, ending the case: a -1 or a 0 given to
    // kill() would signal every process, or the test's own group.
    pid_t job() const;

    struct Change {
        pid_t process;
        int status;  // a wait status: stopped, or ended
    };
    // The next change of one of the job's processes, or nothing if none came within the limit.
    std::optional<Change> nextChange(std::chrono::milliseconds limit);
    // The process has not ended, as far as the shell has told so far; does not wait.
    bool running(pid_t process);

    // As fg: the terminal to the job, then SIGCONT to its process group.
    void foreground();
    // The terminal back to the shell while the job runs on, unstopped: as an interactive shell
    // takes it back when a script that started the job with "&" (with no job control, so in
    // its own process group) ends. The job is in the background from then on.
    void takeTerminal();
    // As "kill %1": the signal to the job's process group, then SIGCONT.
    void killJob(int signal) const;
    // With a process above the shell leading the session: it dies, and the terminal is the
    // controlling terminal of no one any more; the kernel sends SIGHUP to its foreground job.
    // True once it has gone.
    bool endTheSession();

  private:
    void command(char word);
    bool readTold(std::chrono::milliseconds limit);

    Pipe told_;
    Pipe commands_;
    std::unique_ptr<Child> shell_;
    std::vector<pid_t> processes_;
    std::deque<Change> changes_;
    std::set<pid_t> ended_;
};
