// Reading the rest of one key, with no terminal: bytes come from a script that says when each
// arrives, and the test looks at how many of them the key took.

#include "case_name.h"
#include "cp949.h"
#include "unix/key_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

    std::optional<unsigned char> next(std::optional<milliseconds> limit) override {
        if (taken_ == arrivals_.size()) {
            return std::nullopt;
        }
        Arrival& coming = arrivals_[taken_];
        if (limit && coming.after > *limit) {
            coming.after -= *limit;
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

const milliseconds kAFewMilliseconds{3};  // a terminal's own write, split on its way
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
        KeyCase{"AltArrowUpSplitAfterItsEscapes", {{"\x1b\x1b"}, {"[Ax", kAFewMilliseconds}}, 4},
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
        // An intermediate byte (0x20 to 0x2F) before the final one, as in SL, "ESC [ 1 SP @".
        KeyCase{"IntermediateSpace", {{"\x1b[1 @x"}}, 5},
        KeyCase{"IntermediateSlash", {{"\x1b[/Ax"}}, 4},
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
        // Nor any beginning E0 A0 (U+0800): CP949's hanja trail bytes begin at A1.
        KeyCase{"Utf8E0A0Split", {{"\xe0\xa0"}, {"\x80x", kLate}}, 3},
        KeyCase{"Utf8LastThreeByteLead", {{"\xef\xbf\xbdx"}}, 3},
        KeyCase{"Utf8LastCharacter", {{"\xf4\x8f\xbf\xbfx"}}, 4},
        // F5 leads no UTF-8 character, only CP949 hanja.
        KeyCase{"Cp949HanjaLedByF5", {{"\xf5\xa1\x80\x80"}}, 2},
        KeyCase{"Utf8CutOff", {{"\xea\xb0"}, {"\x80", kTooLate}}, 2},
        KeyCase{"Utf8LeadThenAscii", {{"\xeaxy"}}, 2},
        KeyCase{"StrayContinuationByte", {{"\x80x"}}, 1},
        KeyCase{"ByteFF", {{"\xffx"}}, 1}),
    CaseName());

// The byte classes checked against glibc's converters, at every byte and pair they decide.
//
// CP949 and UTF-8 overlap: UTF-8's lead bytes lead CP949 characters too, and its continuation
// bytes A1 to BF are CP949 trail bytes. The terminal sends one encoding or the other, and the key
// must be taken whole either way, so each encoding's characters are checked as that encoding's
// terminal sends them. Where the bytes so far are a whole character in both readings, the timing
// tells them apart: a UTF-8 character's bytes come together, a CP949 terminal's next key comes
// later. So a UTF-8 rest that is slow to come is waited for only where no CP949 character ends
// first.

std::string hex(const std::string& bytes) {
    std::string text;
    for (const char byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(byte));
        text += digits;
    }
    return text;
}

std::string bytes(std::initializer_list<unsigned> values) {
    std::string text;
    for (const unsigned value : values) {
        text += static_cast<char>(value);
    }
    return text;
}

struct Encodings {
    // [lead][trail]: the two bytes are one CP949 character.
    std::array<std::array<bool, 256>, 256> cp949Pair{};
    // Every UTF-8 character of more than one byte, in order.
    std::vector<std::string> utf8Characters;
    // How many bytes the UTF-8 characters a byte leads have; 0 for a byte that leads none.
    std::array<std::size_t, 256> utf8Length{};
    // The byte continues some UTF-8 character.
    std::array<bool, 256> utf8Continuation{};

    bool leadsCp949(unsigned lead) const {
        for (const bool pair : cp949Pair[lead]) {
            if (pair) {
                return true;
            }
        }
        return false;
    }
};

Encodings classifiedByIconv() {
    Encodings found;
    for (const auto& [code, character] : cp949Characters()) {
        found.cp949Pair[static_cast<unsigned char>(character[0])]
                       [static_cast<unsigned char>(character[1])] = true;
    }
    Converter toUtf8("UTF-8", "UCS-4LE");
    // To Unicode's last code point: glibc's UCS-4 encodes on beyond it, where UTF-8 ends.
    for (std::uint32_t code = 0x80; code <= 0x10FFFF; ++code) {
        const std::string ucs4{static_cast<char>(code), static_cast<char>(code >> 8),
                                static_cast<char>(code >> 16), '\0'};
        if (const auto encoded = toUtf8.convert(ucs4)) {
            found.utf8Characters.push_back(*encoded);
            found.utf8Length[static_cast<unsigned char>(encoded->front())] = encoded->size();
            for (std::size_t at = 1; at < encoded->size(); ++at) {
                found.utf8Continuation[static_cast<unsigned char>((*encoded)[at])] = true;
            }
        }
    }
    return found;
}

const Encodings& iconvEncodings() {
    static const Encodings encodings = classifiedByIconv();
    return encodings;
}

// How many bytes of the input the key takes, its first byte included.
std::size_t taken(const std::vector<Burst>& input) {
    ScriptedBytes source(input);
    console::consumeRestOfKey(source.first(), source);
    return source.taken();
}

