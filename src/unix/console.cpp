// The key wait on a POSIX terminal, reading the controlling terminal as the Windows console's
// _getch does: no echo, no Enter, the whole key consumed, and the terminal's settings given back
// on every way out. This file only makes the calls that wait_machine.cpp asks for, and tells it
// what each found; HACKING.md sets out the machine.

#include "console.h"

#include "unix/key_decoder.h"
#include "unix/platform.h"
#include "unix/signals.h"
#include "unix/terminal_mode.h"
#include "unix/wait_machine.h"

#include <cerrno>
#include <initializer_list>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

using console::Command;
using console::Event;

// Whether the terminal failed to open, with `error`, because there is none: ENXIO, no controlling
// terminal. Anything else (no right to it) is a console that is there but cannot be used. With
// no descriptor left the kernel fails the open before it looks for the terminal, so the standard
// descriptors are asked: one on our controlling terminal shows that there is one.
bool hasNoConsole(int error) {
    if (error == EMFILE || error == ENFILE) {
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            if (tcgetsid(standard) == getsid(0)) {
                return false;
            }
        }
        return true;
    }
    return error == ENXIO;
}

// The terminal, read one byte at a time as the machine says, for the decoder.
class WaitingTerminal final : public console::ByteSource {
  public:
    explicit WaitingTerminal(const console::HandledSignalsBlocked& blocked)
        : blocked_(blocked), machine_(console::setupFound()) {}

    std::optional<unsigned char> next(std::optional<std::chrono::milliseconds> limit) override {
        Event wanted{Event::Kind::ByteWanted};
        wanted.limit = limit;
        const Command last = run(wanted);
        if (last.kind == Command::Kind::Deliver) {
            return last.byte;
        }
        return std::nullopt;
    }

    // Gives the terminal back, and says how the wait ended: the key's first byte, kNoConsole or
    // kWaitFailed.
    int finish() { return run(Event{Event::Kind::KeyDone}).result; }

  private:
    // Makes the calls the machine asks for until it answers with a byte, none, or the end.
    Command run(Event event) {
        for (;;) {
            event.noted = console::takeNoted();
            event.pending = console::pendingSignals();
            const Command command = machine_.next(event, console::WaitClock::now());
            switch (command.kind) {
            case Command::Kind::Deliver:
            case Command::Kind::NoByte:
            case Command::Kind::Finish:
                return command;
            default:
                event = perform(command);
            }
        }
    }

    Event perform(const Command& command) {
        Event found{Event::Kind::Continued};
        switch (command.kind) {
        case Command::Kind::Look:
            found.kind = Event::Kind::Looked;
            found.settings = console::readSettings();
            break;
        case Command::Kind::LookAtForeground:
            found.kind = Event::Kind::Foreground;
            found.foreground = console::foregroundGroup();
            found.ourGroup = getpgrp();
            break;
        case Command::Kind::Write: {
            found.kind = Event::Kind::Wrote;
            std::optional<console::StopLetIn> stopLetIn;
            if (command.letIn != 0) {
                stopLetIn.emplace(command.letIn);
            }
            found.error = console::writeSettings(command.settings);
            break;
        }
        case Command::Kind::Wait:
            found.kind = Event::Kind::Waited;
            found.waited = console::waitReadable(command.onTheTerminal ? console::terminal() : -1,
                                                 command.bound, blocked_.whileWaiting());
            break;
        case Command::Kind::ReadAtOnce:
        case Command::Kind::ReadInLine:
            found.kind = Event::Kind::Read;
            read(command, found);
            break;
        case Command::Kind::AskForNotices:
            console::askForNotices(console::terminal());
            break;
        case Command::Kind::LetPendingAct:
            blocked_.letPendingAct();
            break;
        case Command::Kind::Stop:
            console::stopWith(command.signal);
            blocked_.letPendingAct();  // the continue, and a kill that came while we were stopped
            break;
        case Command::Kind::StopGroup:
            console::stopGroupWith(command.signal);
            blocked_.letPendingAct();
            break;
        case Command::Kind::Die:
            console::dieOf(command.signal);
            break;
        case Command::Kind::Deliver:
        case Command::Kind::NoByte:
        case Command::Kind::Finish:
            break;
        }
        return found;
    }

    // At once, or in line: a read that blocks, with the signals let in, each of which cuts it
    // short. The kernel checks the foreground at the read itself (StopLetIn), so a job that a
    // stop has sent to the background since it looked stops there rather than read its
    // foreground's input.
    void read(const Command& command, Event& found) {
        const bool inLine = command.kind == Command::Kind::ReadInLine;
        console::setReadsBlocking(inLine);
        {
            std::optional<console::HandledSignalsBlocked::LetIn> letIn;
            if (inLine) {
                console::boundTheRead(command.bound);
                letIn.emplace(blocked_);
            }
            const console::StopLetIn stopLetIn(SIGTTIN);
            found.got = ::read(console::terminal(), &found.byte, 1);
            found.error = errno;
        }
        if (inLine) {
            console::boundTheRead(std::nullopt);
        }
    }

    const console::HandledSignalsBlocked& blocked_;
    console::WaitMachine machine_;
};

}  // namespace

// The handled signals stay blocked until their actions are back as they were: one that comes
// after the last look at what the handler noted acts as it would have without us.
int console::_getch() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return hasNoConsole(errno) ? kNoConsole : kWaitFailed;
    }
    useTerminal(terminal);
    startHandlingSignals();
    askForNotices(terminal);
    int key = 0;
    {
        const HandledSignalsBlocked blocked;
        WaitingTerminal input(blocked);
        if (const std::optional<unsigned char> first = input.next(std::nullopt)) {
            consumeRestOfKey(*first, input);
        }
        key = input.finish();
        stopHandlingSignals();
    }
    close(terminal);
    return key;
}
