/*
 * Takes a command out of the README by scanning its shell blocks line by line, and puts a real
 * path into it.
 */
#include "readme.h"

#include <fstream>

std::string firstReadmeCommandWith(std::string_view mark) {
    std::ifstream readme(README_PATH);
    bool inShellBlock = false;
    for (std::string line; std::getline(readme, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.rfind("```", 0) == 0) {
            // A fence inside a shell block ends it; outside, only one reading exactly sh after the
            // backticks starts one.
            inShellBlock = !inShellBlock && text == "```sh";
        } else if (inShellBlock && text.find(mark) != std::string::npos) {
            return text;
        }
    }
    return "";
}

std::string withPathFor(std::string command, std::string_view name, const std::string& path) {
    std::string quoted = "'";
    for (const char c : path) {
        // A quote in the path closes the string, adds an escaped quote and reopens it: a'b becomes
        // 'a'\''b'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    for (std::size_t at = command.find(name); at != std::string::npos;
         at = command.find(name, at)) {
        command.replace(at, name.size(), quoted);
        // Skips the inserted path, which may contain `name` itself.
        at += quoted.size();
    }
    return command;
}
