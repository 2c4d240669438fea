#pragma once

#include <string>
#include <string_view>

// The first command of the README's shell code blocks that holds `mark`, without its indent, or
// nothing: the tests run the README's own lines, so that they cannot drift apart.
std::string firstReadmeCommandWith(std::string_view mark);

// The command with each `name` in it replaced by `path`, quoted for the shell.
std::string withPathFor(std::string command, std::string_view name, const std::string& path);
