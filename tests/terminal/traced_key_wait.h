#pragma once

// The key wait for the cases that hold the program by ptrace, which is Linux's: each skips, and
// says why, where this process may not trace.

#include "key_wait.h"
#include "tracer.h"

#include <gtest/gtest.h>

class TracedKeyWait : public KeyWait {
  protected:
    void SetUp() override {
        if (!ptraceAllowed()) {
            GTEST_SKIP() << "ptrace is not allowed here";
        }
    }
};