// The first few inputs that were taken wrongly, and how many there were.
class Mismatches {
  public:
    void check(const std::string& input, std::size_t took, std::size_t expected) {
        if (took == expected) {
            return;
        }
        if (++count_ <= 10) {
            listed_ += hex(input) + ": took " + std::to_string(took) + ", not " +
                       std::to_string(expected) + "\n";
        }
    }
    friend std::ostream& operator<<(std::ostream& out, const Mismatches& mismatches) {
        return out << mismatches.count_ << " wrong:\n" << mismatches.listed_;
    }
    bool none() const { return count_ == 0; }

  private:
    int count_ = 0;
    std::string listed_;
};

// KS X 1001 leaves the rows led by C9 and FE to user-defined characters, which glibc does not
// map. A terminal that has such characters sends them as two bytes, so the key takes both.
bool leadsUserDefinedRow(unsigned lead) {
    return lead == 0xC9 || lead == 0xFE;
}

TEST(AgainstIconv, EveryCp949CharacterIsOneKey) {
    const Encodings& glibc = iconvEncodings();
    Mismatches wrong;
    int characters = 0;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0; trail <= 0xFF; ++trail) {
            if (!glibc.cp949Pair[lead][trail]) {
                continue;
            }
            ++characters;
            // The trail late, as a terminal may send it; the same key again a while later.
            const std::string key = bytes({lead, trail});
            wrong.check(key, taken({{key.substr(0, 1)}, {key.substr(1), kLate}, {key, kAWhile}}),
                        2);
        }
    }
    EXPECT_GT(characters, 17000) << "the converter is CP949's, not EUC-KR's 8000-odd";
    EXPECT_TRUE(wrong.none()) << wrong;
}

TEST(AgainstIconv, EveryUtf8CharacterIsOneKey) {
    const Encodings& glibc = iconvEncodings();
    Mismatches wrong;
    for (const std::string& character : glibc.utf8Characters) {
        // The lead alone, the rest late with the next key right after it.
        wrong.check(character,
                    taken({{character.substr(0, 1)}, {character.substr(1) + "x", kLate}}),
                    character.size());
    }
    EXPECT_EQ(glibc.utf8Characters.size(), 0x10FFFFu - 0x7Fu - 0x800u) << "every code point";
    EXPECT_TRUE(wrong.none()) << wrong;
}

TEST(AgainstIconv, ALateUtf8RestIsTakenOnlyWhereNoCp949CharacterEndsFirst) {
    const Encodings& glibc = iconvEncodings();
    Mismatches wrong;
    std::string lastStart;
    for (const std::string& character : glibc.utf8Characters) {
        const std::string start = character.substr(0, 2);
        if (character.size() < 3 || start == lastStart) {
            continue;  // one character for each first two bytes
        }
        lastStart = start;
        const bool cp949 = glibc.cp949Pair[static_cast<unsigned char>(start[0])]
                                          [static_cast<unsigned char>(start[1])];
        wrong.check(character, taken({{start}, {character.substr(2), kLate}}),
                    cp949 ? 2 : character.size());
    }
    EXPECT_TRUE(wrong.none()) << wrong;
}

// The decoder goes by byte classes, not by which continuation bytes each lead allows (E0 takes
// A0 to BF only): a terminal sends whole characters, and a class that holds every byte that
// continues some character tells where each one ends.
TEST(AgainstIconv, ContinuationBytesAreThoseThatContinueSomeUtf8Character) {
    const Encodings& glibc = iconvEncodings();
    Mismatches wrong;
    std::array<bool, 256> seenLead{};
    for (const std::string& character : glibc.utf8Characters) {
        const auto lead = static_cast<unsigned char>(character[0]);
        if (character.size() < 3 || seenLead[lead]) {
            continue;  // a two-byte character's second byte is taken whatever it is
        }
        seenLead[lead] = true;
        for (std::size_t at = 1; at < character.size(); ++at) {
            for (unsigned byte = 0; byte <= 0xFF; ++byte) {
                std::string input = character;
                input[at] = static_cast<char>(byte);
                wrong.check(input, taken({{input + "x"}}),
                            glibc.utf8Continuation[byte] ? character.size() : at + 1);
            }
        }
    }
    EXPECT_TRUE(wrong.none()) << wrong;
}

// A byte that leads no UTF-8 character waits for no continuation: the key is the CP949
// character it leads, or the byte alone.
TEST(AgainstIconv, AByteThatLeadsNoUtf8CharacterTakesNoContinuation) {
    const Encodings& glibc = iconvEncodings();
    Mismatches wrong;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        if (glibc.utf8Length[lead] != 0) {
            continue;
        }
        unsigned trail = 0xA1;
        for (unsigned candidate = 0; candidate <= 0xFF; ++candidate) {
            if (glibc.cp949Pair[lead][candidate] && glibc.utf8Continuation[candidate]) {
                trail = candidate;  // one that UTF-8 would go on with, where there is one
                break;
            }
        }
        const bool pair =
            glibc.leadsCp949(lead) || leadsUserDefinedRow(lead);
        const std::string input = bytes({lead, trail, 0x80, 0x80, 0x80, 'x'});
        wrong.check(input, taken({{input}}), pair ? 2 : 1);
    }
    EXPECT_TRUE(wrong.none()) << wrong;
}

}  // namespace
