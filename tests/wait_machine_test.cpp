// The key wait's decisions as transcripts: each row is a sequence of what the loop's calls found
// and the command the machine must answer each with, in order. No terminal, no signal and no
// clock of the system: time is what the row says, in milliseconds (or microseconds) from its start.

#include "unix/wait_machine.h"

#include "case_name.h"
#include "console.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using console::Command;
using console::Event;
using console::Setup;
using console::Waited;
using std::chrono::milliseconds;
using Kind = Command::Kind;

// ---- Settings as a terminal has them: a shell's line mode, and a program's reading a key its
// own way (bash's read -s -n 1, Python's tty.setcbreak: no line mode, no echo, flow control and
// Ctrl+V still on).

termios lineMode() {
    termios settings{};
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    settings.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VINTR] = 3;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    return settings;
}

termios readingAKey() {
    termios settings = lineMode();
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOK);
    return settings;
}

// As "stty -icanon -echo -iexten -ixon": a whole key-wait mode, made by hand.
termios waitModeByHand() {
    termios settings = lineMode();
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    return settings;
}

// Another program's mode that polls: reads return at once, with 0 when there is nothing.
termios polling() {
    termios settings = readingAKey();
    settings.c_cc[VMIN] = 0;
    return settings;
}

termios withErase(termios settings) {
    settings.c_cc[VERASE] = '\b';
    return settings;
}

termios withoutOutputProcessing(termios settings) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    return settings;
}

termios ours(const termios& found) {
    return console::waitModeFrom(found);
}

// ---- Events, as the loop reports them.

constexpr pid_t kOurGroup = 100;

struct At {
    Event event;
    // Microseconds from the row's start; none: as the step before.
    std::optional<std::chrono::microseconds> time = {};

    At& at(int millisecondsSinceTheStart) {
        time = milliseconds(millisecondsSinceTheStart);
        return *this;
    }
    At& atMicroseconds(int sinceTheStart) {
        time = std::chrono::microseconds(sinceTheStart);
        return *this;
    }
    // The signals the handler noted, in the order they came.
    At& noting(std::initializer_list<int> signals) {
        unsigned order = 0;
        for (const int signal : signals) {
            ++order;
            if (event.noted.firstCame[signal] == 0) {
                event.noted.firstCame[signal] = order;
            }
            event.noted.lastCame[signal] = order;
        }
        return *this;
    }
    At& input() {
        event.noted.input = true;
        return *this;
    }
    At& bound() {
        event.noted.readBound = true;
        return *this;
    }
    At& parentGone() {
        event.noted.parentChanged = true;
        return *this;
    }
    At& stopPending() {
        event.pending.stop = true;
        return *this;
    }
    At& continuePending() {
        event.pending.continued = true;
        return *this;
    }
    At& noticePending() {
        event.pending.notice = true;
        return *this;
    }
};

At of(Event::Kind kind) {
    return At{Event{kind}};
}
At want(std::optional<milliseconds> limit = std::nullopt) {
    At found = of(Event::Kind::ByteWanted);
    found.event.limit = limit;
    return found;
}
At keyDone() {
    return of(Event::Kind::KeyDone);
}
At looked(const termios& settings) {
    At found = of(Event::Kind::Looked);
    found.event.settings = settings;
    return found;
}
At lookFailed() {
    return of(Event::Kind::Looked);
}
At foregroundIs(pid_t group) {
    At found = of(Event::Kind::Foreground);
    found.event.foreground = group;
    found.event.ourGroup = kOurGroup;
    return found;
}
At foreground() {
    return foregroundIs(kOurGroup);
}
At background() {
    return foregroundIs(kOurGroup + 1);
}
At wrote(int error = 0) {
    At found = of(Event::Kind::Wrote);
    found.event.error = error;
    return found;
}
At waited(Waited how) {
    At found = of(Event::Kind::Waited);
    found.event.waited = how;
    return found;
}
// Ready, with the notice of the byte that made it so held back, as the system sends it first.
At ready() {
    return waited(Waited::Ready).noticePending();
}
At got(unsigned char byte) {
    At found = of(Event::Kind::Read);
    found.event.got = 1;
    found.event.byte = byte;
    return found;
}
At readFailed(int error) {
    At found = of(Event::Kind::Read);
    found.event.got = -1;
    found.event.error = error;
    return found;
}
At readNothing() {
    return readFailed(EAGAIN);
}
At readZero() {
    return of(Event::Kind::Read);
}
At continued() {
    return of(Event::Kind::Continued);
}

// ---- Commands, as the machine must answer.

Command command(Kind kind) {
    Command expected{};
    expected.kind = kind;
    return expected;
}
Command look() {
    return command(Kind::Look);
}
Command askForeground() {
    return command(Kind::LookAtForeground);
}
Command write(const termios& settings, int letIn) {
    Command expected = command(Kind::Write);
    expected.settings = settings;
    expected.letIn = letIn;
    return expected;
}
Command waitFor(std::optional<int> bound) {
    Command expected = command(Kind::Wait);
    if (bound) {
        expected.bound = milliseconds(*bound);
    }
    return expected;
}
// A wait for a signal or the bound alone, not on the terminal.
Command pauseFor(int bound) {
    Command expected = waitFor(bound);
    expected.onTheTerminal = false;
    return expected;
}
Command readAtOnce() {
    return command(Kind::ReadAtOnce);
}
Command readInLine(std::optional<int> bound) {
    Command expected = command(Kind::ReadInLine);
    if (bound) {
        expected.bound = milliseconds(*bound);
    }
    return expected;
}
Command letPendingAct() {
    return command(Kind::LetPendingAct);
}
Command withSignal(Kind kind, int signal) {
    Command expected = command(kind);
    expected.signal = signal;
    return expected;
}
Command stop(int signal) {
    return withSignal(Kind::Stop, signal);
}
Command stopGroup(int signal) {
    return withSignal(Kind::StopGroup, signal);
}
Command die(int signal) {
    return withSignal(Kind::Die, signal);
}
Command deliver(unsigned char byte) {
    Command expected = command(Kind::Deliver);
    expected.byte = byte;
    return expected;
}
Command noByte() {
    return command(Kind::NoByte);
}
Command finish(int result) {
    Command expected = command(Kind::Finish);
    expected.result = result;
    return expected;
}

