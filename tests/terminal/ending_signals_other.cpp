#include "ending_signals.h"

// Elsewhere the tests know POSIX's ending signals only.
std::vector<SignalSent> systemsEndingSignals() {
    return {};
}
