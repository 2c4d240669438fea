/*
 * Holds the PAYREPORT_EMULATOR macro's text in one string, built on first use.
 */
#include "emulator.h"

const std::string& emulatorProgram() {
    static const std::string program = PAYREPORT_EMULATOR;
    return program;
}
