#pragma once

#include <string>
#include <string_view>

// What the program should print, as a reader sees it: text with "\n" line ends, which cp949()
// turns into the bytes expected, so that they do not come from the program's own literals.

// The report of one pay case.
std::string reportText(const std::string& hours, const std::string& days, const std::string& wage,
                       const std::string& total);

// A whole run's output: the report of both built-in cases.
std::string runText();

// The line the program writes on standard error when its report could not be written.
std::string writeFailureText();

// Each "\n" of the text turned into the given line end, as a Windows console or a terminal that
// turns newlines into CRLF shows it.
std::string withLineEnds(const std::string& text, std::string_view lineEnd);
