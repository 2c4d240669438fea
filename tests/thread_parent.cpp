// A parent that starts its child from a thread which then ends, while the parent lives on and
// waits for the child, as a threaded program that runs commands may: the child's parent is
// there all along, but the thread that made it is not.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    pid_t child = -1;
    std::thread starter([&] {
        child = fork();
        if (child == 0) {
            execv(argv[1], argv + 1);
            _exit(127);
        }
        // Long enough for the child to be waiting, and to have asked to hear of its parent.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    starter.join();
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
