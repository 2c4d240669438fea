/*
 * Builds the expected texts from plain strings, with the totals written out rather than computed.
 */
#include "report_texts.h"

std::string reportText(const std::string& hours, const std::string& days, const std::string& wage,
                       const std::string& total) {
    return "시급 : " + wage + "\n" +
           "일한 시간 : " + hours + "시간 일한 날짜 : " + days + "일\n" +
           "총 급여 : " + total + "원\n";
}

std::string runText() {
    // Hours times days times wage: 10 * 15 * 10000 = 1500000 and 8 * 20 * 7500 = 1200000.
    return reportText("10", "15", "10000", "1500000") + reportText("8", "20", "7500", "1200000");
}

std::string writeFailureText() {
    return "payreport: 급여 보고서를 출력하지 못했습니다.\n";
}

std::string withLineEnds(const std::string& text, std::string_view lineEnd) {
    std::string result;
    // Going byte by byte is enough: in UTF-8 no Korean character contains a newline byte.
    for (const char c : text) {
        if (c == '\n') {
            result += lineEnd;
        } else {
            result += c;
        }
    }
    return result;
}
