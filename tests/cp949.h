#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

// One of the C library's iconv converters, for bytes that must not come from the program itself.
class Converter {
  public:
    Converter(const char* to, const char* from);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter();

    // The bytes converted, or nothing if iconv could not convert them all.
    std::optional<std::string> convert(std::string_view in);

  private:
    iconv_t converter_;
};

// The CP949 bytes of UTF-8 text, as the C library's iconv encodes them: expected bytes that do
// not come from the program's own literals.
std::string cp949(std::string_view utf8);
