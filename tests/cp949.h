#pragma once

#include <string>
#include <string_view>

// The CP949 bytes of UTF-8 text, as the C library's iconv encodes them: expected bytes that do
// not come from the program's own literals.
std::string cp949(std::string_view utf8);

// The report of one pay case as it should read, decoded, with "\n" line ends.
std::string reportText(const std::string& hours, const std::string& days, const std::string& wage,
                       const std::string& total);

// A whole run's output, decoded: the report of both built-in cases.
std::string runText();

// The line the program writes on standard error when its report could not be written, decoded.
std::string writeFailureText();

// Each "\n" of the text turned into the given line end.
std::string withLineEnds(const std::string& text, std::string_view lineEnd);
