// Prints the report of each pay case given on its command line, as triples of hours, days and
// hourly wage. It lets a build whose unit tests cannot run, such as the Windows one under wine,
// be checked against the same cases.

#include "pay_record.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    if (argc % 3 != 1) {
        std::cerr << "usage: payreport_report_probe [hours days hourly-wage]...\n";
        return 2;
    }
    for (int arg = 1; arg + 2 < argc; arg += 3) {
        const auto figure = [&](int at) {
            return static_cast<std::int32_t>(std::strtoll(argv[at], nullptr, 10));
        };
        const PayRecord record{figure(arg), figure(arg + 1), figure(arg + 2)};
        record.printReport();
    }
    return std::cout ? 0 : 1;
}