constexpr std::nullopt_t kNoBound = std::nullopt;

bool same(const Command& a, const Command& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case Kind::Write:
        return console::sameSettings(a.settings, b.settings) && a.letIn == b.letIn;
    case Kind::Wait:
        return a.bound == b.bound && a.onTheTerminal == b.onTheTerminal;
    case Kind::ReadInLine:
        return a.bound == b.bound;
    case Kind::Stop:
    case Kind::StopGroup:
    case Kind::Die:
        return a.signal == b.signal;
    case Kind::Deliver:
        return a.byte == b.byte;
    case Kind::Finish:
        return a.result == b.result;
    default:
        return true;
    }
}

std::string describe(const Command& command) {
    static const char* const names[] = {
        "Look",          "LookAtForeground", "Write", "Wait",      "ReadAtOnce",
        "ReadInLine",    "AskForNotices",    "LetPendingAct", "Stop", "StopGroup",
        "Die",           "Deliver",          "NoByte", "Finish"};
    std::ostringstream out;
    out << names[static_cast<int>(command.kind)];
    switch (command.kind) {
    case Kind::Write:
        out << " lflag " << std::hex << command.settings.c_lflag << " iflag "
            << command.settings.c_iflag << " oflag " << command.settings.c_oflag << " erase "
            << int(command.settings.c_cc[VERASE]) << " min " << int(command.settings.c_cc[VMIN])
            << std::dec << ", letting in " << command.letIn;
        break;
    case Kind::Wait:
    case Kind::ReadInLine:
        out << " " << (command.bound ? std::to_string(command.bound->count()) + " ms" : "unbounded");
        if (!command.onTheTerminal) {
            out << ", not on the terminal";
        }
        break;
    case Kind::Stop:
    case Kind::StopGroup:
    case Kind::Die:
        out << " " << command.signal;
        break;
    case Kind::Deliver:
        out << " " << int(command.byte);
        break;
    case Kind::Finish:
        out << " " << command.result;
        break;
    default:
        break;
    }
    return out.str();
}

// ---- Rows.

struct Step {
    At event;
    Command expected;
};
using Transcript = std::vector<Step>;

Transcript operator+(Transcript first, const Transcript& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

struct Row {
    const char* name;
    Transcript transcript;
    Setup setup = {};
    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

class Transcripts : public ::testing::TestWithParam<Row> {};

TEST_P(Transcripts, AnswerEachEventWithTheCommandInTheRow) {
    console::WaitMachine machine(GetParam().setup);
    const console::WaitClock::time_point start{std::chrono::seconds(1000)};
    std::chrono::microseconds time{0};
    const Transcript& transcript = GetParam().transcript;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        time = transcript[i].event.time.value_or(time);
        const Command answer = machine.next(transcript[i].event.event, start + time);
        ASSERT_TRUE(same(answer, transcript[i].expected))
            << "step " << i << " at " << time.count() << " us: answered " << describe(answer)
            << ", not " << describe(transcript[i].expected);
    }
}

// ---- What the rows share.

// The first byte wanted, with the terminal in `found` and the foreground ours: the wait mode is
// written from it, read back, and waited in.
Transcript take(const termios& found) {
    return {{want(), look()},
            {looked(found), askForeground()},
            {foreground(), write(ours(found), SIGTTOU)},
            {wrote(), look()},
            {looked(ours(found)), waitFor(kNoBound)}};
}

// A key comes to the wait, the foreground ours.
Transcript keyCame(unsigned char key = 'k') {
    return {{ready(), askForeground()},
            {foreground(), readAtOnce()},
            {got(key), deliver(key)}};
}

// The key is whole; the terminal holds our mode, and the user's settings are given back.
Transcript givenBackFromOurs(const termios& found, int result = 'k') {
    return {{keyDone(), look()},
            {looked(ours(found)), write(found, 0)},
            {wrote(), finish(result)}};
}

// A wait woken by something that changes nothing, then a look that finds `now`.
Transcript wokenToFind(const termios& now) {
    return {{waited(Waited::Interrupted), look()}, {looked(now), askForeground()}};
}

// A byte taken from under us by another reader: noticed, then gone at the read.
Transcript byteTakenByAnother(const termios& mode) {
    return {{waited(Waited::Interrupted).input(), look()},
            {looked(mode), askForeground()},
            {foreground(), readAtOnce()},
            {readNothing(), look()}};
}

// ---- Whose settings the terminal holds.

INSTANTIATE_TEST_SUITE_P(
    Taking, Transcripts,
    ::testing::Values(
        Row{"FirstFoundLineModeIsTheUsers",
            take(lineMode()) + keyCame() + givenBackFromOurs(lineMode())},
        Row{"FirstFoundWithoutLineModeIsTheUsersToo",
            take(readingAKey()) + keyCame() + givenBackFromOurs(readingAKey())},
        Row{"FirstFoundWaitModeIsWaitedInAsItIsAndNothingGivenBack",
            Transcript{{want(), look()},
                       {looked(waitModeByHand()), askForeground()},
                       {foreground(), waitFor(1000)}} +
                keyCame() + Transcript{{keyDone(), finish('k')}}},
        Row{"OursAgainCostsOneLook",
            take(lineMode()) + Transcript{{waited(Waited::Interrupted), look()},
                                          {looked(ours(lineMode())), waitFor(kNoBound)}}},
        // Another program reads a key its own way after we took the terminal: its mode is not
        // the user's, and the user's are what is given back, once the foreground is seen ours.
        Row{"AnothersModeSetSinceIsNotTheUsers",
            take(lineMode()) + wokenToFind(readingAKey()) +
                Transcript{{foreground(), waitFor(1000)}} + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(readingAKey()), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(), finish('k')}}},
        Row{"LineModeHandedBackIsTheUsers",
            take(lineMode()) + wokenToFind(withErase(lineMode())) +
                Transcript{{foreground(), write(ours(withErase(lineMode())), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(withErase(lineMode()))), waitFor(kNoBound)}} +
                keyCame() + givenBackFromOurs(withErase(lineMode()))},
        Row{"ASttyWhileStoppedIsTheUsers",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(withErase(readingAKey())), askForeground()},
                           {foreground(), write(ours(withErase(readingAKey())), SIGTTOU)}}},
        // One look after a continue: a mode without line mode is then the shell's or the
        // user's; a later one, with no continue since, is another program's again.
        Row{"AContinueCountsForTheNextLookAlone",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)}} +
                wokenToFind(readingAKey()) + Transcript{{foreground(), waitFor(1000)}}},
        Row{"TheModeIsRememberedAsReadBack",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(), look()},
                       {looked(withErase(ours(lineMode()))), waitFor(kNoBound)},
                       {waited(Waited::Interrupted), look()},
                       {looked(withErase(ours(lineMode()))), waitFor(kNoBound)}}},
        Row{"OutputFlagsChangedAreNotOurs",
            take(lineMode()) + wokenToFind(withoutOutputProcessing(ours(lineMode()))) +
                Transcript{{foreground(), waitFor(1000)}}},
        Row{"OursBackEndsTheLooksAtAnothersMode",
            take(lineMode()) + wokenToFind(readingAKey()) +
                Transcript{{foreground(), waitFor(1000)},
                           {waited(Waited::TimeUp), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        Row{"OursAfterAContinueInTheForegroundIsOurs",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)}}},
        // A SIGSTOP that no handler saw, then bg: our mode, unchanged, is given back from the
        // background, and the job stops as a background job does.
        Row{"OursAfterAContinueInTheBackgroundStops",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {background(), stopGroup(SIGTTOU)},
                           {continued().noting({SIGTTOU}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTTOU)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)}}},
        Row{"InTheBackgroundAtTheStartStopsAndTakesNothing",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTOU)},
                       {continued().noting({SIGTTOU}), stop(SIGTTOU)},
                       {continued().noting({SIGCONT}), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)}}},
        Row{"AnothersWaitModeInTheBackgroundIsNotWritten",
            take(lineMode()) + wokenToFind(withErase(waitModeByHand())) +
                Transcript{{background(), stopGroup(SIGTTOU)},
                           {continued().noting({SIGTTOU}), look()},
                           {looked(withErase(waitModeByHand())), askForeground()},
                           {background(), stop(SIGTTOU)}}}),
    CaseName());

