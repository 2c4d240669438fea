// The README's ways to read the program's CP949 on a UTF-8 terminal, each taken from the README
// itself and run by the shell as a reader would type it, the built program standing for
// ./build/payreport. luit, told the report's encoding, decodes the program's output on its way
// to the screen while the program waits for its key (luit has no CP949 of its own; EUC-KR serves
// because every syllable of the report is in KS X 1001, which CP949 extends). iconv decodes the
// error line, which comes only once the key is pressed.

#include "case_name.h"
#include "process.h"
#include "pseudo_terminal.h"
#include "readme.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using std::chrono::milliseconds;

// The program as the README names it.
constexpr std::string_view kReadmeProgram = "./build/payreport";

// luit writes to the screen in the locale's encoding; this UTF-8 locale comes with Debian's C
// library.
constexpr const char* kUtf8Locale = "C.UTF-8";

Environment utf8Environment() {
    Environment environment;
    for (const std::string& entry : currentEnvironment()) {
        if (entry.rfind("LC_ALL=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    environment.push_back(std::string("LC_ALL=") + kUtf8Locale);
    return environment;
}

// The set-up's command builds the program, then runs it: its run, after the last "&&".
std::string setUpRun() {
    const std::string command = firstReadmeCommandWith(kReadmeProgram);
    const std::size_t lastAnd = command.rfind("&& ");
    return lastAnd == std::string::npos ? command : command.substr(lastAnd + 3);
}

std::string errorLineReading() { return firstReadmeCommandWith("/dev/full"); }

// What this machine lacks to run the command, or nothing.
std::string missingPrerequisite(const std::string& command) {
    if (command.find("luit") != std::string::npos) {
        if (std::string_view(LUIT_PATH).empty()) {
            return "luit was not found when the build was configured (Debian: apt-get install luit)";
        }
        // Asked of this machine's C library, whose locale luit uses: a test under an emulator
        // would read this machine's locale files with its target's, which on a big-endian
        // target finds none.
        const Outcome charmap = runWithoutConsole({"/bin/sh", "-c", "locale charmap"},
                                                  utf8Environment());
        if (!exitedWith(charmap.status, 0) || charmap.out != "UTF-8\n") {
            return std::string("there is no ") + kUtf8Locale + " locale for luit to write in";
        }
    }
    return "";
}

struct Reading {
    const char* name;
    std::string (*command)();
    // What the screen shows while the program waits for its key, and once it has ended.
    std::string whileWaiting;
    std::string atEnd;
};

void PrintTo(const Reading& reading, std::ostream* out) { *out << reading.name; }

// The terminal turns each "\n" on its way to the screen into "\r\n".
const Reading kReadings[] = {
    {"SetUpRunShowsTheReportDecodedWhileTheProgramWaits", setUpRun,
     withLineEnds(runText(), "\r\n"), withLineEnds(runText(), "\r\n")},
    {"ErrorLineShowsDecodedOnceTheKeyIsPressed", errorLineReading, "",
     withLineEnds(writeFailureText(), "\r\n")},
};

class ReadmeReading : public ::testing::TestWithParam<Reading> {};

TEST_P(ReadmeReading, ShowsOnlyTheDecodedTextAndEndsAfterOneKey) {
    const Reading& reading = GetParam();
    const std::string command = reading.command();
    ASSERT_NE(command.find(kReadmeProgram), std::string::npos)
        << "no such command in the README, found: \"" << command << "\"";
    if (const std::string missing = missingPrerequisite(command); !missing.empty()) {
        // CI installs luit: there a skip would hide a README line that no longer works.
        if (std::getenv("CI") != nullptr) {
            FAIL() << missing;
        }
        GTEST_SKIP() << missing << ", so the README's \"" << command << "\" is not checked";
    }
    PseudoTerminal terminal;
    const Arguments shellLine{"/bin/sh", "-c", withPathFor(command, kReadmeProgram, PAYREPORT_PATH)};
    const auto shell = startInTerminal(terminal, shellLine, utf8Environment());
    // The program shows its text before it waits; with no text to show, wait for the terminal
    // to be in its wait mode (through luit, the mode is on luit's own terminal, not this one).
    if (reading.whileWaiting.empty()) {
        ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit)) << "never waited for a key";
    } else {
        ASSERT_TRUE(terminal.waitForText(reading.whileWaiting, kHangLimit)) << terminal.screen();
    }
    EXPECT_FALSE(shell->wait(milliseconds(100)).has_value()) << "ended before any key";
    terminal.readFor(milliseconds(50));
    EXPECT_EQ(terminal.screen(), reading.whileWaiting) << "while waiting, running: " << command;

    terminal.type("a");
    const auto status = shell->wait(kHangLimit);
    ASSERT_TRUE(status.has_value()) << "still waiting after a key";
    EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
    // Nothing else reached the screen: no undecoded byte, no word from luit or the shell.
    terminal.readFor(milliseconds(50));
    EXPECT_EQ(terminal.screen(), reading.atEnd) << "at the end, running: " << command;
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeReading, ::testing::ValuesIn(kReadings), CaseName());

}  // namespace
