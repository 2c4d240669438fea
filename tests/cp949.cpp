/*
 * Encodes UTF-8 text as CP949 for the tests from a table file, so the iconv in use at run time
 * need not know CP949. The encoder has a Converter turn the text into UCS-4LE, rebuilds each code
 * point from its four bytes, and copies ASCII or looks the rest up in a map shared by all callers.
 * Bad input to a conversion gives an empty optional; the other failures throw.
 */
#include "cp949.h"

#include <fstream>
#include <stdexcept>

Converter::Converter(const char* to, const char* from) : converter_(iconv_open(to, from)) {
    // iconv_open fails with -1, not null. Throwing here also keeps the destructor from closing
    // that value.
    if (converter_ == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
}

Converter::~Converter() {
    iconv_close(converter_);
}

std::optional<std::string> Converter::convert(std::string_view in) {
    std::string input(in);
    std::string out(input.size() * 4 + 4, '\0');  // room for any of the encodings used here
    char* inPos = input.data();
    std::size_t inLeft = input.size();
    char* outPos = out.data();
    std::size_t outLeft = out.size();
    // Returns the converter to its initial state, so a conversion that failed midway cannot affect
    // this one.
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &inPos, &inLeft, &outPos, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0) {
        return std::nullopt;
    }
    // iconv has lowered outLeft by what it wrote: three bytes of input give room for 16, and one
    // UCS-4 character leaves 12, so 4 are kept.
    out.resize(out.size() - outLeft);
    return out;
}

namespace {

// The table's lines: a code point in hexadecimal, a tab, and its CP949 bytes, if any.
std::map<char32_t, std::string> readCp949Table() {
    std::ifstream table(CP949_TABLE_PATH, std::ios::binary);
    std::map<char32_t, std::string> characters;
    std::string line;
    while (std::getline(table, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            throw std::runtime_error("a line of " CP949_TABLE_PATH " has no tab: " + line);
        }
        const std::string bytes = line.substr(tab + 1);
        if (bytes.size() == 2) {
            characters.emplace(static_cast<char32_t>(std::stoul(line.substr(0, tab), nullptr, 16)),
                               bytes);
        } else if (!bytes.empty()) {
            throw std::runtime_error("a line of " CP949_TABLE_PATH " is not one character: " +
                                     line);
        }
    }
    // A table that could not be opened yields no lines and is caught here.
    if (characters.empty()) {
        throw std::runtime_error("no CP949 characters in " CP949_TABLE_PATH);
    }
    return characters;
}

}  // namespace

const std::map<char32_t, std::string>& cp949Characters() {
    static const std::map<char32_t, std::string> characters = readCp949Table();
    return characters;
}

std::string cp949(std::string_view utf8) {
    const auto ucs4 = Converter("UCS-4LE", "UTF-8").convert(utf8);
    if (!ucs4) {
        throw std::runtime_error("the expected text is not UTF-8");
    }
    std::string encoded;
    for (std::size_t at = 0; at + 4 <= ucs4->size(); at += 4) {
        char32_t code = 0;
        // Lowest byte first, so read backwards: 00 AC 00 00 becomes 0xAC00. The unsigned cast
        // stops bytes from 0x80 up from sign-extending.
        for (std::size_t byte = 4; byte-- > 0;) {
            code = code << 8 | static_cast<unsigned char>((*ucs4)[at + byte]);
        }
        if (code < 0x80) {
            encoded += static_cast<char>(code);
            continue;
        }
        const auto found = cp949Characters().find(code);
        if (found == cp949Characters().end()) {
            throw std::runtime_error("CP949 has no character for a code point of the expected text");
        }
        encoded += found->second;
    }
    return encoded;
}
