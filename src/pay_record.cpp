#include "pay_record.h"

#include <iostream>
#include <ostream>

namespace {

// The report's Korean text, as CP949 bytes.
constexpr const char kHourlyWageLabel[] = "\xBD\xC3\xB1\xDE : ";                          // "시급 : "
constexpr const char kHoursLabel[] = "\xC0\xCF\xC7\xD1 \xBD\xC3\xB0\xA3 : ";             // "일한 시간 : "
constexpr const char kHoursUnit[] = "\xBD\xC3\xB0\xA3";                                  // "시간"
constexpr const char kDaysLabel[] = " \xC0\xCF\xC7\xD1 \xB3\xAF\xC2\xA5 : ";             // " 일한 날짜 : "
constexpr const char kDaysUnit[] = "\xC0\xCF";                                           // "일"
constexpr const char kTotalPayLabel[] = "\xC3\xD1 \xB1\xDE\xBF\xA9 : ";                   // "총 급여 : "
constexpr const char kTotalPayUnit[] = "\xBF\xF8";                                       // "원"

// The exact product of three 32-bit figures needs up to 94 bits, more than any standard
// integer holds, so its magnitude is kept in two parts: upper * 10^9 + lower.
struct TotalPay {
    bool negative;
    std::uint64_t upper;
    std::uint64_t lower;  // below 10^9
};

constexpr std::uint64_t kBillion = 1000000000;

constexpr std::uint64_t magnitude(std::int32_t figure) {
    const auto widened = static_cast<std::uint64_t>(static_cast<std::int64_t>(figure));
    return figure < 0 ? 0 - widened : widened;
}

// days * hours * hourlyWage, exact for every value of the three fields. With |days * hours|
// at most 2^62 and |hourlyWage| at most 2^31, each partial product below stays under 2^64.
TotalPay totalPay(const PayRecord& record) {
    const std::uint64_t dayHours = magnitude(record.days) * magnitude(record.hours);
    const std::uint64_t wage = magnitude(record.hourlyWage);
    const std::uint64_t lowerProduct = dayHours % kBillion * wage;
    TotalPay total{};
    total.upper = dayHours / kBillion * wage + lowerProduct / kBillion;
    total.lower = lowerProduct % kBillion;
    const bool signsDiffer = ((record.days < 0) != (record.hours < 0)) != (record.hourlyWage < 0);
    total.negative = signsDiffer && (total.upper != 0 || total.lower != 0);
    return total;
}

std::ostream& operator<<(std::ostream& out, const TotalPay& total) {
    if (total.negative) {
        out << '-';
    }
    if (total.upper == 0) {
        return out << total.lower;
    }
    char lowerDigits[] = "000000000";  // the lower part, zero-padded to its nine places
    std::uint64_t rest = total.lower;
    for (std::size_t place = sizeof lowerDigits - 1; place-- > 0; rest /= 10) {
        lowerDigits[place] = static_cast<char>('0' + rest % 10);
    }
    return out << total.upper << lowerDigits;
}

}  // namespace

void PayRecord::printReport() const {
    std::cout << kHourlyWageLabel << hourlyWage << std::endl;
    std::cout << kHoursLabel << hours << kHoursUnit;
    std::cout << kDaysLabel << days << kDaysUnit << std::endl;
    std::cout << kTotalPayLabel << totalPay(*this) << kTotalPayUnit << std::endl;
}
