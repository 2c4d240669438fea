#pragma once

#include <cstdint>

// One pay case: what a worker is paid an hour, and how long they worked.
struct PayRecord {
    std::int32_t hours;       // hours worked per day
    std::int32_t days;        // days worked
    std::int32_t hourlyWage;  // won per hour

    // Writes the three-line Korean report (CP949) of this case to std::cout, flushing each line.
    // A failed write is left in the stream's error state for the caller to see.
    void printReport() const;
};