// ---- The background: stopping as the kernel would, or ending where it would not.

INSTANTIATE_TEST_SUITE_P(
    Background, Transcripts,
    ::testing::Values(
        Row{"SigttouIgnoredStopsWithSigttin",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTIN)}},
            Setup{true, false, true}},
        Row{"BothStopsIgnoredIsNoConsole",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), noByte()},
                       {keyDone(), finish(console::kNoConsole)}},
            Setup{true, false, false}},
        // The kernel discards the stops of an orphaned process group: nothing continues us.
        Row{"AStopThatDoesNotComeIsNoConsole",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTOU)},
                       {continued(), noByte()},
                       {keyDone(), finish(console::kNoConsole)}}},
        // Whatever else came meanwhile: only the stop itself shows that the kernel stops us.
        Row{"AStopThatDoesNotComeIsNoConsoleWhateverElseCame",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTOU)},
                       {continued().input(), noByte()}}},
        Row{"AStopOfOursThatIsDiscardedIsNoConsole",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTOU)},
                       {continued().noting({SIGTTOU}), stop(SIGTTOU)},
                       {continued(), noByte()},
                       {keyDone(), finish(console::kNoConsole)}}},
        Row{"AForegroundOfZeroIsTheBackground",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foregroundIs(0), stopGroup(SIGTTOU)}}},
        // A write that the kernel refused, its stop ignored at the start so that nothing was
        // noted: the next look asks for the foreground.
        Row{"AWriteRefusedWithNothingNotedLooksAtTheForeground",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(EINTR), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTIN)}},
            Setup{true, false, true}},
        // Refused when it wrote the wait mode from line mode handed back, with nothing noted,
        // it then finds its own earlier mode put back: still a look at the foreground first.
        Row{"ARefusedWriteThenOurOwnModeStillLooksAtTheForeground",
            take(lineMode()) + wokenToFind(withErase(lineMode())) +
                Transcript{{foreground(), write(ours(withErase(lineMode())), SIGTTOU)},
                           {wrote(EINTR), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {background(), stopGroup(SIGTTIN)}},
            Setup{true, false, true}},
        // Another group in the foreground at the look just before a read: ours stops, as the
        // kernel would stop it at the read.
        Row{"AnotherGroupInTheForegroundBeforeTheReadStopsOurs",
            take(lineMode()) + Transcript{{ready(), askForeground()},
                                          {background(), stopGroup(SIGTTOU)}}},
        // A read cut short by something the handler noted was no refusal: the next look at
        // our mode costs no look at the foreground.
        Row{"AReadCutShortByANoteIsNoRefusal",
            take(lineMode()) + Transcript{{ready(), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readFailed(EINTR).parentGone(), look()},
                                          {looked(ours(lineMode())), waitFor(kNoBound)}},
            Setup{false, true, true}},
        Row{"ARefusalCountsForTheNextLookAlone",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(EINTR), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(), look()},
                       {looked(ours(lineMode())), waitFor(kNoBound)},
                       {waited(Waited::Interrupted), look()},
                       {looked(ours(lineMode())), waitFor(kNoBound)}}},
        // The continue that sent us looking came before our group's stop: it does not count
        // as the stop's end.
        Row{"AContinueBeforeOurStopIsNotItsEnd",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {background(), stopGroup(SIGTTOU)},
                           {continued().noting({SIGTTOU}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTTOU)},
                           {continued(), noByte()}}},
        // Once the stop sent in the background is over, a later stop of our own that returns
        // without a continue is no orphaned group's: the wait goes on.
        Row{"OnlyTheStopSentInTheBackgroundNeedsItsContinue",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTOU)},
                       {continued().noting({SIGTTOU}), stop(SIGTTOU)},
                       {continued().noting({SIGCONT}), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(), look()},
                       {looked(ours(lineMode())), waitFor(kNoBound)},
                       {waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                       {looked(ours(lineMode())), write(lineMode(), 0)},
                       {wrote(), stop(SIGTSTP)},
                       {continued(), look()}}},
        Row{"AReadRefusedWithNothingNotedLooksAtTheForeground",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readFailed(EINTR), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {background(), stopGroup(SIGTTOU)},
                           {continued().noting({SIGTTOU}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTTOU)}}}),
    CaseName());

