#pragma once

#include <chrono>
#include <optional>

namespace console {

// Where the bytes of a key come from: a terminal, or a script in a test.
class ByteSource {
  public:
    // The next byte, if one comes within the limit (if one is given).
    virtual std::optional<unsigned char> next(std::optional<std::chrono::milliseconds> limit) = 0;

  protected:
    ~ByteSource() = default;
};

// How long to wait for a byte that may still belong to the key: telling a lone Esc from the
// start of an arrow key's sequence, as terminal editors do.
inline constexpr std::chrono::milliseconds kMayFollow{100};
// How long to wait for a byte that a key already begun must still send.
inline constexpr std::chrono::milliseconds kMustFollow{1000};

// Reads from `source` what is left of the key that began with `first`, and no more: the rest
// of an escape sequence, of a CP949 or UTF-8 character, or the key after an Alt's Esc.
void consumeRestOfKey(unsigned char first, ByteSource& source);

}  // namespace console
