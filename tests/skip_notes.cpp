// ctest names a skipped test but not why, and shows no output of one. So each test program
// notes the reason of every case it skips in a file of the build's, one a case, and the end of
// the ctest run prints them (CTestCustom.cmake, from cmake/skip_notes.cmake). Run by hand, a
// program says why on its own output as usual.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

class SkipNotes : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        if (!result.Skipped()) {
            return;
        }
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        std::string why;
        for (int i = 0; i < result.total_part_count(); ++i) {
            if (result.GetTestPartResult(i).skipped()) {
                why += result.GetTestPartResult(i).message();
            }
        }
        std::string file = name;
        for (char& c : file) {
            if (c == '/') {
                c = '_';
            }
        }
        // Where the folder is not there (no ctest run has made it), nothing is noted.
        std::ofstream(std::string(PAYREPORT_SKIP_NOTES) + "/" + file) << name << ": " << why << '\n';
    }
};

[[maybe_unused]] const bool noting = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipNotes);
    return true;
}();

}  // namespace
