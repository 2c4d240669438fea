// The key wait's decisions as tables of events: what the loop saw, in order, and what the rules
// then say to do. No terminal, no signal and no clock of the system: time is what the row says.

#include "unix/wait_rules.h"

#include "case_name.h"

#include <gtest/gtest.h>

#include <termios.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace {

using console::AfterWrite;
using console::GiveBack;
using console::Plan;
using console::Reading;
using console::Take;
using std::chrono::milliseconds;

// Settings as a terminal has them: a shell's line mode, and a program's reading a key its own
// way (bash's read -s -n 1: no line mode, no echo, flow control and Ctrl+V still on).
termios lineMode() {
    // Starting from zeroes keeps the fields not named here equal between any two settings built in
    // these tests, so rows compare just the bits they change.
    termios settings{};
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_cflag = CS8 | CREAD;
    settings.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    // With ICANON off, VMIN 1 and the zeroed VTIME make a read block until one byte is there.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VINTR] = 3;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    return settings;
}

termios readingAKey() {
    termios settings = lineMode();
    // IEXTEN and IXON stay on, which is the difference from waitModeByHand(): found first, this
    // mode is expected to be taken for the user's and written over, while that one is left as it
    // is.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOK);
    return settings;
}

// As "stty -icanon -echo -iexten -ixon": a whole key-wait mode, made by hand.
termios waitModeByHand() {
    termios settings = lineMode();
    // ISIG and ICRNL stay on, as in the mode that waitModeFrom() makes, so Ctrl+C still interrupts
    // and Enter still arrives as a newline.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    return settings;
}

termios withErase(termios settings) {
    // The erase character has no part in line mode or echo, so the settings stay of the same kind
    // and yet can be told from the ones passed in. The argument is a copy; the caller's settings
    // do not change.
    settings.c_cc[VERASE] = '\b';
    return settings;
}

// The rules and the loop's side of them: a terminal that holds what was last written, and a
// clock that moves only when the row says so.
struct Rig {
    // true is for a parent that led a process group. With false, as one row below sets it, the
    // parent's end is expected to change nothing.
    console::WaitRules rules{true};
    console::WaitClock::time_point now{std::chrono::seconds(1000)};
    termios onTerminal = lineMode();
    bool foreground = true;
    // Empty until take() has run. A row of Taking whose steps take nothing would therefore fail
    // its comparison rather than pass by accident.
    std::optional<Take> lastTake;

    // The loop's take: a look, the foreground if asked, and the write if told, which the
    // terminal takes whole.
    Take take() {
        // The settings are judged first, and the foreground and the time come in only if that
        // answer is AskForeground. A test that calls the rules directly must keep this order too.
        Take take = rules.looked(onTerminal);
        if (take == Take::AskForeground) {
            take = rules.inForeground(foreground, now);
        }
        // Recorded before the write, so this is the decision itself and not what came of it.
        lastTake = take;
        if (take == Take::WriteWaitMode) {
            // The terminal changes first and wrote() is then shown what it holds, as if read back.
            // The false says that nothing disturbed the write; a mode that is there whole is then
            // expected to be Done at the first try.
            onTerminal = rules.waitMode();
            EXPECT_EQ(rules.wrote(onTerminal, false), AfterWrite::Done);
        }
        return take;
    }
    void startFirstByte() { rules.startByte(std::nullopt, now); }
    template <typename Duration>
    void after(Duration time) {
        // Any duration that converts to the clock's own without loss will do, so rows can pass
        // microseconds as well as minutes.
        now += time;
    }
    // The three flags, in order, are a continue, new input and the parent's end. The result of
    // noted() says whether the terminal must be given back now, and parentEnded() is the helper
    // that hands it on.
    void continued() { rules.noted({true, false, false}, now); }
    void input() { rules.noted({false, true, false}, now); }
    bool parentEnded() { return rules.noted({false, false, true}, now); }
    // Reports a byte that was gone when the loop came to read it. How it was being read matters:
    // two losses with AtOnce are expected to lead to reading in line, while two with InLine lead
    // to nothing.
    void lost(Reading reading) { rules.byteGone(reading, now); }
    void ourStop() {
        // The rules hear first that the loop stopped itself, then of the continue that ended the
        // stop. A continue alone is expected to keep the count of lost bytes; this pair clears it.
        rules.stoppedAndContinued();
        continued();
    }
    // The loop's give-back: the user's settings, where the rules allow it.
    void giveBack() {
        // The terminal gets the settings before givenBack() is called, because from then on the
        // rules are expected to refuse a second give-back.
        if (givesBack()) {
            onTerminal = rules.usersSettings();
            rules.givenBack();
        }
    }
    bool givesBack() {
        // Asks without writing, so a test can put the question at the end and still look at
        // usersSettings(). As in take(), the foreground is looked up only where the rules want it.
        GiveBack giveBack = rules.giveBack(onTerminal);
        if (giveBack == GiveBack::AskForeground) {
            giveBack = rules.giveBackInForeground(foreground);
        }
        return giveBack == GiveBack::Write;
    }
};

