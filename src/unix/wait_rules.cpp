#include "unix/wait_rules.h"

#include <cstring>

namespace console {
namespace {

// No echo and one byte at a time, with Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O taken as keys like any
// other, and a carriage return kept (IGNCR would drop Enter); Ctrl+C, Ctrl+\ and Ctrl+Z work as
// before (ISIG stays). Every other flag stays as found.
constexpr tcflag_t kLocalFlagsOff = ICANON | ECHO | IEXTEN;
constexpr tcflag_t kInputFlagsOff = IXON | IGNCR;

bool hasLineMode(const termios& settings) {
    return (settings.c_lflag & ICANON) != 0;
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

// ---- Taking the terminal.

// Our own mode still costs this one look; after a continue, a look at the foreground too: a
// SIGSTOP that no handler saw, then bg, leaves the job in the background with its mode on.
Take WaitRules::looked(const termios& now) {
    continuedBeforeLook_ = continuedSinceTake_;
    continuedSinceTake_ = false;
    oursAfterContinue_ = false;
    if (written_ && sameSettings(now, *written_)) {
        asItIs_ = false;
        oursAfterContinue_ = continuedBeforeLook_;
        return oursAfterContinue_ ? Take::AskForeground : Take::Ours;
    }
    lookedAt_ = now;
    return Take::AskForeground;
}

// Whose settings these are. The first ones found are the user's, and so are those found after
// a continue (a shell's after fg, a user's stty while we were stopped), and line mode put back
// by another program. A wait mode is never the user's: ours from before, or another waiting
// program's, waited in as it is. Nor, once the user's are known, is a mode without line mode
// that someone else set since: another program reading a key its own way, which will put back
// what it found.
Take WaitRules::inForeground(bool foreground, WaitClock::time_point now) {
    if (!foreground) {
        return Take::StopInBackground;
    }
    if (oursAfterContinue_) {
        return Take::Ours;
    }
    const bool holdingOff = holdOffUntil_ && now < *holdOffUntil_;
    const bool anothersMode =
        holdsWaitMode(lookedAt_) ||
        (usersKnown_ && !continuedBeforeLook_ && !hasLineMode(lookedAt_));
    asItIs_ = holdingOff || anothersMode;
    if (asItIs_) {
        return Take::AsItIs;
    }
    found_ = lookedAt_;
    return Take::WriteWaitMode;
}

// tcsetattr succeeds when any one change took, hence the look at what the terminal holds.
AfterWrite WaitRules::wrote(const termios& readBack, bool disturbed) {
    if (holdsWaitMode(readBack)) {
        written_ = readBack;
        users_ = found_;
        usersKnown_ = true;
        undisturbedTries_ = 0;
        return AfterWrite::Done;
    }
    // Stopped, or being stopped, between the write and the look, the terminal holds what the
    // shell put on it meanwhile, not ours to overwrite; the next try reads it.
    if (disturbed) {
        return AfterWrite::TryAgain;
    }
    return ++undisturbedTries_ < kWriteTries ? AfterWrite::GiveBackAndTryAgain
                                             : AfterWrite::GiveBackAndFail;
}

// ---- Giving it back: in the foreground, or where the terminal still holds exactly our mode,
// which nobody has changed since (a group that lost the foreground without a stop).

GiveBack WaitRules::giveBack(const termios& now) const {
    if (!written_) {
        return GiveBack::Nothing;
    }
    return sameSettings(now, *written_) ? GiveBack::Write : GiveBack::AskForeground;
}

GiveBack WaitRules::giveBackInForeground(bool foreground) const {
    return written_ && foreground ? GiveBack::Write : GiveBack::Nothing;
}

// ---- Waiting for a byte.

void WaitRules::startByte(std::optional<std::chrono::milliseconds> limit,
                          WaitClock::time_point now) {
    limit_ = limit;
    end_ = now + limit.value_or(std::chrono::milliseconds(0));
    finalLookMade_ = false;
}

// Once a byte's limit is over, the terminal is looked at once more without waiting, as select
// does when its time is up: a byte that came while we were stopped still counts.
Plan WaitRules::plan(WaitClock::time_point now) {
    if (limit_ && now >= end_) {
        const bool end = finalLookMade_;
        finalLookMade_ = true;
        return {end, Reading::AfterTheWait, std::chrono::milliseconds(0)};
    }
    // Beside a reader that keeps reading, the first byte is waited for in line with it: a read
    // that the terminal serves in turn, where a look and then a read would always find the
    // byte gone to the reader that was already reading. One byte lost may be another
    // program's key alone.
    Reading reading = noticed_ ? Reading::AtOnce : Reading::AfterTheWait;
    if (!limit_ && bytesLost_ >= 2) {
        reading = Reading::InLine;
    }
    std::optional<std::chrono::milliseconds> wait;
    if (limit_) {
        wait = std::chrono::ceil<std::chrono::milliseconds>(end_ - now);
    }
    if (lookingAgain(reading, now) && (!wait || *wait > kLookAgain)) {
        wait = kLookAgain;
    }
    return {false, reading, wait};
}

// While another program's mode is on the terminal, for as long as it is; for a while after a
// byte lost, in line too; and while holding off after the parent's end. A read in line loses
// its turn each time it is cut short, so it looks again only in that while.
bool WaitRules::lookingAgain(Reading reading, WaitClock::time_point now) const {
    return now < lookUntil_ || (asItIs_ && reading != Reading::InLine) ||
           (holdOffUntil_ && now < *holdOffUntil_);
}

// A continue found well past the limit ended a stop, whose time does not count: the limit
// starts again. Input noticed along with a continue came while we were stopped (the shell
// reading fg): no byte of ours.
bool WaitRules::noted(const Noted& noted, WaitClock::time_point now) {
    if (noted.continued) {
        continuedSinceTake_ = true;
        noticeOwed_ = false;
        if (limit_ && now > end_ + kLateness) {
            end_ = now + *limit_;
            finalLookMade_ = false;
        }
    } else if (noted.input) {
        noticed_ = !noticeOwed_;
        noticeOwed_ = false;
    }
    // Our group is about to lose the foreground: the wait mode is taken again only a look-again
    // interval later, if the foreground is still ours.
    if (noted.parentEnded && parentLedOurGroup_ && !holdOffUntil_) {
        holdOffUntil_ = now + kLookAgain;
        return true;
    }
    return false;
}

// Found readable by the wait, a byte gone has its notice still to come (held back, or on its
// way), which tells of the same byte; until it has come, a byte found readable again and gone
// is the same one, being taken by a slow reader.
void WaitRules::byteGone(Reading reading, WaitClock::time_point now) {
    if (reading == Reading::InLine) {
        return;
    }
    if (!(reading == Reading::AfterTheWait && noticeOwed_)) {
        ++bytesLost_;
    }
    lookUntil_ = now + kKeepLooking;
    noticed_ = false;
    noticeOwed_ = reading == Reading::AfterTheWait;
}

// What took the input was most likely the stop's own key, or the shell's while we were stopped.
void WaitRules::stoppedAndContinued() {
    bytesLost_ = 0;
    lookUntil_ = {};
    noticed_ = false;
    noticeOwed_ = false;
}

}  // namespace console
