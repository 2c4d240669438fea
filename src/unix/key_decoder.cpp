#include "key_decoder.h"

namespace console {
namespace {

constexpr unsigned char kEscape = 0x1B;

// How long to wait for a byte that a terminal sends in the same write as the ones before it: a
// split allowed for, yet well below the time between two key presses.
constexpr std::chrono::milliseconds kSentTogether{10};

bool isFinalByte(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

bool isUtf8Continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Continuation bytes after a UTF-8 lead byte; 0 for a byte that leads no UTF-8 character.
int utf8Continuations(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return 0;
}

bool isCp949Lead(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

// Whether the lead of a three- or four-byte UTF-8 character (E0 to F4) and the continuation byte
// after it are also a whole CP949 character. In CP949 those leads begin rows of hanja, whose trail
// bytes are A1 to FE. (The extended syllables' trail bytes, ASCII letters and 81 to A0 among them,
// follow only leads of 81 to C6, none of which begins a UTF-8 character of more than two bytes.)
bool isAlsoCp949Hanja(unsigned char continuation) {
    return continuation >= 0xA1;
}

// "ESC [" or "ESC O" has come: parameters and intermediates up to the final byte. A byte that
// has no place in a sequence ends it; so does one that does not come. Alt+[ and Alt+Shift+O
// send those two bytes alone, so the sequence has begun only once a third byte follows.
void consumeEscapeSequence(unsigned char introducer, ByteSource& source) {
    constexpr int kLongestSequence = 32;
    for (int length = 0; length < kLongestSequence; ++length) {
        const auto byte = source.next(length == 0 ? kMayFollow : kMustFollow);
        if (!byte) {
            return;
        }
        if (introducer == '[' && length == 0 && *byte == '[') {
            source.next(kMustFollow);  // the Linux console's F1 to F5: "ESC [ [ A"
            return;
        }
        if (isFinalByte(*byte) || *byte < 0x20 || *byte > 0x7E) {
            return;
        }
    }
}

// A Hangul syllable or other wide character: two bytes in CP949, up to four in UTF-8. Where the
// two bytes so far are a whole CP949 character, the bytes UTF-8 would add get only a short wait.
void consumeMultibyteCharacter(unsigned char lead, ByteSource& source) {
    const auto second = source.next(kMustFollow);
    if (!second || !isUtf8Continuation(*second)) {
        return;
    }
    // Only leads of three or four bytes have more to wait for.
    const auto limit = isAlsoCp949Hanja(*second) ? kMayFollow : kMustFollow;
    for (int more = utf8Continuations(lead) - 1; more > 0; --more) {
        const auto byte = source.next(limit);
        if (!byte || !isUtf8Continuation(*byte)) {
            return;
        }
    }
}

bool isSequenceIntroducer(unsigned char byte) {
    return byte == '[' || byte == 'O';
}

// Two Escs: Alt+Esc, or Alt with a sequence (rxvt and PuTTY send Alt+Up as ESC ESC [ A). Only a
// byte sent along with the two is looked at: an Esc that comes later is the next key (Alt+Esc
// again), left for the shell. A terminal cannot be peeked at, so a byte that came with them is
// taken, whatever it is.
void consumeAfterAltEscape(ByteSource& source) {
    const auto next = source.next(kSentTogether);
    if (next && isSequenceIntroducer(*next)) {
        consumeEscapeSequence(*next, source);
    }
}

// After an Esc: nothing (a lone Esc), a sequence, or the key that Alt sent the Esc before.
void consumeAfterEscape(ByteSource& source) {
    const auto next = source.next(kMayFollow);
    if (!next) {
        return;
    }
    if (isSequenceIntroducer(*next)) {
        consumeEscapeSequence(*next, source);
    } else if (*next == kEscape) {
        consumeAfterAltEscape(source);
    } else if (isCp949Lead(*next)) {
        consumeMultibyteCharacter(*next, source);  // Alt with a Hangul or other wide character
    }
}

}  // namespace

void consumeRestOfKey(unsigned char first, ByteSource& source) {
    if (first == kEscape) {
        consumeAfterEscape(source);
    } else if (isCp949Lead(first)) {  // every UTF-8 lead byte is one too
        consumeMultibyteCharacter(first, source);
    }
}

}  // namespace console
