#pragma once

// The built program at a terminal: a pseudo-terminal is its controlling terminal, and the test
// types on it and reads its screen as a person would. The program runs as a job of a small
// job-control shell, as it would under bash, so that stops really stop it. What the terminal
// tests share: the fixture, keys, signals, and the ways of stopping the program.

#include "job_control_shell.h"
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Skips a case that needs the system to tell the program of input on its terminal or of its
// parent's end, or to bound a read in line: Linux's platform file has all three; macOS's, built
// on Linux too, has none, and beside a reader asleep in its read each byte is taken before the
// program's wait sees it.
#define SKIP_WITHOUT_NOTICES()                                                                 \
    do {                                                                                       \
        if (!PAYREPORT_HAS_NOTICES) {                                                          \
            GTEST_SKIP() << "the platform file has no notices, nor a bound on a read in line";  \
        }                                                                                      \
    } while (false)

// Repeats a disturbance (signals sent to the program, say) on a thread of its own until it goes
// out of scope, an ASSERT's return included, so that a failed case is reported rather than
// ended by std::terminate.
class Repeated {
  public:
    template <typename Once>
    explicit Repeated(Once once) : thread_([this, once] {
          while (!done_) {
              once();
          }
      }) {}
    Repeated(const Repeated&) = delete;
    Repeated& operator=(const Repeated&) = delete;
    ~Repeated() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Long enough for bytes already sent to arrive; what has not come by then is not coming.
constexpr std::chrono::milliseconds kSettle{50};

// The report as the terminal shows it: it turns each "\n" the program writes into "\r\n".
std::string reportOnScreen();

// Waits by spinning: a few microseconds are below what a sleep can be trusted to keep.
void spinFor(std::chrono::microseconds gap);

// How a signal reaches the program: a key the terminal turns into it, or kill.
struct SignalSent {
    std::string name;
    int signal;
    std::optional<std::string> typed = {};  // the key that sends it; without one, kill sends it
    friend void PrintTo(const SignalSent& sent, std::ostream* out) { *out << sent.name; }
};

void send(const PseudoTerminal& terminal, pid_t pid, const SignalSent& sent);

// How the job came to be stopped: by Ctrl+Z, which its handler sees; by SIGSTOP, which no
// handler sees; or by its own start with "&", stopping before it takes the terminal.
enum class StoppedBy { CtrlZ, Sigstop, ItsOwnStartInTheBackground };

class KeyWait : public ::testing::Test {
  protected:
    // The program as a job of the shell, in the foreground unless asked otherwise.
    void start(const Start& how = {}, Placement placement = Placement::Foreground);
    void startJob(const std::vector<Arguments>& commands, const Start& how = {},
                  Placement placement = Placement::Foreground);

    // Starts it from a parent that leaks 1100 descriptors, so that the terminal opens above
    // 1024; skips, saying why, where the hard limit on open files does not allow as many.
    void startWithTheTerminalAbove1024();
    // Starts it from a parent that leaks every descriptor below `descriptor`, the number that
    // the terminal then opens at.
    void startWithTheTerminalAt(int descriptor);

    // The settings the terminal has before the program starts, and should have again after.
    void useSettings(const termios& settings);

    pid_t pid() const { return shell_->job(); }
    bool running() { return shell_->running(pid()); }

    // The whole report is on the screen, and the program waits for a key with only the
    // flags it needs changed.
    void expectWaiting();
    // Still waiting a while later, the mode unchanged.
    void expectStillWaiting();

    // The job's next change, as its wait status.
    int nextChange();
    int endStatus();
    void expectStoppedBy(int signal);
    void expectEndedBy(int signal);

    // Stops the waiting program by Ctrl+Z or SIGSTOP, as the job's stop shows.
    void stopWaiting(StoppedBy how);
    // Starts the program and has it stopped: waiting, then stopped by Ctrl+Z or SIGSTOP; or
    // started with "&", when it stops by itself.
    void startStopped(StoppedBy how);

    void pressKeyAndExpectTheEnd();
    // The key typed has ended the wait: the program exits with 0, the terminal given back.
    void expectEndedByTheKey();

    // Back in the foreground, the program takes the wait mode again.
    void foregroundAndExpectWaiting();

    // The terminal is as it was before the run, with nothing more on its screen, nothing
    // left in its input, and its output flowing.
    void expectGivenBack();

    PseudoTerminal terminal_;
    termios found_ = terminal_.settings();
    std::unique_ptr<JobControlShell> shell_;  // after the terminal, so that it goes first
};

// A key as its bytes, perhaps in two parts with a moment between.
struct Key {
    const char* name;
    std::string bytes;
    std::optional<std::string> later = {};  // the rest of the key, sent a moment later
    std::chrono::milliseconds moment{20};   // how long after the first part the rest comes
    friend void PrintTo(const Key& key, std::ostream* out) { *out << key.name; }
};

class AnyKey : public KeyWait, public ::testing::WithParamInterface<Key> {
  protected:
    // Types the key, and expects it to end the wait.
    void pressTheKey();
};
