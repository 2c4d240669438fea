// The README's way to read the report live on a UTF-8 terminal: luit, told the report's
// encoding, decodes the program's output on its way to the screen while the program waits for
// its key. luit has no CP949 of its own; EUC-KR serves because every syllable of the report is
// in KS X 1001, which CP949 extends.

#include "process.h"
#include "pseudo_terminal.h"
#include "report_texts.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using std::chrono::milliseconds;

// The README's command line, the built program standing for ./build/payreport.
const Arguments kLuitLine{LUIT_PATH, "-encoding", "eucKR", PAYREPORT_PATH};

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

// What this machine lacks to run the README's line, or nothing.
std::string missingPrerequisite() {
    if (std::string_view(LUIT_PATH).empty()) {
        return "luit was not found when the build was configured (Debian: apt-get install luit)";
    }
    const locale_t utf8 = newlocale(LC_ALL_MASK, kUtf8Locale, locale_t{});
    if (utf8 == locale_t{}) {
        return std::string("there is no ") + kUtf8Locale + " locale for luit to write in";
    }
    freelocale(utf8);
    return "";
}

TEST(LiveReading, LuitShowsTheReportDecodedWhileTheProgramWaitsAndOneKeyEndsIt) {
    if (const std::string missing = missingPrerequisite(); !missing.empty()) {
        // CI installs luit: there a skip would hide a README line that no longer works.
        if (std::getenv("CI") != nullptr) {
            FAIL() << missing;
        }
        GTEST_SKIP() << missing << ", so the README's live reading is not checked";
    }
    PseudoTerminal terminal;
    const auto luit = startInTerminal(terminal, kLuitLine, utf8Environment());
    // luit's own terminal between it and the program turns each "\n" into "\r\n".
    const std::string decoded = withLineEnds(runText(), "\r\n");
    ASSERT_TRUE(terminal.waitForText(decoded, kHangLimit)) << terminal.screen();
    EXPECT_FALSE(luit->wait(milliseconds(100)).has_value()) << "ended before any key";

    terminal.type("a");
    const auto status = luit->wait(kHangLimit);
    ASSERT_TRUE(status.has_value()) << "still waiting after a key";
    EXPECT_TRUE(exitedWith(*status, 0)) << describeStatus(*status);
    // Nothing else reached the screen: no undecoded byte, no word from luit.
    terminal.readFor(milliseconds(50));
    EXPECT_EQ(terminal.screen(), decoded);
}

}  // namespace
