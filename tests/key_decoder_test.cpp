// Reading the rest of one key, with no terminal: bytes come from a script that says when each
// arrives, and the test looks at how many of them the key took.

#include "case_name.h"
#include "cp949.h"
#include "unix/key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Bytes that arrive together, a while after the ones before them.
struct Burst {
    std::string bytes;
    milliseconds after{0};
};

// A terminal's input as a script. Time passes only while the reader waits, so a byte that
// arrives later than the reader is willing to wait stays for the next reader.
class ScriptedBytes final : public console::ByteSource {
  public:
    explicit ScriptedBytes(const std::vector<Burst>& bursts) {
        for (const Burst& burst : bursts) {
            milliseconds after = burst.after;
            for (const char byte : burst.bytes) {
                arrivals_.push_back({after, static_cast<unsigned char>(byte)});
                after = milliseconds(0);
            }
        }
    }

    std::optional<unsigned char> next(milliseconds limit) override {
        if (taken_ == arrivals_.size()) {
            return std::nullopt;
        }
        Arrival& coming = arrivals_[taken_];
        if (coming.after > limit) {
            coming.after -= limit;
            return std::nullopt;
        }
        ++taken_;
        return coming.byte;
    }

    // The first byte is the key's by definition: the reader is handed it.
    unsigned char first() { return arrivals_[taken_++].byte; }
    std::size_t taken() const { return taken_; }

  private:
    struct Arrival {
        milliseconds after;
        unsigned char byte;
    };
    std::vector<Arrival> arrivals_;
    std::size_t taken_ = 0;
};

struct KeyCase {
    const char* name;
    std::vector<Burst> input;  // the key's bytes, then whatever comes after them
    std::size_t keyLength;     // how many bytes of the input are the key's
    friend void PrintTo(const KeyCase& key, std::ostream* out) { *out << key.name; }
};

class RestOfKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RestOfKey, TakesTheWholeKeyAndNothingMore) {
    const KeyCase& key = GetParam();
    ScriptedBytes source(key.input);
    console::consumeRestOfKey(source.first(), source);
    EXPECT_EQ(source.taken(), key.keyLength);
}

const milliseconds kAMoment{20};    // keys typed fast, or a sequence split by the terminal
const milliseconds kNearlyAWhile{90};
const milliseconds kAWhile{150};    // later than any key's own bytes may be, but one begun
const milliseconds kLate{900};      // a sequence the terminal was slow to finish
const milliseconds kTooLate{1500};  // after a sequence cut off

INSTANTIATE_TEST_SUITE_P(
    Keys, RestOfKey,
    ::testing::Values(
        KeyCase{"Letter", {{"ab"}}, 1},
        KeyCase{"Enter", {{"\r\n"}}, 1},
        // Esc alone is told from the start of a sequence by the time the next byte takes.
        KeyCase{"LoneEscape", {{"\x1b"}}, 1},
        KeyCase{"EscapeThenALaterKey", {{"\x1b"}, {"a", kAWhile}}, 1},
        KeyCase{"AltA", {{"\x1b"}, {"a", kNearlyAWhile}}, 2},
        KeyCase{"AltHangulUtf8", {{"\x1b\xea\xb0\x80x"}}, 4},
        KeyCase{"AltArrowUp", {{"\x1b\x1b[Ax"}}, 4},
        KeyCase{"AltEscape", {{"\x1b\x1b"}, {"x", kAWhile}}, 2},
        KeyCase{"AltArrowUpApplicationMode", {{"\x1b\x1bOAx"}}, 4},
        // Alt+Esc is one key: an Esc typed after it begins the next, as does any other key.
        KeyCase{"AltEscapeTwice", {{"\x1b\x1b"}, {"\x1b\x1b", kAMoment}}, 2},
        KeyCase{"AltEscapeThenALetter", {{"\x1b\x1b"}, {"x", kAMoment}}, 2},
        // Escs typed ahead, all there at once: the third is read to tell Alt+Esc from Alt with a
        // sequence, and cannot be put back; the others are left.
        KeyCase{"EscapesTypedAhead", {{std::string(6, '\x1b')}}, 3},
        // CSI and SS3 sequences, up to their final byte.
        KeyCase{"ArrowUp", {{"\x1b[Ax"}}, 3},
        KeyCase{"F5", {{"\x1b[15~x"}}, 5},
        KeyCase{"ShiftF5", {{"\x1b[15;2~x"}}, 7},
        KeyCase{"F1ApplicationMode", {{"\x1bOPx"}}, 3},
        KeyCase{"LinuxConsoleF1", {{"\x1b[[Ax"}}, 4},
        KeyCase{"F5SplitByTheTerminal", {{"\x1b[1"}, {"5~x", kLate}}, 5},
        KeyCase{"AltBracketThenALaterKey", {{"\x1b["}, {"x", kAWhile}}, 2},
        KeyCase{"AltShiftOThenALaterKey", {{"\x1bO"}, {"x", kAWhile}}, 2},
        // Malformed and cut-off sequences end where they break.
        KeyCase{"SequenceCutOff", {{"\x1b[1"}, {"5~", kTooLate}}, 3},
        KeyCase{"ControlByteInASequence", {{"\x1b[1\x03x"}}, 4},
        KeyCase{"EightBitByteInASequence", {{"\x1b[\xb0x"}}, 3},
        KeyCase{"RunawaySequence", {{"\x1b[" + std::string(40, '1')}}, 34},
        // CP949: a lead byte and a trail byte, the lead below UTF-8's (가 is B0 A1) or the trail
        // an ASCII letter (갂 is 81 41, 힣 C6 52).
        KeyCase{"Cp949Ga", {{cp949("가") + "x"}}, 2},
        KeyCase{"Cp949Han", {{cp949("한") + "x"}}, 2},
        KeyCase{"Cp949Gag", {{cp949("갂") + "x"}}, 2},
        KeyCase{"Cp949Hih", {{cp949("힣") + "x"}}, 2},
        KeyCase{"Cp949TrailSplit", {{"\xc7"}, {"\xd1x", kLate}}, 2},
        KeyCase{"Cp949LeadCutOff", {{"\xc7"}, {"\xd1", kTooLate}}, 1},
        // A CP949 character that begins like a UTF-8 one (胥 is E0 A1): another CP949 key
        // typed a while later is not taken for the rest of it.
        KeyCase{"Cp949HanjaThenAnotherKey", {{cp949("胥")}, {cp949("胥"), kAWhile}}, 2},
        // UTF-8, two to four bytes.
        KeyCase{"Utf8TwoBytes", {{"\xc3\xa9x"}}, 2},
        KeyCase{"Utf8HangulGa", {{"\xea\xb0\x80x"}}, 3},
        KeyCase{"Utf8HangulThirdByteAMomentLate", {{"\xea\xb0"}, {"\x80x", kAMoment}}, 3},
        KeyCase{"Utf8Emoji", {{"\xf0\x9f\x98\x80x"}}, 4},
        // No CP949 character begins F0 9F, so the rest of it is waited for as long as a
        // sequence's.
        KeyCase{"Utf8EmojiSplit", {{"\xf0\x9f"}, {"\x98\x80x", kLate}}, 4},
        KeyCase{"Utf8CutOff", {{"\xea\xb0"}, {"\x80", kTooLate}}, 2},
        KeyCase{"Utf8LeadThenAscii", {{"\xeaxy"}}, 2},
        KeyCase{"StrayContinuationByte", {{"\x80x"}}, 1},
        KeyCase{"ByteFF", {{"\xffx"}}, 1}),
    CaseName());

}  // namespace