// ---- Writing the mode: only tries that nothing disturbed count towards a refusal.

Transcript refusedTry(bool last = false) {
    return {{looked(lineMode()), askForeground()},
            {foreground(), write(ours(lineMode()), SIGTTOU)},
            {wrote(), look()},
            {looked(lineMode()), write(lineMode(), SIGTTOU)},
            {wrote(), last ? noByte() : look()}};
}

Transcript disturbedTry(At readBack) {
    return {{looked(lineMode()), askForeground()},
            {foreground(), write(ours(lineMode()), SIGTTOU)},
            {wrote(), look()},
            {readBack, letPendingAct()},
            {continued(), look()}};
}

INSTANTIATE_TEST_SUITE_P(
    Writing, Transcripts,
    ::testing::Values(
        Row{"ARefusedModeGetsThreeUndisturbedTries",
            Transcript{{want(), look()}} + refusedTry() +
                disturbedTry(looked(lineMode()).continuePending()) + refusedTry() +
                disturbedTry(looked(lineMode()).stopPending()) + refusedTry(true) +
                Transcript{{keyDone(), finish(console::kWaitFailed)}}},
        Row{"ATakenModeStartsTheCountAgain",
            Transcript{{want(), look()}} + refusedTry() + refusedTry() +
                Transcript{{looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).noting({SIGCONT}), look()}} +
                refusedTry() + refusedTry() + refusedTry(true)},
        // Line mode handed back later, which the terminal will not let us change: what is
        // left on it is the user's, and the older settings are not written over them.
        Row{"AModeRefusedLaterLeavesTheSettingsHandedBack",
            take(lineMode()) + wokenToFind(withErase(lineMode())) +
                Transcript{{foreground(), write(ours(withErase(lineMode())), SIGTTOU)},
                           {wrote(), look()},
                           {looked(withErase(lineMode())), write(withErase(lineMode()), SIGTTOU)},
                           {wrote(), look()}} +
                Transcript{{looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(ours(withErase(lineMode())), SIGTTOU)},
                           {wrote(), look()},
                           {looked(withErase(lineMode())), write(withErase(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(ours(withErase(lineMode())), SIGTTOU)},
                           {wrote(), look()},
                           {looked(withErase(lineMode())), write(withErase(lineMode()), SIGTTOU)},
                           {wrote(), noByte()},
                           {keyDone(), finish(console::kWaitFailed)}}},
        Row{"EioAtTheWriteIsAHangUp",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(EIO), noByte()},
                       {keyDone(), finish(console::kNoConsole)}}},
        Row{"AnotherWriteErrorIsARefusedTry",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(EINVAL), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(EINVAL), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(EINVAL), noByte()},
                       {keyDone(), finish(console::kWaitFailed)}}}),
    CaseName());

// ---- Giving back: in the foreground, with SIGTTOU let in, or wherever the terminal holds
// exactly our mode.

INSTANTIATE_TEST_SUITE_P(
    GivingBack, Transcripts,
    ::testing::Values(
        Row{"OursIsGivenBackWithoutAskingTheForeground",
            take(lineMode()) + keyCame() + givenBackFromOurs(lineMode())},
        Row{"ChangedInTheForeground",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(), finish('k')}}},
        Row{"ChangedInTheBackgroundIsLeft",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {background(), finish('k')}}},
        Row{"AFailedLookAtTheForegroundGivesNothingBack",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foregroundIs(-1), finish('k')}}},
        Row{"NothingWrittenNothingGivenBack", Transcript{{keyDone(), finish(console::kNoConsole)}}},
        Row{"AHungUpTerminalGetsNothing",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()}, {lookFailed(), finish('k')}}},
        // A stop between the look at the foreground and the write, then bg: the kernel refuses
        // the write, and once continued the settings found then are the shell's or the user's,
        // set while we were stopped, and stay.
        Row{"AStopAtTheGiveBackStopsAndGivesBackOnceContinued",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(EINTR).noting({SIGTTOU}), stop(SIGTTOU)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(withErase(readingAKey())), finish('k')}}},
        // The same, with another program's wait mode found once continued: never the user's.
        Row{"AWaitModeFoundOnceContinuedAtTheGiveBackIsWrittenOver",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(EINTR).noting({SIGTTOU}), stop(SIGTTOU)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(withErase(waitModeByHand())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(), finish('k')}}},
        Row{"AGiveBackRefusedWithNothingNotedLeavesTheTerminal",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(EINTR), finish('k')}}},
        // The give-back refused for the stop it is for: once continued, the terminal is taken
        // again, not given back a second time.
        Row{"AStopAtTheGiveBackForAStopStopsOnce",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(EINTR).noting({SIGTTOU}), stop(SIGTTOU)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)}}},
        // A give-back resumed after its stop is done with: the next stop gives back once, and
        // its continue takes the terminal again.
        Row{"AResumedGiveBackIsNotResumedAtTheNextStop",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).parentGone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(EINTR).noting({SIGTTOU}), stop(SIGTTOU)},
                           {continued().noting({SIGCONT}).at(200), look()},
                           {looked(withErase(lineMode())), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(ours(withErase(lineMode())), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(withErase(lineMode()))), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(withErase(lineMode()))), write(withErase(lineMode()), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()}}},
        // The terminal kept our mode when the give-back failed: it is still ours to take.
        Row{"AFailedGiveBackLeavesOurModeOurs",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(EINVAL), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)}}},
        Row{"GivenBackOnceForAStopThenTakenAgain",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}} +
                keyCame() + givenBackFromOurs(lineMode())}),
    CaseName());

// ---- Signals: what the handler noted, read whole.

