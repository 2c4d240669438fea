#include "unix/wait_machine.h"

#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace console {
namespace {

using std::chrono::milliseconds;
using Kind = Command::Kind;

// No echo and one byte at a time, with Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O taken as keys like any
// other, and a carriage return kept (IGNCR would drop Enter); Ctrl+C, Ctrl+\ and Ctrl+Z work as
// before (ISIG stays). Every other flag stays as found.
constexpr tcflag_t kLocalFlagsOff = ICANON | ECHO | IEXTEN;
constexpr tcflag_t kInputFlagsOff = IXON | IGNCR;

bool hasLineMode(const termios& settings) {
    return (settings.c_lflag & ICANON) != 0;
}

bool isStop(int signal) {
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

}  // namespace

// The first ending signal, and the last stop if no continue came after it.
WaitMachine::Notes WaitMachine::readNotes(const Noted& noted) {
    Notes notes;
    unsigned endingOrder = 0;
    unsigned stopOrder = 0;
    unsigned continueOrder = 0;
    for (int signal = 1; signal < kSignalRoom; ++signal) {
        const unsigned first = noted.firstCame[signal];
        const unsigned last = noted.lastCame[signal];
        if (first == 0) {
            continue;
        }
        if (signal == SIGCONT) {
            continueOrder = last;
        } else if (isStop(signal)) {
            if (last > stopOrder) {
                stopOrder = last;
                notes.stop = signal;
            }
        } else if (endingOrder == 0 || first < endingOrder) {
            endingOrder = first;
            notes.ending = signal;
        }
    }
    // The kernel discards a pending stop for a continue: a stop before it is over.
    if (stopOrder < continueOrder) {
        notes.stop = 0;
    }
    notes.continued = continueOrder != 0;
    notes.any = endingOrder != 0 || stopOrder != 0 || continueOrder != 0 || noted.input ||
                noted.readBound || noted.parentChanged;
    return notes;
}

namespace {

Command command(Kind kind) {
    Command next{};
    next.kind = kind;
    return next;
}

Command write(const termios& settings, int letIn) {
    Command next = command(Kind::Write);
    next.settings = settings;
    next.letIn = letIn;
    return next;
}

Command withSignal(Kind kind, int signal) {
    Command next = command(kind);
    next.signal = signal;
    return next;
}

Command bounded(Kind kind, std::optional<milliseconds> bound) {
    Command next = command(kind);
    next.bound = bound;
    return next;
}

}  // namespace

termios waitModeFrom(const termios& found) {
    termios waiting = found;
    waiting.c_lflag &= ~kLocalFlagsOff;
    waiting.c_iflag &= ~kInputFlagsOff;
    waiting.c_cc[VMIN] = 1;
    waiting.c_cc[VTIME] = 0;
    return waiting;
}

bool holdsWaitMode(const termios& settings) {
    return (settings.c_lflag & kLocalFlagsOff) == 0 && (settings.c_iflag & kInputFlagsOff) == 0 &&
           settings.c_cc[VMIN] == 1 && settings.c_cc[VTIME] == 0;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// What the handlers noted comes first, whatever the call was: an ending signal gives the
// terminal back and ends us by it, winning over a stop; a stop gives it back and stops, the
// wait taking it again once continued; the parent's end gives it back at once, before its
// shell looks. Then the call's own result.
Command WaitMachine::next(const Event& event, WaitClock::time_point now) {
    pending_ = event.pending;
    if (event.kind == Event::Kind::ByteWanted) {
        limit_ = event.limit;
        end_ = now + event.limit.value_or(milliseconds(0));
        finalLookMade_ = false;
    }
    if (event.kind == Event::Kind::Read && state_ == State::Read && event.got == 1) {
        byteInHand_ = event.byte;
        noticed_ = false;
        noticeOwed_ = reading_ == Reading::AfterTheWait && noticePendingAtReady_;
    }

    const Notes notes = readNotes(event.noted);
    bool input = event.noted.input;
    if (noticeToForget_ && (input || !event.pending.notice)) {
        noticeToForget_ = false;
        input = false;
    }
    if (notes.continued) {
        // Input noticed along with a continue, or held back meanwhile, came while we were
        // stopped: the shell reading fg. But beside a reader already known, continues that end
        // no stop would hide its keys so: there it is input like any other. A continue found
        // well past a byte's limit ended a stop, whose time does not count: the limit starts
        // again.
        continuedSinceLook_ = true;
        continuedNow_ = true;
        noticeOwed_ = false;
        if (bytesLost_ == 0) {
            input = false;
            noticeToForget_ = event.pending.notice;
        }
        if (limit_ && now > end_ + kLateness) {
            end_ = now + *limit_;
            finalLookMade_ = false;
        }
    }
    if (input) {
        noticed_ = !noticeOwed_;
        noticeOwed_ = false;
        noticesCame_ = true;
    }

    if (state_ != State::Dying && state_ != State::Ended) {
        if (notes.ending != 0 && then_ != Then::Die) {
            signal_ = notes.ending;
            return giveBack(Then::Die);
        }
        if (notes.stop != 0 && then_ != Then::Die) {
            signal_ = notes.stop;
            if (givingBack()) {
                // The kernel refused the give-back: we are in the background. Stop now, and
                // give back once continued, unless that was for this stop.
                resumeGiveBack_ = then_ != Then::Stop;
                return stopNow();
            }
            return giveBack(Then::Stop);
        }
        // Our group is about to lose the foreground: the wait mode is taken again only a
        // look-again interval later, if the foreground is still ours.
        if (event.noted.parentChanged && !parentEndSeen_) {
            parentEndSeen_ = true;
            if (setup_.parentLedOurGroup && !givingBack()) {
                holdOffUntil_ = now + kLookAgain;
                return giveBack(Then::GoOn);
            }
        }
    }
    return onEvent(event, notes, now);
}

Command WaitMachine::onEvent(const Event& event, const Notes& notes, WaitClock::time_point now) {
    switch (state_) {
    case State::Idle:
        if (event.kind == Event::Kind::KeyDone) {
            return giveBack(Then::Finish);
        }
        return gone_ ? noByte() : take();
    case State::TakeLook:
        return event.settings ? looked(*event.settings, now) : gone();
    case State::TakeForeground:
        if (event.foreground < 0) {
            return gone();  // hung up, or no longer our controlling terminal
        }
        return inForeground(event.foreground == event.ourGroup, now);
    case State::WriteWaitMode:
        return wrote(event.error);
    case State::ReadBack:
        return event.settings ? readBack(*event.settings, now) : gone();
    case State::PutFoundBack:
        if (undisturbedTries_ >= kWriteTries) {
            failed_ = true;
            return gone();
        }
        return take();
    case State::LetInAfterDisturbed:
        return take();
    case State::Wait:
        return waited(event.waited);
    case State::AskForNotices:
        return lookBeforeTheRead();
    case State::ReadForeground:
        return readInForeground(event.foreground, event.ourGroup);
    case State::Read:
        return read(event, notes, now);
    case State::StopInBackground:
        // The stop we sent never came back to us as one: the kernel would stop nothing.
        return notes.continued ? take() : gone();
    case State::GiveBackLook:
        return giveBackLooked(event.settings);
    case State::GiveBackForeground:
        return event.foreground >= 0 && event.foreground == event.ourGroup ? writeUsers(SIGTTOU)
                                                                           : afterGiveBack();
    case State::GiveBackWrite:
        if (event.error == 0) {
            written_.reset();
        }
        return afterGiveBack();  // refused in the background, or failed: nothing more to do
    case State::Stopped:
        return continued();
    case State::Dying:
    case State::Ended:
        break;
    }
    state_ = State::Ended;
    return finish();
}

// ---- Taking the terminal: whose settings these are.

Command WaitMachine::take() {
    foregroundSeen_ = false;
    state_ = State::TakeLook;
    return command(Kind::Look);
}

// Our own mode still costs this one look; after a continue, or a call the kernel refused, a
// look at the foreground too: a SIGSTOP that no handler saw, then bg, leaves the job in the
// background with its mode on.
Command WaitMachine::looked(const termios& now, WaitClock::time_point time) {
    continuedBeforeLook_ = continuedSinceLook_;
    continuedSinceLook_ = false;
    const bool refused = refusedSinceLook_;
    refusedSinceLook_ = false;
    lookedAt_ = now;
    lookFoundOurs_ = written_ && sameSettings(now, *written_);
    if (lookFoundOurs_) {
        anothersMode_ = false;
        if (!continuedBeforeLook_ && !refused) {
            return plan(time);
        }
    }
    state_ = State::TakeForeground;
    return command(Kind::LookAtForeground);
}

// The first settings found are the user's, and so are those found after a continue (a
// shell's after fg, a user's stty while we were stopped), and line mode put back by another
// program. A wait mode is never the user's: ours from before, or another waiting program's,
// waited in as it is. Nor, once the user's are known, is a mode without line mode that
// someone else set since: another program reading a key its own way, which will put back
// what it found.
Command WaitMachine::inForeground(bool foreground, WaitClock::time_point now) {
    if (!foreground) {
        return stopInBackground();
    }
    foregroundSeen_ = true;
    if (lookFoundOurs_) {
        return plan(now);
    }
    anothersMode_ = holdsWaitMode(lookedAt_) ||
                    (usersKnown_ && !continuedBeforeLook_ && !hasLineMode(lookedAt_));
    if (anothersMode_) {
        lookQuicklyUntil_ = {};  // it holds its mode: a look a second will find it given back
    }
    if (anothersMode_ || holdingOff(now)) {
        return plan(now);
    }
    found_ = lookedAt_;
    state_ = State::WriteWaitMode;
    return write(waitModeFrom(found_), SIGTTOU);
}

// The kernel checks the foreground at the write itself: EINTR is its refusal to a background
// job, whose stop comes as a note (or, where the stop was ignored at the start, not at all).
// EIO is a hang-up, or an orphaned group in the background.
Command WaitMachine::wrote(int error) {
    if (error == EINTR) {
        refusedSinceLook_ = true;
        return take();
    }
    if (error == EIO) {
        return gone();
    }
    if (error != 0) {
        return ++undisturbedTries_ < kWriteTries ? take() : fail();
    }
    state_ = State::ReadBack;
    return command(Kind::Look);
}

// tcsetattr succeeds when any one change took, hence the look at what the terminal holds.
// Stopped, or being stopped, between the write and the look, the terminal holds what the shell
// put on it meanwhile, not ours to overwrite; the next try reads it, once the stop has acted.
Command WaitMachine::readBack(const termios& settings, WaitClock::time_point now) {
    if (holdsWaitMode(settings)) {
        // Settings handed back to us: whoever read beside us has put its own back, and is done.
        bytesLost_ = 0;
        written_ = settings;
        users_ = found_;
        usersKnown_ = true;
        undisturbedTries_ = 0;
        lookedAt_ = settings;
        return plan(now);
    }
    if (pending_.stop || pending_.continued) {
        state_ = State::LetInAfterDisturbed;
        return command(Kind::LetPendingAct);
    }
    // The found settings go back, the user's now: nothing of ours is left to give back.
    ++undisturbedTries_;
    written_.reset();
    state_ = State::PutFoundBack;
    return write(found_, SIGTTOU);
}

Command WaitMachine::fail() {
    failed_ = true;
    return gone();
}

// In the background a job that needs its terminal stops until the shell hands it over (fg), as
// the kernel stops one that writes the terminal's settings (SIGTTOU) or, where that is ignored
// or blocked, reads it (SIGTTIN). With both ignored or blocked the kernel would stop nothing.
Command WaitMachine::stopInBackground() {
    const int stop = setup_.stoppedByTtou ? SIGTTOU : setup_.stoppedByTtin ? SIGTTIN : 0;
    if (stop == 0) {
        return gone();
    }
    backgroundStopSent_ = true;
    state_ = State::StopInBackground;
    return withSignal(Kind::StopGroup, stop);
}

// ---- Waiting for a byte.

// Once a byte's limit is over, the terminal is looked at once more without waiting, as select
// does when its time is up: a byte that came while we were stopped still counts.
Command WaitMachine::plan(WaitClock::time_point now) {
    const bool pause = pauseOffTheTerminal_;
    pauseOffTheTerminal_ = false;  // for the next wait alone
    if (limit_ && now >= end_) {
        if (finalLookMade_) {
            return noByte();
        }
        finalLookMade_ = true;
        reading_ = Reading::AfterTheWait;
        return waitFor(milliseconds(0));
    }
    // Beside a reader that keeps reading, the first byte is waited for in line with it: a read
    // that the terminal serves in turn, where a look and then a read would always find the
    // byte gone to the reader that was already reading. One byte lost may be another program's
    // key alone. A read in line needs settings whose reads wait for a byte.
    reading_ = noticed_ ? Reading::AtOnce : Reading::AfterTheWait;
    if (!limit_ && bytesLost_ >= 2 && lookedAt_.c_cc[VMIN] > 0) {
        reading_ = Reading::InLine;
    }
    std::optional<milliseconds> bound;
    if (limit_) {
        bound = std::chrono::ceil<milliseconds>(end_ - now);
    }
    // Quick looks after a sign that another program may hand the terminal back soon (a byte
    // taken in our mode, the parent's end); a look a second for as long as one may hand it back
    // without telling us (its mode on, a read in line, or a byte taken while the settings we
    // took for the user's have no line mode: they may be the mode of the reader that took it,
    // which puts line mode back when it is done), so that sharing the terminal costs about a
    // wake-up a second. Each cut of a read in line costs it its turn: it looks quickly only for
    // the parent's end.
    const bool usersMayBeTheReaders = bytesLost_ > 0 && !hasLineMode(users_);
    std::optional<milliseconds> lookEvery;
    if ((now < lookQuicklyUntil_ && reading_ != Reading::InLine) || holdingOff(now)) {
        lookEvery = kLookAgain;
    } else if (anothersMode_ || reading_ == Reading::InLine || usersMayBeTheReaders) {
        lookEvery = kKeepLooking;
    }
    if (lookEvery && (!bound || *bound > *lookEvery)) {
        bound = lookEvery;
    }
    bound_ = bound;
    if (reading_ == Reading::AfterTheWait) {
        Command wait = waitFor(bound);
        // A byte gone at the read may still sit there while the reader that holds the
        // terminal's turn takes it: a wait on the terminal would end at once, over and over
        // while that reader does not run, and count it again. Wait for a signal, or the next
        // look, alone.
        if (pause) {
            wait.onTheTerminal = false;
            if (!wait.bound) {
                wait.bound = kLookAgain;
            }
        }
        return wait;
    }
    return lookBeforeTheRead();
}

// A wait lets stops in, however short: the foreground seen before it is seen no more.
Command WaitMachine::waitFor(std::optional<milliseconds> bound) {
    foregroundSeen_ = false;
    state_ = State::Wait;
    return bounded(Kind::Wait, bound);
}

// In the background the input is the foreground job's, not ours: we stop as for any read. A
// take that has just seen the foreground ours needs no second look.
Command WaitMachine::lookBeforeTheRead() {
    if (foregroundSeen_) {
        return startTheRead();
    }
    state_ = State::ReadForeground;
    return command(Kind::LookAtForeground);
}

Command WaitMachine::readInForeground(pid_t foreground, pid_t ourGroup) {
    foregroundSeen_ = false;
    if (foreground < 0) {
        return gone();
    }
    if (foreground != ourGroup) {
        return stopInBackground();
    }
    return startTheRead();
}

Command WaitMachine::startTheRead() {
    foregroundSeen_ = false;
    state_ = State::Read;
    return reading_ == Reading::InLine ? bounded(Kind::ReadInLine, bound_)
                                       : command(Kind::ReadAtOnce);
}

bool WaitMachine::holdingOff(WaitClock::time_point now) const {
    return holdOffUntil_ && now < *holdOffUntil_;
}

// A notice held back by the wait's end tells of the byte that the wait found: it is owed.
Command WaitMachine::waited(Waited waited) {
    switch (waited) {
    case Waited::Ready:
        // The system sends a notice before it wakes the wait: a wait that ends ready with none
        // held back finds the notices gone (another process took the descriptor's ownership),
        // or type-ahead from before we asked for them. Either way, ask again.
        noticePendingAtReady_ = pending_.notice;
        if (setup_.notices && !pending_.notice) {
            // Where notices have come, the byte is most likely one already noticed and counted,
            // which a reader starved of the processor has not taken yet.
            sameByteAgain_ = noticesCame_;
            noticesCame_ = false;
            state_ = State::AskForNotices;
            return command(Kind::AskForNotices);
        }
        return lookBeforeTheRead();
    case Waited::TimeUp:
    case Waited::Interrupted:
        return take();
    case Waited::Failed:
        break;
    }
    return fail();
}

// What a read's result means. A byte is the decoder's. EINTR is a signal, or the kernel's
// refusal to a background job (the stop noted, or nothing where it was ignored at the start).
// Nothing to read, or 0 (another program's mode that polls), is a byte another reader took
// or a flush did, or in line a handler's cut; the look that follows tells a hang-up. EIO is a
// hang-up: in the background the kernel fails a read so only for an orphaned process group,
// which no stop can wait in either.
Command WaitMachine::read(const Event& event, const Notes& notes, WaitClock::time_point now) {
    if (byteInHand_) {
        return deliver();
    }
    if (event.got < 0 && event.error == EINTR) {
        refusedSinceLook_ = refusedSinceLook_ || !notes.any;
        return take();
    }
    if (event.got == 0 || (event.got < 0 && (event.error == EAGAIN || event.error == EWOULDBLOCK))) {
        byteGone(now);
        return take();
    }
    return gone();
}

// Found readable by the wait, a byte gone has its notice still to come when one is held back,
// which tells of the same byte; until it has come, a byte found readable again and gone is the
// same one, being taken by a slow reader. Where no notice is held back (none will come), each
// counts: a slow reader's byte may count twice.
void WaitMachine::byteGone(WaitClock::time_point now) {
    if (reading_ == Reading::InLine) {
        return;
    }
    const bool afterTheWait = reading_ == Reading::AfterTheWait;
    if (!(afterTheWait && (noticeOwed_ || sameByteAgain_))) {
        ++bytesLost_;
    }
    sameByteAgain_ = false;
    lookQuicklyUntil_ = now + kKeepLooking;
    noticed_ = false;
    noticeOwed_ = afterTheWait && noticePendingAtReady_;
    pauseOffTheTerminal_ = true;
}

Command WaitMachine::deliver() {
    const unsigned char byte = *byteInHand_;
    byteInHand_.reset();
    if (!firstByte_) {
        firstByte_ = byte;
    }
    state_ = State::Idle;
    Command next = command(Kind::Deliver);
    next.byte = byte;
    return next;
}

Command WaitMachine::noByte() {
    state_ = State::Idle;
    return command(Kind::NoByte);
}

// Hung up, or no longer ours to wait on: no byte will come.
Command WaitMachine::gone() {
    gone_ = true;
    return noByte();
}

// ---- Giving the terminal back: in the foreground, or where the terminal still holds exactly
// our mode, which nobody has changed since (a group that lost the foreground without a stop).

bool WaitMachine::givingBack() const {
    return state_ == State::GiveBackLook || state_ == State::GiveBackForeground ||
           state_ == State::GiveBackWrite;
}

Command WaitMachine::giveBack(Then then) {
    then_ = then;
    resumeGiveBack_ = false;
    if (!written_) {
        return afterGiveBack();
    }
    state_ = State::GiveBackLook;
    return command(Kind::Look);
}

// Our mode, unchanged, is written over from the background too, with the stops blocked so that
// the kernel lets the write through. Anything else is the user's to keep, or someone else's,
// and is written only after a look at the foreground, with SIGTTOU let in: a stop between the
// look and the write, then bg, leaves the write to the kernel to refuse.
Command WaitMachine::giveBackLooked(const std::optional<termios>& now) {
    if (!now) {
        return afterGiveBack();  // hung up: nothing to give back to
    }
    if (sameSettings(*now, *written_)) {
        return writeUsers(0);
    }
    // Found after a continue, settings other than a wait mode are the shell's or the user's,
    // set while we were stopped: they stay.
    if (continuedSinceLook_ && !holdsWaitMode(*now)) {
        written_.reset();
        return afterGiveBack();
    }
    state_ = State::GiveBackForeground;
    return command(Kind::LookAtForeground);
}

Command WaitMachine::writeUsers(int letIn) {
    state_ = State::GiveBackWrite;
    return write(users_, letIn);
}

Command WaitMachine::afterGiveBack() {
    switch (then_) {
    case Then::GoOn:
        return goOn();
    case Then::Stop:
        return stopNow();
    case Then::Die:
        state_ = State::Dying;
        return withSignal(Kind::Die, signal_);
    case Then::Finish:
        break;
    }
    state_ = State::Ended;
    return finish();
}

// Stopped with every other handled signal blocked, so that a kill that comes meanwhile acts
// once continued, as for any stopped process. A continue pending already has ended the stop:
// raised now, the stop would discard it.
Command WaitMachine::stopNow() {
    state_ = State::Stopped;
    continuedNow_ = false;
    if (pending_.continued) {
        return command(Kind::LetPendingAct);
    }
    return withSignal(Kind::Stop, signal_);
}

// What took the input was most likely the stop's own key, or the shell's while we were stopped:
// the count of bytes lost starts again. A stop of our group's that did not stop us (an orphaned
// group, whose stops the kernel discards) leaves nothing to wait in.
Command WaitMachine::continued() {
    bytesLost_ = 0;
    pauseOffTheTerminal_ = false;
    lookQuicklyUntil_ = {};
    noticed_ = false;
    noticeOwed_ = false;
    const bool background = backgroundStopSent_;
    backgroundStopSent_ = false;
    if (background && !continuedNow_) {
        return gone();
    }
    if (resumeGiveBack_) {
        return giveBack(then_);
    }
    return goOn();
}

Command WaitMachine::goOn() {
    then_ = Then::GoOn;
    if (byteInHand_) {
        return deliver();
    }
    if (gone_) {
        return noByte();
    }
    return take();
}

Command WaitMachine::finish() const {
    Command next = command(Kind::Finish);
    next.result = firstByte_ ? *firstByte_ : failed_ ? kWaitFailed : kNoConsole;
    return next;
}

}  // namespace console
