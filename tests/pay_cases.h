#pragma once

#include "process.h"

#include <cstdint>
#include <limits>
#include <ostream>

// Cases shared by the tests of the report: of the Linux build, its unit tests and the program
// itself, and of the Windows build.

// Pay cases whose total pay was worked out apart from the program, by arbitrary-precision
// arithmetic: the usual, the signs, and the edges of 32 and 64 bits.
struct PayCase {
    std::int32_t hours;
    std::int32_t days;
    std::int32_t hourlyWage;
    const char* total;  // worked out apart from the program, in arbitrary precision
    friend void PrintTo(const PayCase& pay, std::ostream* out) {
        *out << pay.hours << " x " << pay.days << " x " << pay.hourlyWage;
    }
};

inline constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

inline const PayCase kPayCases[] = {
    {10, 15, 10000, "1500000"},  // the worked example
    {8, 20, 7500, "1200000"},
    {0, 15, 10000, "0"},
    {10, 0, 10000, "0"},
    {10, 15, 0, "0"},
    {-2, 3, 100, "-600"},
    {-2, -3, 100, "600"},
    {-2, -3, -100, "-600"},
    {1, 1, -1, "-1"},
    // Past 32 bits.
    {kMax, 2, 1, "4294967294"},
    {65536, 65536, 1, "4294967296"},
    {kMin, 1, -1, "2147483648"},
    {-1, kMin, 1, "2147483648"},
    {1000000000, 1, 1, "1000000000"},
    {1000000001, 1, 1, "1000000001"},
    {1000000007, 3, 1, "3000000021"},
    {1000000, 1000, 1000, "1000000000000"},
    // Past 64 bits.
    {kMax, kMax, 1, "4611686014132420609"},
    {kMin, kMin, 1, "4611686018427387904"},
    {kMin, kMin, -1, "-4611686018427387904"},
    {kMin, kMin, kMin, "-9903520314283042199192993792"},
    {kMax, kMax, kMax, "9903520300447984150353281023"},
    {kMin, kMin, kMax, "9903520309671356180765605888"},
    {kMin, kMax, kMin, "9903520309671356180765605888"},
    {kMax, kMin, kMax, "-9903520305059670164485701632"},
    {kMin, kMax, kMax, "-9903520305059670164485701632"},
    {0, kMin, kMin, "0"},
    {kMin, 0, kMax, "0"},
    {kMax, kMax, 0, "0"},
};

// The ways of standard output failing that the program reports, for the tests of the built
// program, here and under wine.
struct FailedOutput {
    const char* name;
    Stdout stdoutTo;
    friend void PrintTo(const FailedOutput& output, std::ostream* out) { *out << output.name; }
};

inline constexpr FailedOutput kFailedOutputs[] = {{"FullDisk", Stdout::FullDisk},
                                                  {"ClosedStdout", Stdout::Closed}};
