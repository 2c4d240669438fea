#include "cp949.h"

#include <stdexcept>

Converter::Converter(const char* to, const char* from) : converter_(iconv_open(to, from)) {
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
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter_, &inPos, &inLeft, &outPos, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string cp949(std::string_view utf8) {
    const auto encoded = Converter("CP949", "UTF-8").convert(utf8);
    if (!encoded) {
        throw std::runtime_error("iconv failed on the expected text");
    }
    return *encoded;
}
