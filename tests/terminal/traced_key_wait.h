#pragma once

// The key wait for the cases that hold the program by ptrace, which is Linux's: each skips, and
// says why, where this process may not trace (under qemu-user, or where ptrace is forbidden).

#include "key_wait.h"
#include "tracer.h"

#include <gtest/gtest.h>

class TracedKeyWait : public KeyWait {
  protected:
    void SetUp() override {
        if (const char* why = cannotTrace()) {
            GTEST_SKIP() << why;
        }
    }
};