using Steps = std::function<void(Rig&)>;

// ---- Whose settings the terminal holds.

struct TakeCase {
    const char* name;
    Steps steps;  // up to the last take
    Take expected;
    // A row that leaves this out does not skip the check: it expects that nothing is given back.
    std::optional<termios> givenBack = {};  // what the end gives back, if anything
    // googletest finds this by its name and prints the row's name when a case fails, instead of
    // the raw bytes of the struct.
    friend void PrintTo(const TakeCase& row, std::ostream* out) { *out << row.name; }
};

class Taking : public ::testing::TestWithParam<TakeCase> {};

TEST_P(Taking, DecidesWhoseSettingsTheseAre) {
    Rig rig;
    // The byte is started before the row's events, without a limit, since these rows ask whose the
    // settings are and not how long to wait.
    rig.startFirstByte();
    GetParam().steps(rig);
    EXPECT_EQ(rig.lastTake, GetParam().expected);
    // The question is put with the foreground as the row left it. A row that ended in the
    // background can still expect a give-back, if the terminal holds our mode.
    const bool givesBack = rig.givesBack();
    EXPECT_EQ(givesBack, GetParam().givenBack.has_value());
    // EXPECT_EQ does not stop the test, so the second condition keeps a failed row from reading an
    // empty optional.
    if (givesBack && GetParam().givenBack) {
        EXPECT_EQ(console::sameSettings(rig.rules.usersSettings(), *GetParam().givenBack), true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, Taking,
    ::testing::Values(
        TakeCase{"FirstFoundLineModeIsTheUsers", [](Rig& r) { r.take(); }, Take::WriteWaitMode,
                 lineMode()},
        TakeCase{"FirstFoundWithoutLineModeIsTheUsersToo",
                 [](Rig& r) {
                     // Set before the first take, when nothing has been written yet, so there is
                     // nobody but the user to whom the mode could belong.
                     r.onTerminal = readingAKey();
                     r.take();
                 },
                 Take::WriteWaitMode, readingAKey()},
        TakeCase{"FirstFoundWaitModeIsWaitedInAsItIs",
                 [](Rig& r) {
                     // Nothing is written over this mode, so there is nothing to give back either,
                     // and the row names no settings for the end.
                     r.onTerminal = waitModeByHand();
                     r.take();
                 },
                 Take::AsItIs},
        TakeCase{"OursAgainCostsOneLook",
                 [](Rig& r) {
                     // The first take writes the wait mode; the second finds that same mode on the
                     // terminal and has nothing to write.
                     r.take();
                     r.take();
                 },
                 Take::Ours, lineMode()},
        // Another program reads a key its own way after we took the terminal: its mode is
        // not the user's, and the user's are what is given back.
        TakeCase{"AnothersModeSetSinceIsNotTheUsers",
                 [](Rig& r) {
                     r.take();
                     r.onTerminal = readingAKey();
                     r.take();
                 },
                 Take::AsItIs, lineMode()},
        TakeCase{"LineModeHandedBackIsTheUsers",
                 [](Rig& r) {
                     r.take();
                     // The changed erase character shows which settings are remembered: the ones
                     // found now, not the plain line mode of the first take.
                     r.onTerminal = withErase(lineMode());
                     r.take();
                 },
                 Take::WriteWaitMode, withErase(lineMode())},
        TakeCase{"ASttyWhileStoppedIsTheUsers",
                 [](Rig& r) {
                     r.take();
                     // Without this stop the same kind of mode counts as another program's, as in
                     // AnothersModeSetSinceIsNotTheUsers. After it, the mode is taken for one the
                     // user set at the shell.
                     r.ourStop();
                     r.onTerminal = withErase(readingAKey());
                     r.take();
                 },
                 Take::WriteWaitMode, withErase(readingAKey())},
        TakeCase{"OursAfterAContinueInTheBackgroundStops",
                 [](Rig& r) {
                     r.take();
                     // A continue makes the rules ask about the foreground again, even though the
                     // terminal still holds our mode. Here the answer is no, so the loop must
                     // stop; the next row gives the other answer and goes on.
                     r.continued();
                     r.foreground = false;
                     r.take();
                 },
                 Take::StopInBackground, lineMode()},
        TakeCase{"OursAfterAContinueInTheForegroundIsOurs",
                 [](Rig& r) {
                     r.take();
                     r.continued();
                     r.take();
                 },
                 Take::Ours, lineMode()},
        TakeCase{"InTheBackgroundAtTheStartStopsAndTakesNothing",
                 [](Rig& r) {
                     r.foreground = false;
                     r.take();
                 },
                 Take::StopInBackground},
        TakeCase{"AnothersWaitModeInTheBackgroundIsNotWritten",
                 [](Rig& r) {
                     r.take();
                     // The erase character makes this differ from the mode the rig wrote. In the
                     // background and with a mode that is not exactly ours, the rules must neither
                     // write nor give back.
                     r.onTerminal = withErase(waitModeByHand());
                     r.foreground = false;
                     r.take();
                 },
                 Take::StopInBackground},
        TakeCase{"HeldOffAfterTheParentsEnd",
                 [](Rig& r) {
                     r.take();
                     EXPECT_TRUE(r.parentEnded()) << "it did not give the terminal back";
                     r.giveBack();
                     // One millisecond short of the hold-off: the line mode just given back is
                     // left alone. TakenAgainOnceTheHoldOffIsOver goes on to 100 ms, where it is
                     // taken again.
                     r.after(milliseconds(99));
                     r.take();
                 },
                 Take::AsItIs},
        TakeCase{"TheEndOfAParentThatLedNoGroupChangesNothing",
                 [](Rig& r) {
                     // These rules replace the ones the test started a byte on. The row asks for
                     // no plan, so it starts no other byte.
                     console::WaitRules rules(false);
                     r.rules = rules;
                     r.take();
                     EXPECT_FALSE(r.parentEnded()) << "it gave the terminal back";
                     r.take();
                 },
                 Take::Ours, lineMode()},
        TakeCase{"TakenAgainOnceTheHoldOffIsOver",
                 [](Rig& r) {
                     r.take();
                     r.parentEnded();
                     r.giveBack();
                     // The hold-off is over at exactly 100 ms, not after it. The settings found
                     // are the ones given back before, so they are the user's once more.
                     r.after(milliseconds(100));
                     r.take();
                 },
                 Take::WriteWaitMode, lineMode()}),
    CaseName());

// ---- Writing the mode: only tries that nothing disturbed count towards a refusal.

TEST(Writing, ARefusedModeGetsThreeUndisturbedTries) {
    Rig rig;
    rig.startFirstByte();
    // The flag says whether something disturbed the try. Tries 0, 2 and 4 are undisturbed and
    // count as one, two and three, so the last one fails; tries 1 and 3 do not count and are
    // simply made again, without a give-back.
    const std::vector<std::pair<bool, AfterWrite>> tries{
        {false, AfterWrite::GiveBackAndTryAgain}, {true, AfterWrite::TryAgain},
        {false, AfterWrite::GiveBackAndTryAgain}, {true, AfterWrite::TryAgain},
        {false, AfterWrite::GiveBackAndFail}};
    for (std::size_t i = 0; i < tries.size(); ++i) {
        // Every try starts over with a look and the foreground question. The asserts end the test
        // if that order breaks, since the answers of wrote() would then mean nothing.
        ASSERT_EQ(rig.rules.looked(lineMode()), Take::AskForeground);
        ASSERT_EQ(rig.rules.inForeground(true, rig.now), Take::WriteWaitMode);
        // The terminal is said to hold line mode still, as after a write it refused. That is why
        // the test calls the rules itself: Rig::take() has a terminal that accepts everything.
        EXPECT_EQ(rig.rules.wrote(lineMode(), tries[i].first), tries[i].second) << "try " << i;
    }
    EXPECT_FALSE(rig.givesBack()) << "a mode never taken is given back";
}

// ---- Giving back: in the foreground, or wherever the terminal holds exactly our mode.

struct GiveBackCase {
    const char* name;
    bool written;
    // False puts other settings on the terminal after the take, in place of the mode it wrote.
    bool stillOurs;
    bool foreground;
    bool givesBack;
    friend void PrintTo(const GiveBackCase& row, std::ostream* out) { *out << row.name; }
};

class GivingBack : public ::testing::TestWithParam<GiveBackCase> {};

TEST_P(GivingBack, WritesTheUsersSettingsOnlyWhereNobodyElsesAreAtStake) {
    const GiveBackCase& row = GetParam();
    Rig rig;
    rig.startFirstByte();
    if (row.written) {
        rig.take();
    }
    if (!row.stillOurs) {
        rig.onTerminal = withErase(lineMode());
    }
    rig.foreground = row.foreground;
    EXPECT_EQ(rig.givesBack(), row.givesBack);
    if (row.givesBack) {
        // The terminal is left as it was, so the refusal that follows can come from givenBack()
        // alone.
        rig.rules.givenBack();
        EXPECT_FALSE(rig.givesBack()) << "given back twice";
    }
}

// The rows come down to this: give back if the mode was written and the terminal is either still
// ours or in the foreground. The fourth row fails the second half, the fifth the first.
INSTANTIATE_TEST_SUITE_P(
    Events, GivingBack,
    ::testing::Values(GiveBackCase{"OursInTheForeground", true, true, true, true},
                      GiveBackCase{"OursInTheBackground", true, true, false, true},
                      GiveBackCase{"ChangedInTheForeground", true, false, true, true},
                      GiveBackCase{"ChangedInTheBackground", true, false, false, false},
                      GiveBackCase{"NothingWritten", false, true, true, false}),
    CaseName());

// ---- How to wait for a byte, and how long.

struct PlanCase {
    const char* name;
    std::optional<milliseconds> limit;  // the byte's
    Steps steps;
    bool end;
    Reading reading;
    // Empty means a wait without end; zero means a look that does not wait.
    std::optional<milliseconds> wait;
    friend void PrintTo(const PlanCase& row, std::ostream* out) { *out << row.name; }
};

class Planning : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Planning, WaitsAsTheEventsSay) {
    const PlanCase& row = GetParam();
    Rig rig;
    rig.rules.startByte(row.limit, rig.now);
    // The wait mode is already on when the row's steps begin, so a row that is about another mode
    // sets it and takes again.
    rig.take();
    row.steps(rig);
    // plan() is not a mere question: at the limit the first call grants a last look and the next
    // one ends the byte. It is therefore called once here, after the steps.
    const Plan plan = rig.rules.plan(rig.now);
    EXPECT_EQ(plan.end, row.end);
    // Once the byte has ended there is nothing left to read or wait for, so the last two columns
    // of such a row are not compared.
    if (!row.end) {
        EXPECT_EQ(plan.reading, row.reading);
        EXPECT_EQ(plan.wait, row.wait);
    }
}

constexpr auto kNoLimit = std::nullopt;
constexpr milliseconds kMayFollow{100};

INSTANTIATE_TEST_SUITE_P(
    Events, Planning,
    ::testing::Values(
        PlanCase{"ThFirstByteWaitsWithNoLimit", kNoLimit, [](Rig&) {}, false,
                 Reading::AfterTheWait, kNoLimit},
        PlanCase{"InputNoticedIsReadAtOnce", kNoLimit, [](Rig& r) { r.input(); }, false,
                 Reading::AtOnce, kNoLimit},
        PlanCase{"OneByteLostLooksAgain", kNoLimit,
                 [](Rig& r) { r.lost(Reading::AtOnce); }, false, Reading::AfterTheWait,
                 console::kLookAgain},
        PlanCase{"OneByteLostAndSettledWakesNoMore", kNoLimit,
                 [](Rig& r) {
                     // A lost byte bounds the wait by kLookAgain for a time. Once kKeepLooking has
                     // passed with no other loss, the wait has no bound again and the loop can
                     // sleep.
                     r.lost(Reading::AtOnce);
                     r.after(console::kKeepLooking);
                 },
                 false, Reading::AfterTheWait, kNoLimit},
        PlanCase{"TwoBytesLostReadInLineBoundedWhileLooking", kNoLimit,
                 [](Rig& r) {
                     r.lost(Reading::AtOnce);
                     // The second loss is what changes the way of reading: after one, the row
                     // above still expects AfterTheWait.
                     r.lost(Reading::AtOnce);
                 },
                 false, Reading::InLine, console::kLookAgain},
        PlanCase{"InLineUnboundedOnceSettled", kNoLimit,
                 [](Rig& r) {
                     r.lost(Reading::AtOnce);
                     r.lost(Reading::AtOnce);
                     r.after(console::kKeepLooking);
                 },
                 false, Reading::InLine, kNoLimit},
        // The same byte, found readable and gone again before its notice came, counts once;
        // its notice, when it comes, is no new input.
        PlanCase{"ASlowReadersByteCountsOnce", kNoLimit,
                 [](Rig& r) {
                     // A byte lost after the wait has a notice still to come. Until it does,
                     // another such loss is taken for the same byte, so the count stays at one and
                     // reading does not go in line.
                     r.lost(Reading::AfterTheWait);
                     r.lost(Reading::AfterTheWait);
                     r.input();
                 },
                 false, Reading::AfterTheWait, console::kLookAgain},
        PlanCase{"ANoticeAfterItsByteWasCountedIsANewByteOnce", kNoLimit,
                 [](Rig& r) {
                     r.lost(Reading::AfterTheWait);
                     r.input();
                     // The first notice belongs to the byte already counted; the second has no
                     // such byte and so means new input, to be read at once.
                     r.input();
                 },
                 false, Reading::AtOnce, console::kLookAgain},
        // A continue that came meanwhile took the owed notice with it: the next is new input.
        PlanCase{"ANoticeAfterAContinueIsNewInput", kNoLimit,
                 [](Rig& r) {
                     r.lost(Reading::AfterTheWait);
                     r.continued();
                     r.input();
                 },
                 false, Reading::AtOnce, console::kLookAgain},
        PlanCase{"AContinueThatEndsNoStopKeepsTheCount", kNoLimit,
                 [](Rig& r) {
                     r.lost(Reading::AtOnce);
                     r.continued();
                     r.lost(Reading::AtOnce);
                 },
                 false, Reading::InLine, console::kLookAgain},
        PlanCase{"OurStopStartsTheCountAgain", kNoLimit,
                 [](Rig& r) {
                     // Two losses would mean reading in line, as above. The stop clears the count
                     // and the looking again with it, so the wait has neither.
                     r.lost(Reading::AtOnce);
                     r.lost(Reading::AtOnce);
                     r.ourStop();
                     r.take();
                 },
                 false, Reading::AfterTheWait, kNoLimit},
        PlanCase{"InputThatCameWhileStoppedIsNoKeyLost", kNoLimit,
                 [](Rig& r) {
                     // Both flags come in one report. Input noticed together with a continue is
                     // not taken as a byte that waits, or the plan would be to read at once.
                     r.rules.noted({true, true, false}, r.now);
                     r.take();
                 },
                 false, Reading::AfterTheWait, kNoLimit},
        PlanCase{"AReadInLineCutShortLosesNothing", kNoLimit,
                 [](Rig& r) {
                     r.lost(Reading::InLine);
                     r.lost(Reading::InLine);
                 },
                 false, Reading::AfterTheWait, kNoLimit},
        PlanCase{"InAnothersModeItLooksAgainForAsLongAsItIsOn", kNoLimit,
                 [](Rig& r) {
                     r.onTerminal = readingAKey();
                     r.take();
                     // After a minute the wait is still bounded, since the bound here comes from
                     // the other program's mode and lasts as long as it does.
                     r.after(std::chrono::seconds(60));
                 },
                 false, Reading::AfterTheWait, console::kLookAgain},
        // "stty -icanon -echo -iexten -ixon; cat | payreport": a wait mode from the start is
        // no reason to stay out of line.
        PlanCase{"InAWaitModeFoundAtTheStartItStillReadsInLine", kNoLimit,
                 [](Rig& r) {
                     r.onTerminal = waitModeByHand();
                     r.take();
                     r.lost(Reading::AtOnce);
                     r.lost(Reading::AtOnce);
                     r.after(console::kKeepLooking);
                 },
                 false, Reading::InLine, kNoLimit},
        PlanCase{"HoldingOffLooksAgain", kNoLimit,
                 [](Rig& r) {
                     r.parentEnded();
                     r.giveBack();
                     // During the hold-off this take leaves the terminal alone. The bounded wait
                     // is what brings the loop back to take it later.
                     r.take();
                 },
                 false, Reading::AfterTheWait, console::kLookAgain},
        PlanCase{"AfterTheHoldOffItWakesNoMore", kNoLimit,
                 [](Rig& r) {
                     r.parentEnded();
                     r.giveBack();
                     // One such wait is expected to outlast the hold-off, so the next look takes
                     // the terminal again and no bound is left.
                     r.after(console::kLookAgain);
                     r.take();
                 },
                 false, Reading::AfterTheWait, kNoLimit},
        PlanCase{"TheRestOfAKeyWaitsItsLimit", kMayFollow, [](Rig& r) { r.after(milliseconds(30)); },
                 false, Reading::AfterTheWait, milliseconds(70)},
        PlanCase{"TheLastPartOfAMillisecondIsWaitedNotSpun", kMayFollow,
                 [](Rig& r) { r.after(std::chrono::microseconds(99500)); }, false,
                 Reading::AfterTheWait, milliseconds(1)},
        PlanCase{"TheRestOfAKeyNeverReadsInLine", milliseconds(1000),
                 [](Rig& r) {
                     // Without a limit these two losses would lead to reading in line. In line
                     // mode input is handed over a line at a time, and the rest of a key brings no
                     // end of line, so a byte with a limit stays out of it.
                     r.lost(Reading::AtOnce);
                     r.lost(Reading::AtOnce);
                 },
                 false, Reading::AfterTheWait, console::kLookAgain},
        PlanCase{"LookingAgainNeverLengthensAShorterLimit", milliseconds(50),
                 [](Rig& r) { r.lost(Reading::AtOnce); }, false, Reading::AfterTheWait,
                 milliseconds(50)},
        PlanCase{"OverTheLimitItLooksOnceMore", kMayFollow,
                 [](Rig& r) { r.after(kMayFollow); }, false, Reading::AfterTheWait,
                 milliseconds(0)},
        PlanCase{"AfterThatLookItEnds", kMayFollow,
                 [](Rig& r) {
                     r.after(kMayFollow);
                     // Uses up the last look. No time passes before the test asks again, so it is
                     // this call, not the clock, that ends the byte.
                     r.rules.plan(r.now);
                 },
                 true, Reading::AfterTheWait, std::nullopt},
        // Esc, then SIGSTOP at 20 ms and SIGCONT at 140 ms, the rest typed meanwhile: the
        // continue is too soon to show a stop, and the last look takes the rest.
        PlanCase{"AShortStopInsideAKeyStillGetsTheLastLook", kMayFollow,
                 [](Rig& r) {
                     // The limit ran out 40 ms ago, which is still within the lateness allowed, so
                     // the continue does not start it again. A last look with no wait is left.
                     r.after(milliseconds(140));
                     r.continued();
                 },
                 false, Reading::AfterTheWait, milliseconds(0)},
        PlanCase{"AContinueWellPastTheLimitStartsItAgain", kMayFollow,
                 [](Rig& r) {
                     // One millisecond beyond the limit and the allowed lateness together: now the
                     // continue is taken to show a real stop, and the full 100 ms run again from
                     // here.
                     r.after(kMayFollow + console::kLateness + milliseconds(1));
                     r.continued();
                 },
                 false, Reading::AfterTheWait, kMayFollow},
        PlanCase{"AContinueWithinTheLimitChangesNothing", kMayFollow,
                 [](Rig& r) {
                     // 40 of the 100 ms are spent and 60 remain; had the continue started the
                     // limit again, the wait would be 100.
                     r.after(milliseconds(40));
                     r.continued();
                 },
                 false, Reading::AfterTheWait, milliseconds(60)}),
    CaseName());

// ---- The wait mode itself.

TEST(WaitMode, LetsEveryKeyThroughAndKeepsTheRestAsFound) {
    termios found = lineMode();
    // IGNCR drops the carriage return that Enter sends before ICRNL could turn it into a newline,
    // so the wait mode must clear it. INLCR loses no key and must stay as found.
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
    // A single wrong bit is enough for the mode not to count: with IGNCR back on, Enter would be
    // lost although all else is right.
    ignoringEnter.c_iflag |= IGNCR;
    EXPECT_FALSE(console::holdsWaitMode(ignoringEnter));
}

}  // namespace
