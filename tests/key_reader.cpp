// Another program reading keys from its terminal (standard input) its own way, as a script's
// helper might: it puts on a mode of its own, reads a number of keys one byte at a time, keeps
// its mode a while longer, then puts back the settings it found and ends.
//
//   payreport_key_reader MODE KEYS HOLD_MS
//
// MODE: "cbreak" (no line mode, no echo, as Python's tty.setcbreak), "raw" (as cfmakeraw: a
// wait mode of its own), or "polling" (no line mode, no echo, and reads that return at once,
// MIN 0 and TIME 0, as a program that polls for its keys makes them).

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool readAByte(bool polling) {
    char byte = 0;
    for (;;) {
        if (polling) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, -1) < 0) {
                return false;
            }
        }
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return true;
        }
        if (got < 0 || !polling) {  // in the polling mode a read of 0 is no input yet
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const char* mode = argv[1];
    const int keys = std::atoi(argv[2]);
    const int holdMs = std::atoi(argv[3]);
    termios found{};
    if (tcgetattr(STDIN_FILENO, &found) != 0) {
        return 3;
    }
    termios own = found;
    const bool polling = std::strcmp(mode, "polling") == 0;
    if (std::strcmp(mode, "raw") == 0) {
        cfmakeraw(&own);
    } else if (std::strcmp(mode, "cbreak") == 0 || polling) {
        own.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        own.c_cc[VMIN] = polling ? 0 : 1;
        own.c_cc[VTIME] = 0;
    } else {
        return 2;
    }
    if (tcsetattr(STDIN_FILENO, TCSANOW, &own) != 0) {
        return 3;
    }
    int status = 0;
    for (int key = 0; key < keys && status == 0; ++key) {
        if (!readAByte(polling)) {
            status = 4;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    if (tcsetattr(STDIN_FILENO, TCSANOW, &found) != 0) {
        return 3;
    }
    return status;
}