Transcript diesOf(int signal) {
    return {{looked(ours(lineMode())), write(lineMode(), 0)}, {wrote(), die(signal)}};
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Transcripts,
    ::testing::Values(
        Row{"AnEndingSignalWinsOverAStopBeforeIt",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP, SIGINT}), look()}} +
                diesOf(SIGINT)},
        Row{"AnEndingSignalWinsOverAStopAfterIt",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGINT, SIGTSTP}), look()}} +
                diesOf(SIGINT)},
        Row{"TheFirstEndingSignalWins",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGINT, SIGTERM}), look()}} +
                diesOf(SIGINT)},
        Row{"TheFirstEndingSignalWinsWhateverItsNumber",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTERM, SIGINT}), look()}} +
                diesOf(SIGTERM)},
        Row{"AFirstEndingSignalThatCameAgainStillWins",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTERM, SIGINT, SIGTERM}),
                            look()}} +
                diesOf(SIGTERM)},
        Row{"AContinueAfterAStopEndsIt",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP, SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)}}},
        Row{"AStopAfterAContinueStops",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT, SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)}}},
        // Raised now, the stop would discard the continue that has ended it already.
        Row{"AStopWithAContinuePendingDoesNotStop",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote().continuePending(), letPendingAct()},
                           {continued().noting({SIGCONT}), look()}}},
        Row{"AKillWhileStoppedActsOnceContinued",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT, SIGTERM}), die(SIGTERM)}}},
        Row{"AByteReadWithAStopIsDeliveredOnceContinued",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {got('k').noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), deliver('k')}}},
        Row{"AnEndingSignalAtTheGiveBackStillDies",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {foreground(), write(lineMode(), SIGTTOU)},
                           {wrote(EINTR).noting({SIGTTOU, SIGHUP}), look()},
                           {looked(withErase(lineMode())), askForeground()},
                           {background(), die(SIGHUP)}}},
        Row{"HeldOffAfterTheParentsEnd",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).parentGone(), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), waitFor(100)},
                           {waited(Waited::TimeUp).at(99), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), waitFor(100)},
                           {waited(Waited::TimeUp).at(100), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)}}},
        Row{"TheParentsEndCountsOnce",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).parentGone(), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), waitFor(100)},
                           {waited(Waited::TimeUp).at(100), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).parentGone(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        Row{"TheEndOfAParentThatLedNoGroupChangesNothing",
            take(lineMode()) + Transcript{{waited(Waited::Interrupted).parentGone(), look()},
                                          {looked(ours(lineMode())), waitFor(kNoBound)}},
            Setup{false, true, true}},
        Row{"AStopBetweenTwoContinuesIsOver",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT, SIGTSTP, SIGCONT}),
                            look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)}}},
        Row{"TheLastStopToComeIsTheOneStoppedBy",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTTIN, SIGTSTP, SIGTTIN}),
                            look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTTIN)}}},
        // Giving back on the way to die, a second ending signal or a stop changes nothing.
        Row{"NothingNotedOnTheWayToDieChangesIt",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGINT}), look()},
                           {looked(ours(lineMode())).noting({SIGTERM, SIGTSTP}),
                            write(lineMode(), 0)},
                           {wrote(), die(SIGINT)}}},
        // The parent's end at the give-back for the key: the settings are given back once, and
        // the wait ends.
        Row{"TheParentsEndAtTheLastGiveBackEndsTheWaitStill",
            take(lineMode()) + keyCame() +
                Transcript{{keyDone(), look()},
                           {looked(ours(lineMode())).parentGone(), write(lineMode(), 0)},
                           {wrote(), finish('k')}}},
        // The parent ended before the wait began, its end noted at the start: the wait mode is
        // not written until the hold-off is over, and then only in the foreground.
        Row{"AParentGoneBeforeTheWaitHoldsOffTheFirstWrite",
            Transcript{{want().parentGone(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), waitFor(100)},
                       {waited(Waited::TimeUp).at(100), look()},
                       {looked(lineMode()), askForeground()},
                       {background(), stopGroup(SIGTTOU)}}}),
    CaseName());

// ---- Losing the terminal: a failed look or read is a hang-up, never a reason to try again or
// to stop.

INSTANTIATE_TEST_SUITE_P(
    Losing, Transcripts,
    ::testing::Values(
        Row{"AFailedLookEnds",
            Transcript{{want(), look()},
                       {lookFailed(), noByte()},
                       {want(), noByte()},
                       {keyDone(), finish(console::kNoConsole)}}},
        Row{"AFailedLookAtTheForegroundEndsAndStopsNothing",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foregroundIs(-1), noByte()}}},
        Row{"AFailedLookAfterAStopEnds",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()},
                           {lookFailed(), noByte()}}},
        Row{"EioAtTheReadEnds",
            take(lineMode()) + Transcript{{ready(), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readFailed(EIO), noByte()}} +
                givenBackFromOurs(lineMode(), console::kNoConsole)},
        Row{"AFailedWaitCannotWait",
            take(lineMode()) + Transcript{{waited(Waited::Failed), noByte()}} +
                givenBackFromOurs(lineMode(), console::kWaitFailed)},
        Row{"AReadOfNothingAfterAHangUpEndsAtTheLook",
            take(lineMode()) + Transcript{{ready(), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readZero(), look()},
                                          {lookFailed(), noByte()}}},
        Row{"AFailedReadBackEnds",
            Transcript{{want(), look()},
                       {looked(lineMode()), askForeground()},
                       {foreground(), write(ours(lineMode()), SIGTTOU)},
                       {wrote(), look()},
                       {lookFailed(), noByte()},
                       {keyDone(), finish(console::kNoConsole)}}},
        Row{"AFailedLookAtTheForegroundBeforeTheReadEnds",
            take(lineMode()) + Transcript{{ready(), askForeground()},
                                          {foregroundIs(-1), noByte()}}},
        Row{"AStopAfterTheEndGivesBackAndWaitsNoMore",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readFailed(EIO), noByte()},
                           {want().noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), noByte()}}},
        // Another program's mode that polls, which took the key: a read of 0 is its byte gone,
        // not the end, however often it comes.
        Row{"AReadOfNothingInAPollingModeIsAByteGone",
            Transcript{{want(), look()},
                       {looked(polling()), askForeground()},
                       {foreground(), write(ours(polling()), SIGTTOU)},
                       {wrote(), look()},
                       {looked(ours(polling())), waitFor(kNoBound)},
                       {waited(Waited::Interrupted), look()},
                       {looked(polling()), askForeground()},
                       {foreground(), waitFor(1000)},
                       {ready(), askForeground()},
                       {foreground(), readAtOnce()},
                       {readZero(), look()},
                       {looked(polling()), askForeground()},
                       {foreground(), pauseFor(1000)},
                       {waited(Waited::TimeUp).at(1000), look()},
                       {looked(polling()), askForeground()},
                       {foreground(), waitFor(1000)},
                       {ready(), askForeground()},
                       {foreground(), readAtOnce()},
                       {readZero(), look()},
                       {looked(polling()), askForeground()},
                       {foreground(), pauseFor(1000)}}}),
    CaseName());

