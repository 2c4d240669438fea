#pragma once

#include <iconv.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

// One of the C library's iconv converters, for bytes that must not come from the program itself.
// An emulated test has only those that glibc has built in, such as UTF-8 and UCS-4LE (but not
// UTF-32LE, nor CP949).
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

// Every character that CP949 encodes in two bytes, by code point, as the build machine's iconv
// encoded them when the tests were built.
const std::map<char32_t, std::string>& cp949Characters();

// The CP949 bytes of UTF-8 text, by that table: expected bytes that do not come from the
// program's own literals. CP949 leaves ASCII as it is.
std::string cp949(std::string_view utf8);
