#pragma once

#include "process.h"

#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A pseudo-terminal driven from its master side as a person at a terminal would: keys typed,
// the screen read. The test keeps the slave side open too, to look at its settings and its
// input queue.
class PseudoTerminal {
  public:
    PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    const std::string& slaveName() const { return slaveName_; }

    // In a child: makes this terminal the controlling terminal of a new session and returns
    // an open descriptor of it, closed on exec. The child keeps no copy of the master side.
    int becomeControllingTerminal() const;

    void type(std::string_view keys) const;
    // As a window resized; the foreground job is sent SIGWINCH.
    void resize(unsigned short rows, unsigned short columns) const;
    // Reads the screen until what was read so far satisfies `shows`, or the limit passes.
    bool waitForScreen(const std::function<bool(const std::string&)>& shows,
                       std::chrono::milliseconds limit);
    // Reads the screen until `text` has appeared in what was read so far, or the limit passes.
    bool waitForText(std::string_view text, std::chrono::milliseconds limit);
    // Whatever reaches the screen within the limit.
    std::string readFor(std::chrono::milliseconds limit);
    const std::string& screen() const { return screen_; }
    // What a program writes reaches the screen: its output is not stopped (as by Ctrl+S).
    bool outputFlows();

    termios settings() const;
    // As a shell does when it gets the terminal back from a job.
    void setSettings(const termios& settings) const;
    // Waits until the settings are those of a program waiting for a key.
    bool waitForKeyWaitMode(std::chrono::milliseconds limit) const;
    // What is left in the terminal's input queue for the next program to read.
    std::string pendingInput();
    // How many bytes wait in the input queue, without taking them.
    int queuedInput() const;
    // The terminal's foreground process group, as the master side sees it.
    pid_t foregroundGroup() const;
    // As a window closed or a modem line dropped: the master side closed, the terminal hung
    // up. Nothing can be typed or read after it.
    void hangUp();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string screen_;
};

// A program waiting for a key: every flag a key wait turns off is off, one byte ends a read.
bool waitsForKey(const termios& settings);

// The settings agree in every flag, control character and speed.
bool sameSettings(const termios& a, const termios& b);

// They agree but for the flags and characters a key wait changes.
bool sameButForKeyWait(const termios& found, const termios& waiting);

// Closed: none at all, so that the first descriptor the program opens is 0.
enum class Stdin { Terminal, DevNull, Closed };

// How a program is started on a terminal, beyond its arguments and environment.
struct Start {
    Stdin stdinFrom = Stdin::Terminal;
    std::vector<int> ignoredSignals;  // ignored when it starts, as by nohup or trap '' INT
    std::vector<int> blockedSignals;  // blocked when it starts, as a parent's mask can leave them
    const char* stdoutPath = nullptr;  // standard output to this file rather than the terminal
    // Descriptors left open for it, as by a parent that leaks them, so that whatever it opens
    // gets a number above them.
    int inheritedDescriptors = 0;
    // At most this many descriptors open (RLIMIT_NOFILE), as after "ulimit -n"; 0 keeps the limit.
    int openFilesLimit = 0;
    // At most this many signals queued (RLIMIT_SIGPENDING), as after "ulimit -i"; -1 keeps the
    // limit. At 0 a timer cannot be made (timer_create fails with EAGAIN).
    int pendingSignalsLimit = -1;
};

// In a child: replaces it with the program, its standard streams on the terminal (or
// standard input as asked) and no core file should a signal kill it.
[[noreturn]] void runOnTerminal(int terminal, const Arguments& argv,
                                const Environment& environment, const Start& start = {});

// Starts the program in a new session whose controlling terminal is this one.
std::unique_ptr<Child> startInTerminal(const PseudoTerminal& terminal, const Arguments& argv,
                                       const Environment& environment, const Start& start = {});