// ---- How to wait for a byte, and how long.

INSTANTIATE_TEST_SUITE_P(
    Planning, Transcripts,
    ::testing::Values(
        Row{"InputNoticedIsReadAtOnce",
            take(lineMode()) + Transcript{{waited(Waited::Interrupted).input(), look()},
                                          {looked(ours(lineMode())), askForeground()},
                                          {foreground(), readAtOnce()}}},
        Row{"OneByteLostLooksAgainQuickly",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::TimeUp).at(900), look()},
                           {looked(ours(lineMode())), waitFor(100)}}},
        // Quick looks for a second after a byte taken in our mode, as dd then a script's stty
        // would; where the look finds another program's mode on, it holds it: a look a second.
        Row{"AByteTakenInAnothersModeCostsALookASecond",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(readingAKey()), askForeground()},
                           {foreground(), pauseFor(1000)},
                           {waited(Waited::TimeUp).at(1000), look()},
                           {looked(readingAKey()), askForeground()},
                           {foreground(), waitFor(1000)},
                           {waited(Waited::TimeUp).at(2000), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)}}},
        Row{"OneByteLostAndSettledWakesNoMore",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::TimeUp).at(1000), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        // Settings without line mode taken for the user's may be the mode of the reader that
        // took a byte, which puts line mode back when it is done, however long after: a look a
        // second.
        Row{"AByteLostWhereTheUsersHaveNoLineModeKeepsALookASecond",
            take(readingAKey()) + byteTakenByAnother(ours(readingAKey())) +
                Transcript{{looked(ours(readingAKey())), pauseFor(100)},
                           {waited(Waited::TimeUp).at(1000), look()},
                           {looked(ours(readingAKey())), waitFor(1000)},
                           {waited(Waited::TimeUp).at(60000), look()},
                           {looked(ours(readingAKey())), waitFor(1000)},
                           {waited(Waited::TimeUp).at(61000), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        Row{"ANoticeIsNotKeptOnceItsByteWasFoundGone",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}}},
        Row{"TwoBytesLostReadInLineLookingEverySecond",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)}}},
        // Two bytes taken in another program's mode that polls: no read there would wait for a
        // byte, so none is made in line.
        Row{"TwoBytesLostInAPollingModeAreNoReasonToReadInLine",
            take(lineMode()) + wokenToFind(polling()) +
                Transcript{{foreground(), waitFor(1000)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(polling()), askForeground()},
                           {foreground(), readAtOnce()},
                           {readZero(), look()},
                           {looked(polling()), askForeground()},
                           {foreground(), pauseFor(1000)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(polling()), askForeground()},
                           {foreground(), readAtOnce()},
                           {readZero(), look()},
                           {looked(polling()), askForeground()},
                           {foreground(), pauseFor(1000)}}},
        // The look after a byte gone made late, past the second of quick looks: the pause off
        // the terminal is still a tenth of a second, then the wait sleeps.
        Row{"APauseAfterALateLookIsATenthOfASecond",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())).at(1500), pauseFor(100)},
                           {waited(Waited::TimeUp).at(1600), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        // However long it reads in line, it looks once a second: line mode put back by another
        // program, a move of the foreground, a stop then fg are all seen within a second.
        Row{"InLineItLooksEverySecondForAsLongAsItLasts",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(1000), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(60000), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)}}},
        // Two keys taken by a reader in its own mode, found at the start; line mode put back
        // more than a second later is the user's, and is what is given back.
        Row{"LineModePutBackLongAfterIsSeenInLine",
            take(readingAKey()) + byteTakenByAnother(ours(readingAKey())) +
                Transcript{{looked(ours(readingAKey())), pauseFor(100)}} +
                byteTakenByAnother(ours(readingAKey())) +
                Transcript{{looked(ours(readingAKey())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(1000), look()},
                           {looked(ours(readingAKey())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(5000), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}} +
                keyCame('x') + givenBackFromOurs(lineMode(), 'x')},
        // A script's group that lost the foreground while it read in line: it is seen at the
        // next look, and with the group orphaned, no stop comes of it.
        Row{"AForegroundLostWhileInLineIsSeenAtTheNextLook",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(2500), look()},
                           {looked(lineMode()), askForeground()},
                           {background(), stopGroup(SIGTTOU)},
                           {continued().noting({SIGTTOU}), look()},
                           {looked(lineMode()), askForeground()},
                           {background(), stop(SIGTTOU)},
                           {continued(), noByte()}}},
        // The same byte, found readable and gone again before its notice came, counts once;
        // its notice, when it comes, is no new input.
        Row{"ASlowReadersByteCountsOnce",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::TimeUp).at(100), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), waitFor(100)}}},
        // With no notices on this system, each byte found gone after the wait counts.
        Row{"WithoutNoticesEachByteGoneAfterTheWaitCounts",
            take(lineMode()) + Transcript{{waited(Waited::Ready), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readNothing(), look()},
                                          {looked(ours(lineMode())), pauseFor(100)},
                                          {waited(Waited::TimeUp).at(100), look()},
                                          {looked(ours(lineMode())), waitFor(100)},
                                          {waited(Waited::Ready), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readNothing(), look()},
                                          {looked(ours(lineMode())), askForeground()},
                                          {foreground(), readInLine(1000)}},
            Setup{true, true, true, false}},
        // A wait ready with no notice held back: another process took the notices (the
        // descriptor's ownership). They are asked for again, and the byte gone counts.
        Row{"NoticesGoneAreAskedForAgainAndEachByteGoneCounts",
            take(lineMode()) + Transcript{{waited(Waited::Ready), command(Kind::AskForNotices)},
                                          {continued(), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readNothing(), look()},
                                          {looked(ours(lineMode())), pauseFor(100)},
                                          {waited(Waited::TimeUp).at(100), look()},
                                          {looked(ours(lineMode())), waitFor(100)},
                                          {waited(Waited::Ready), command(Kind::AskForNotices)},
                                          {continued(), askForeground()},
                                          {foreground(), readAtOnce()},
                                          {readNothing(), look()},
                                          {looked(ours(lineMode())), askForeground()},
                                          {foreground(), readInLine(1000)}}},
        // A byte noticed and found gone, found again by a wait with no notice held back: a
        // reader starved of the processor has not taken it yet. It counts once.
        Row{"ANoticedByteFoundAgainWithoutANoticeCountsOnce",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::TimeUp).at(100), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {waited(Waited::Ready), command(Kind::AskForNotices)},
                           {continued(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)}}},
        Row{"ANoticeAfterItsByteWasCountedIsANewByteOnce",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()}}},
        // A byte read after the wait with its notice held back: the notice tells of that byte,
        // not of one taken from under us.
        Row{"ANoticeOfAByteReadIsNoByteLost",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {got(0x1b), deliver(0x1b)},
                           {want(milliseconds(100)), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {waited(Waited::Interrupted).input().at(10), look()},
                           {looked(ours(lineMode())), waitFor(90)}}},
        // Read at once for a notice that came: a notice held back then is a new byte's.
        Row{"AByteReadAtOnceOwesNoNotice",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()},
                           {got(0x1b).noticePending(), deliver(0x1b)},
                           {want(milliseconds(100)), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {waited(Waited::Interrupted).input().at(10), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()}}},
        // A continue that came meanwhile took the owed notice with it: the next is new input.
        Row{"ANoticeAfterAContinueIsNewInput",
            take(lineMode()) +
                Transcript{{ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::Interrupted).noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(100)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()}}},
        Row{"AContinueThatEndsNoStopKeepsTheCount",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::Interrupted).noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)}}},
        Row{"OurStopStartsTheCountAgain",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}).input(), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        // Beside a reader already known, continues that end no stop must not hide its keys:
        // a notice along with one is input like any other.
        Row{"BesideAKnownReaderANoticeWithAContinueIsInput",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::Interrupted).noting({SIGCONT}).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)}}},
        Row{"InputThatCameWhileStoppedIsNoKeyLost",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)}}},
        // Held back while we were stopped, it comes a let-in later, alone: the shell's input.
        Row{"ANoticeHeldBackWhileStoppedIsForgotten",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).noticePending(), look()},
                           {looked(ours(lineMode())).noticePending(), askForeground()},
                           {foreground().noticePending(), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()}}},
        Row{"AReadInLineCutShortLosesNothing",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().noting({SIGCONT}), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)}}},
        Row{"InAnothersModeItLooksEverySecondForAsLongAsItIsOn",
            take(lineMode()) + wokenToFind(readingAKey()) +
                Transcript{{foreground(), waitFor(1000)},
                           {waited(Waited::TimeUp).at(60000), look()},
                           {looked(readingAKey()), askForeground()},
                           {foreground(), waitFor(1000)}}},
        // "stty -icanon -echo -iexten -ixon; cat | payreport": a wait mode from the start is
        // no reason to stay out of line.
        Row{"InAWaitModeFoundAtTheStartItStillReadsInLine",
            Transcript{{want(), look()},
                       {looked(waitModeByHand()), askForeground()},
                       {foreground(), waitFor(1000)}} +
                byteTakenByAnother(waitModeByHand()) +
                Transcript{{looked(waitModeByHand()), askForeground()},
                           {foreground(), pauseFor(1000)}} +
                byteTakenByAnother(waitModeByHand()) +
                Transcript{{looked(waitModeByHand()), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(1000), look()},
                           {looked(waitModeByHand()), askForeground()},
                           {foreground(), readInLine(1000)}}},
        Row{"TheHoldOffBoundsAReadInLine",
            take(lineMode()) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().bound().at(1000), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().parentGone().at(1500), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), readInLine(100)}}},
        // A notice held back at one wait tells of that wait's byte alone: a byte read, or found
        // gone, after a notice that came later owes nothing.
        Row{"ANoticeHeldBackAtAnEarlierWaitIsOwedByNoLaterRead",
            take(lineMode()) +
                Transcript{{ready().noticePending(), askForeground()},
                           {foreground(), readAtOnce()},
                           {got('a'), deliver('a')},
                           {want(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()},
                           {got('b'), deliver('b')},
                           {want(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())), pauseFor(100)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()}}},
        // Held back while we were stopped, then gone without coming: the next notice is new.
        Row{"ANoticeHeldBackWhileStoppedThatNeverCameForgetsNothingLater",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).noticePending(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(kNoBound)},
                           {waited(Waited::Interrupted).input(), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()}}},
        // Input noticed with a stop was the stop's own key: once continued, it is not read.
        Row{"InputNoticedWithAStopIsTheStopsKey",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).input().noting({SIGTSTP}), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}},
        // In another program's wait mode nothing is written back to end the count: our stop
        // does.
        Row{"OurStopStartsTheCountAgainInAnothersMode",
            Transcript{{want(), look()},
                       {looked(waitModeByHand()), askForeground()},
                       {foreground(), waitFor(1000)}} +
                byteTakenByAnother(waitModeByHand()) +
                Transcript{{looked(waitModeByHand()), askForeground()},
                           {foreground(), pauseFor(1000)}} +
                byteTakenByAnother(waitModeByHand()) +
                Transcript{{looked(waitModeByHand()), askForeground()},
                           {foreground(), readInLine(1000)},
                           {readNothing().noting({SIGTSTP}), stop(SIGTSTP)},
                           {continued().noting({SIGCONT}), look()},
                           {looked(waitModeByHand()), askForeground()},
                           {foreground(), waitFor(1000)}}},
        Row{"AfterTheHoldOffItWakesNoMore",
            take(lineMode()) +
                Transcript{{waited(Waited::Interrupted).parentGone(), look()},
                           {looked(ours(lineMode())), write(lineMode(), 0)},
                           {wrote(), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), waitFor(100)},
                           {waited(Waited::TimeUp).at(100), look()},
                           {looked(lineMode()), askForeground()},
                           {foreground(), write(ours(lineMode()), SIGTTOU)},
                           {wrote(), look()},
                           {looked(ours(lineMode())), waitFor(kNoBound)}}}),
    CaseName());

