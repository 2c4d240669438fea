#include "console.h"
#include "pay_record.h"

#include <iostream>

int main() {
    PayRecord record{};

    record.hours = 10;
    record.days = 15;
    record.hourlyWage = 10000;
    record.printReport();

    record.hours = 8;
    record.days = 20;
    record.hourlyWage = 7500;
    record.printReport();

    const bool waited = console::_getch() != console::kWaitFailed;
    if (!waited) {
        // "payreport: 콘솔에서 키를 기다릴 수 없습니다." (cannot wait for a key on the console)
        std::cerr << "payreport: \xC4\xDC\xBC\xD6\xBF\xA1\xBC\xAD \xC5\xB0\xB8\xA6 "
                     "\xB1\xE2\xB4\xD9\xB8\xB1 \xBC\xF6 \xBE\xF8\xBD\xC0\xB4\xCF\xB4\xD9."
                  << std::endl;
    }

    // Every line was flushed as it was written, so the stream's state tells whether all of it
    // reached standard output.
    if (!std::cout) {
        // "payreport: 급여 보고서를 출력하지 못했습니다." (the pay report could not be written)
        std::cerr << "payreport: \xB1\xDE\xBF\xA9 \xBA\xB8\xB0\xED\xBC\xAD\xB8\xA6 "
                     "\xC3\xE2\xB7\xC2\xC7\xCF\xC1\xF6 \xB8\xF8\xC7\xDF\xBD\xC0\xB4\xCF\xB4\xD9."
                  << std::endl;
        return 1;
    }
    return waited ? 0 : 2;
}
