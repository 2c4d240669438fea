#include "cp949.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

std::string cp949(std::string_view utf8) {
    iconv_t converter = iconv_open("CP949", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert UTF-8 to CP949");
    }
    std::string in(utf8);
    std::string out(in.size() * 2 + 1, '\0');
    char* inPos = in.data();
    std::size_t inLeft = in.size();
    char* outPos = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &inPos, &inLeft, &outPos, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        throw std::runtime_error("iconv failed on the expected text");
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string reportText(const std::string& hours, const std::string& days, const std::string& wage,
                       const std::string& total) {
    return "시급 : " + wage + "\n" +
           "일한 시간 : " + hours + "시간 일한 날짜 : " + days + "일\n" +
           "총 급여 : " + total + "원\n";
}

std::string runText() {
    return reportText("10", "15", "10000", "1500000") + reportText("8", "20", "7500", "1200000");
}

std::string writeFailureText() {
    return "payreport: 급여 보고서를 출력하지 못했습니다.\n";
}

std::string withLineEnds(const std::string& text, std::string_view lineEnd) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += lineEnd;
        } else {
            result += c;
        }
    }
    return result;
}