// ---- The rest of a key: its limit, and the last look once it is over.

// The first byte, Esc, read; then the rest wanted within 100 ms. The notice of Esc, held back
// when it was read, comes at once, and is no new input.
Transcript escThenRestWanted(int limit = 100) {
    return take(lineMode()) + keyCame(0x1b) +
           Transcript{{want(milliseconds(limit)), look()},
                      {looked(ours(lineMode())), waitFor(limit)},
                      {waited(Waited::Interrupted).input(), look()},
                      {looked(ours(lineMode())), waitFor(limit)}};
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Transcripts,
    ::testing::Values(
        Row{"TheRestOfAKeyWaitsItsLimit",
            escThenRestWanted() + Transcript{{waited(Waited::Interrupted).at(30), look()},
                                             {looked(ours(lineMode())), waitFor(70)}}},
        Row{"OverTheLimitItLooksOnceMoreThenEnds",
            escThenRestWanted() + Transcript{{waited(Waited::TimeUp).at(100), look()},
                                             {looked(ours(lineMode())), waitFor(0)},
                                             {waited(Waited::TimeUp), look()},
                                             {looked(ours(lineMode())), noByte()},
                                             {keyDone(), look()},
                                             {looked(ours(lineMode())), write(lineMode(), 0)},
                                             {wrote(), finish(0x1b)}}},
        Row{"EachByteGetsItsOwnLastLook",
            escThenRestWanted() +
                Transcript{{waited(Waited::TimeUp).at(100), look()},
                           {looked(ours(lineMode())), waitFor(0)},
                           {ready(), askForeground()},
                           {foreground(), readAtOnce()},
                           {got('['), deliver('[')},
                           {want(milliseconds(100)), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {waited(Waited::TimeUp).at(200), look()},
                           {looked(ours(lineMode())), waitFor(0)}}},
        Row{"TheRestOfAKeyNeverReadsInLine",
            escThenRestWanted(1000) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}} +
                byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(100)}}},
        Row{"LookingAgainNeverLengthensAShorterLimit",
            escThenRestWanted(50) + byteTakenByAnother(ours(lineMode())) +
                Transcript{{looked(ours(lineMode())), pauseFor(50)}}},
        // Esc, then SIGSTOP at 20 ms and SIGCONT at 140 ms, the rest typed meanwhile: the
        // continue is too soon to show a stop, and the last look takes the rest.
        Row{"AShortStopInsideAKeyStillGetsTheLastLook",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).at(140), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(0)}}},
        // The last look, after a continue inside the key, is a wait too: a byte it finds is read
        // only after another look at the foreground.
        Row{"TheLastLookLetsStopsInToo",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).at(140), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(0)},
                           {ready(), askForeground()},
                           {foreground(), readAtOnce()}}},
        // Late by the lateness itself, and no more, a wake-up still shows no stop.
        Row{"AContinueLateByTheLatenessExactlyIsNoStop",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).at(150), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(0)}}},
        Row{"AContinueJustPastTheLatenessStartsTheLimitAgain",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).at(151), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(100)}}},
        Row{"ALimitStartedAgainGetsItsOwnLastLook",
            escThenRestWanted() +
                Transcript{{waited(Waited::TimeUp).at(100), look()},
                           {looked(ours(lineMode())), waitFor(0)},
                           {waited(Waited::Interrupted).noting({SIGCONT}).at(151), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(100)},
                           {waited(Waited::TimeUp).at(251), look()},
                           {looked(ours(lineMode())), waitFor(0)}}},
        Row{"AContinueWithinTheLimitChangesNothing",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).noting({SIGCONT}).at(40), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), waitFor(60)}}},
        // Esc noticed and read at once, its notice gone; the rest found by the last look, with
        // a notice held back: that notice is the rest's, owed.
        Row{"TheLastLookOwesTheNoticeOfTheByteItFinds",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).input().at(50), look()},
                           {looked(ours(lineMode())), askForeground()},
                           {foreground(), readAtOnce()},
                           {readNothing(), look()},
                           {looked(ours(lineMode())).at(100), waitFor(0)},
                           {ready().noticePending(), askForeground()},
                           {foreground(), readAtOnce()},
                           {got('['), deliver('[')},
                           {want(milliseconds(100)), look()},
                           {looked(ours(lineMode())), waitFor(100)},
                           {waited(Waited::Interrupted).input().at(110), look()},
                           {looked(ours(lineMode())), waitFor(90)}}},
        Row{"TheKeysFirstByteIsTheResult",
            escThenRestWanted() + Transcript{{ready(), askForeground()},
                                             {foreground(), readAtOnce()},
                                             {got('['), deliver('[')}} +
                givenBackFromOurs(lineMode(), 0x1b)},
        Row{"TheLastPartOfAMillisecondIsWaitedNotSpun",
            escThenRestWanted() +
                Transcript{{waited(Waited::Interrupted).at(99), look()},
                           {looked(ours(lineMode())), waitFor(1)},
                           {waited(Waited::Interrupted).atMicroseconds(99500), look()},
                           {looked(ours(lineMode())), waitFor(1)}}}),
    CaseName());

// ---- The wait mode itself.

TEST(WaitMode, LetsEveryKeyThroughAndKeepsTheRestAsFound) {
    termios found = lineMode();
    found.c_iflag |= IGNCR | INLCR;
    const termios waiting = console::waitModeFrom(found);
    EXPECT_EQ(waiting.c_iflag & (IGNCR | IXON), 0U) << "Enter or Ctrl+S would not reach it";
    EXPECT_EQ(waiting.c_iflag & (ICRNL | INLCR), ICRNL | INLCR);
    EXPECT_EQ(waiting.c_lflag & (ICANON | ECHO | IEXTEN), 0U);
    EXPECT_NE(waiting.c_lflag & ISIG, 0U) << "Ctrl+C would no longer interrupt";
    EXPECT_EQ(waiting.c_oflag, found.c_oflag);
    EXPECT_TRUE(console::holdsWaitMode(waiting));
    EXPECT_FALSE(console::holdsWaitMode(found));
    termios ignoringEnter = waiting;
    ignoringEnter.c_iflag |= IGNCR;
    EXPECT_FALSE(console::holdsWaitMode(ignoringEnter));
}

}  // namespace
