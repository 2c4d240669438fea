// The Windows build, run under wine: its output through the C runtime's text mode, its write
// failures, its key wait through the console's _getch, and the README's way to read it there.

#include "case_name.h"
#include "cp949.h"
#include "pay_cases.h"
#include "process.h"
#include "pseudo_terminal.h"
#include "readme.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const Arguments kUnderWine{WINE_PATH, PAYREPORT_EXE_PATH};

Environment wineEnvironment() {
    Environment environment = currentEnvironment();
    environment.push_back("WINEPREFIX=" WINE_PREFIX);
    environment.push_back("WINEDEBUG=-all");
    environment.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");  // no offer to install them
    return environment;
}

TEST(WindowsBuild, WritesTheReportWithCrlfLineEnds) {
    const Outcome run = runWithoutConsole(kUnderWine, wineEnvironment());
    EXPECT_EQ(run.out, withLineEnds(cp949(runText()), "\r\n"));
    EXPECT_TRUE(exitedWith(run.status, 0)) << "wait status " << run.status;
}

// The same cases as the unit tests, through the Windows build of the report.
TEST(WindowsBuild, WorksOutEveryTotalExactly) {
    Arguments argv{WINE_PATH, PROBE_EXE_PATH};
    std::string expected;
    for (const PayCase& pay : kPayCases) {
        const std::string hours = std::to_string(pay.hours);
        const std::string days = std::to_string(pay.days);
        const std::string wage = std::to_string(pay.hourlyWage);
        argv.insert(argv.end(), {hours, days, wage});
        expected += reportText(hours, days, wage, pay.total);
    }
    const Outcome run = runWithoutConsole(argv, wineEnvironment());
    EXPECT_EQ(run.out, withLineEnds(cp949(expected), "\r\n"));
    EXPECT_TRUE(exitedWith(run.status, 0)) << "wait status " << run.status;
}

class WindowsFailedReport : public ::testing::TestWithParam<FailedOutput> {};

// Wine may have words of its own on standard error; the program's line must be among them.
TEST_P(WindowsFailedReport, SaysSoOnStandardErrorAndExitsOne) {
    const Outcome run = runWithoutConsole(kUnderWine, wineEnvironment(), GetParam().stdoutTo);
    EXPECT_NE(run.err.find(withLineEnds(cp949(writeFailureText()), "\r\n")), std::string::npos)
        << run.err;
    EXPECT_TRUE(exitedWith(run.status, 1)) << "wait status " << run.status;
}

INSTANTIATE_TEST_SUITE_P(Outputs, WindowsFailedReport,
                         ::testing::ValuesIn(kFailedOutputs),
                         CaseName());

// The screen with the terminal's control sequences taken out.
std::string withoutControlSequences(const std::string& screen) {
    std::string text;
    for (std::size_t at = 0; at < screen.size(); ++at) {
        if (screen[at] != '\x1b') {
            text += screen[at];
        } else if (at + 1 < screen.size() && screen[at + 1] == '[') {
            at += 2;
            while (at < screen.size() && !(screen[at] >= 0x40 && screen[at] <= 0x7e)) {
                ++at;
            }
        } else {
            ++at;
        }
    }
    return text;
}

// Wine draws its console with cursor movements of its own between the program's bytes and
// shows them in its own code page, so look for the figures, in order, rather than the bytes.
bool figuresInOrder(const std::string& rawScreen) {
    const std::string screen = withoutControlSequences(rawScreen);
    std::size_t at = 0;
    for (const char* figure : {"10000", "10", "15", "1500000", "7500", "8", "20", "1200000"}) {
        at = screen.find(figure, at);
        if (at == std::string::npos) {
            return false;
        }
        at += std::string(figure).size();
    }
    return true;
}

TEST(WindowsBuild, WaitsInTheConsoleForOneKey) {
    PseudoTerminal terminal;
    const auto program = startInTerminal(terminal, kUnderWine, wineEnvironment());
    ASSERT_TRUE(terminal.waitForScreen(figuresInOrder, kHangLimit)) << terminal.screen();

    terminal.readFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(program->running());

    terminal.type("a");
    const auto status = program->wait(kHangLimit);
    ASSERT_TRUE(status.has_value()) << "still waiting";
    EXPECT_TRUE(exitedWith(*status, 0)) << "wait status " << *status;
}

// The README's reading of the report under wine: through a pipe to iconv, with wine's own
// messages silenced by the command itself, not by this test's environment.
TEST(WindowsBuild, ReadmeReadingShowsTheReportDecodedAndNothingOfWine) {
    const std::string readmeProgram = "build-windows/payreport.exe";
    const std::string command = firstReadmeCommandWith("wine " + readmeProgram);
    ASSERT_FALSE(command.empty()) << "no such command in the README";
    Environment environment;
    for (const std::string& entry : wineEnvironment()) {
        if (entry.rfind("WINEDEBUG=", 0) != 0) {
            environment.push_back(entry);
        }
    }
    PseudoTerminal terminal;
    const auto shell = startInTerminal(
        terminal, {"/bin/sh", "-c", withPathFor(command, readmeProgram, PAYREPORT_EXE_PATH)},
        environment);
    ASSERT_TRUE(terminal.waitForKeyWaitMode(kHangLimit)) << "never waited for a key";
    terminal.readFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(shell->running()) << "ended before any key";
    EXPECT_EQ(terminal.screen(), "") << "while waiting, running: " << command;

    terminal.type("a");
    const auto status = shell->wait(kHangLimit);
    ASSERT_TRUE(status.has_value()) << "still waiting after a key";
    EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
    terminal.readFor(std::chrono::milliseconds(50));
    // The program's "\r\n" passes iconv, then the terminal turns its "\n" into "\r\n".
    EXPECT_EQ(terminal.screen(), withLineEnds(runText(), "\r\r\n")) << "running: " << command;
}

}  // namespace
