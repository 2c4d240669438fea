// The built program run as a service or CI would run it: no controlling terminal, nothing on
// standard input.

#include "case_name.h"
#include "cp949.h"
#include "pay_cases.h"
#include "process.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace {

Arguments program(const Arguments& arguments) {
    Arguments argv{PAYREPORT_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

enum class Inherit { TheEnvironment, Nothing };

struct Invocation {
    const char* name;
    Arguments arguments;
    Environment added = {};  // to what is inherited
    Inherit inherit = Inherit::TheEnvironment;
    friend void PrintTo(const Invocation& invocation, std::ostream* out) { *out << invocation.name; }
};

class NoConsole : public ::testing::TestWithParam<Invocation> {};

TEST_P(NoConsole, WritesTheWholeReportAndEndsAtOnce) {
    const Invocation& invocation = GetParam();
    Environment environment =
        invocation.inherit == Inherit::TheEnvironment ? currentEnvironment() : Environment{};
    environment.insert(environment.end(), invocation.added.begin(), invocation.added.end());
    const Outcome run = runWithoutConsole(program(invocation.arguments), environment);
    EXPECT_EQ(run.out, cp949(runText()));
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(exitedWith(run.status, 0)) << describeStatus(run.status);
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentsAndEnvironments, NoConsole,
    ::testing::Values(
        Invocation{"Plain", {}, {}},
        Invocation{"Help", {"--help"}, {}},
        Invocation{"JunkArguments", {"junk", "-x", "--", "", "$(false)", "\xBF\xF8"}, {}},
        Invocation{"KoreanUtf8Locale", {}, {"LANG=ko_KR.UTF-8", "LC_ALL=ko_KR.UTF-8"}},
        Invocation{"KoreanEucKrLocale", {}, {"LC_ALL=ko_KR.EUC-KR"}},
        Invocation{"CLocale", {}, {"LANG=C", "LC_ALL=C"}},
        Invocation{"UnknownLocale", {}, {"LANG=xx_YY.junk", "LC_ALL=junk"}},
        Invocation{"NoTerminalType", {}, {"TERM=dumb"}},
        Invocation{"EmptyEnvironment", {}, {}, Inherit::Nothing}),
    CaseName());

class FailedReport : public ::testing::TestWithParam<FailedOutput> {};

TEST_P(FailedReport, SaysSoOnStandardErrorAndExitsOne) {
    const Outcome run = runWithoutConsole(program({}), currentEnvironment(), GetParam().stdoutTo);
    EXPECT_EQ(run.err, cp949(writeFailureText()));
    EXPECT_TRUE(exitedWith(run.status, 1)) << describeStatus(run.status);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FailedReport,
                         ::testing::ValuesIn(kFailedOutputs),
                         CaseName());

// With its reader gone a program dies of SIGPIPE, as classic tools do, unless SIGPIPE is
// ignored, when the failure is reported as for a full disk. Either way it is no success.
TEST(FailedReport, ReaderGoneIsNoSuccess) {
    const Outcome run = runWithoutConsole(program({}), currentEnvironment(), Stdout::ReaderGone);
    const bool diedOfSigpipe = killedBy(run.status, SIGPIPE);
    const bool reported = exitedWith(run.status, 1) && run.err == cp949(writeFailureText());
    EXPECT_TRUE(diedOfSigpipe || reported) << describeStatus(run.status) << ", stderr " << run.err;
}

}  // namespace
