#pragma once

#include "key_wait.h"

#include <vector>

// The ending signals that this system has beyond POSIX's: those that a handler can catch and
// whose default action ends the process, each sent by kill.
std::vector<SignalSent> systemsEndingSignals();
