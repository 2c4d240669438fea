#include "ending_signals.h"

#include <signal.h>

#include <string>

// signal(7): beyond POSIX's, SIGSTKFLT, SIGIO and SIGPWR end a process, and so does every
// real-time signal.
std::vector<SignalSent> systemsEndingSignals() {
    std::vector<SignalSent> signals = {{"STKFLT", SIGSTKFLT}, {"IO", SIGIO}, {"PWR", SIGPWR}};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back({"RTMIN" + std::to_string(signal - SIGRTMIN), signal});
    }
    return signals;
}
