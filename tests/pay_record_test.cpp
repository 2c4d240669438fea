#include "cp949.h"
#include "pay_cases.h"
#include "pay_record.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Stands in for standard output: keeps what is written, and what had been written at each flush.
class RecordingBuffer : public std::streambuf {
  public:
    std::string written;
    std::vector<std::string> atFlush;

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            written += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        written.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        atFlush.push_back(written);
        return 0;
    }
};

// A standard output that takes nothing, as a full disk does.
class FailingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// Points std::cout at another buffer for one test and puts it back afterwards.
class ReportTest : public ::testing::Test {
  protected:
    void capture(std::streambuf* buffer) {
        previous_ = std::cout.rdbuf(buffer);
        std::cout.clear();
    }
    void TearDown() override {
        if (previous_ != nullptr) {
            std::cout.rdbuf(previous_);
        }
        std::cout.clear();
    }
    RecordingBuffer output;

  private:
    std::streambuf* previous_ = nullptr;
};

class PrintReport : public ReportTest, public ::testing::WithParamInterface<PayCase> {};

TEST_P(PrintReport, WritesTheThreeLinesInCp949) {
    const PayCase& pay = GetParam();
    PayRecord record{pay.hours, pay.days, pay.hourlyWage};
    capture(&output);
    record.printReport();

    EXPECT_EQ(output.written, cp949(reportText(std::to_string(pay.hours), std::to_string(pay.days),
                                               std::to_string(pay.hourlyWage), pay.total)));
    EXPECT_TRUE(std::cout.good());
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintReport, ::testing::ValuesIn(kPayCases));

TEST_F(ReportTest, FlushesAtTheEndOfEachLineOnly) {
    PayRecord record{10, 15, 10000};
    capture(&output);
    record.printReport();

    const std::string text = cp949(reportText("10", "15", "10000", "1500000"));
    std::vector<std::string> lineEnds;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1)) {
        lineEnds.push_back(text.substr(0, end + 1));
    }
    EXPECT_EQ(output.atFlush, lineEnds);
}

// A const record reports, and the report cannot change it: no field of it is mutable.
template <typename Field>
constexpr bool kConstInAConstRecord = std::is_const_v<std::remove_reference_t<Field>>;
static_assert(std::is_void_v<decltype(std::declval<const PayRecord&>().printReport())>);
static_assert(kConstInAConstRecord<decltype((std::declval<const PayRecord&>().hours))>);
static_assert(kConstInAConstRecord<decltype((std::declval<const PayRecord&>().days))>);
static_assert(kConstInAConstRecord<decltype((std::declval<const PayRecord&>().hourlyWage))>);

TEST_F(ReportTest, TwoCallsOnOneRecordWriteTheSameReportTwice) {
    const PayRecord record{-2, 3, 100};
    capture(&output);
    record.printReport();
    record.printReport();

    const std::string once = cp949(reportText("-2", "3", "100", "-600"));
    EXPECT_EQ(output.written, once + once);
}

TEST_F(ReportTest, AFailedWriteIsLeftInTheStreamState) {
    FailingBuffer full;
    const PayRecord record{10, 15, 10000};
    capture(&full);
    EXPECT_NO_THROW(record.printReport());
    EXPECT_TRUE(std::cout.bad());
}

#ifdef __SIZEOF_INT128__
__extension__ typedef __int128 Int128;

std::string decimal(Int128 value) {
    const bool negative = value < 0;
    std::string digits;
    do {
        const int digit = static_cast<int>(value % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
        value /= 10;
    } while (value != 0);
    return negative ? "-" + digits : digits;
}

// Every combination of figures from around the edges of the 32-bit range, against the
// compiler's own 128-bit arithmetic.
TEST_F(ReportTest, TotalIsExactAcrossTheWholeRange) {
    const std::int32_t figures[] = {kMin, kMin + 1, -1000000007, -65536, -1, 0,
                                    1, 3, 999999999, 1000000000, kMax - 1, kMax};
    capture(&output);
    for (const std::int32_t hours : figures) {
        for (const std::int32_t days : figures) {
            for (const std::int32_t wage : figures) {
                output.written.clear();
                PayRecord{hours, days, wage}.printReport();
                const Int128 total = Int128{days} * Int128{hours} * Int128{wage};
                ASSERT_EQ(output.written,
                          cp949(reportText(std::to_string(hours), std::to_string(days),
                                           std::to_string(wage), decimal(total))))
                    << hours << " x " << days << " x " << wage;
            }
        }
    }
}
#endif

// A figure of bc's table as a PayRecord field, or nothing if it is not one.
std::optional<std::int32_t> field(const std::string& text) {
    std::int32_t value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The cases of tests/whole_range_totals.bc, worked out by bc when the build was configured:
// every combination of figures from the edges of the range, then a sample of all of it. Each
// number of the expected report is bc's own text, so this needs no integer wider than the
// program's and runs on 32-bit builds too.
TEST_F(ReportTest, TotalIsBcsAcrossTheWholeRange) {
    if (std::string_view(BC_TOTALS_PATH).empty()) {
        const char* const missing =
            "bc was not found when the build was configured (Debian: apt-get install bc)";
        // CI installs bc: there a skip would leave 32-bit builds' totals unchecked.
        if (std::getenv("CI") != nullptr) {
            FAIL() << missing;
        }
        GTEST_SKIP() << missing << ", so no totals were worked out";
    }
    std::ifstream table(BC_TOTALS_PATH);
    ASSERT_TRUE(table.is_open()) << "cannot read " << BC_TOTALS_PATH;
    capture(&output);
    std::size_t cases = 0;
    for (std::string line; std::getline(table, line); ++cases) {
        std::istringstream figures(line);
        std::string hours, days, wage, total;
        ASSERT_TRUE(figures >> hours >> days >> wage >> total) << "not a case of bc's: " << line;
        const auto h = field(hours), d = field(days), w = field(wage);
        ASSERT_TRUE(h && d && w) << "not a case of bc's: " << line;
        output.written.clear();
        PayRecord{*h, *d, *w}.printReport();
        ASSERT_EQ(output.written, cp949(reportText(hours, days, wage, total)))
            << hours << " x " << days << " x " << wage;
    }
    EXPECT_NE(cases, 0u) << BC_TOTALS_PATH << " holds no case";
}

}  // namespace
