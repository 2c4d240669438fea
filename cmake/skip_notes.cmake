# ctest names each skipped test but not why: every skip, a GoogleTest case's or a packaging
# test's, notes its reason in a file of PAYREPORT_SKIP_NOTES, which ctest empties before its run
# and prints at its end, after its own summary.
set(PAYREPORT_SKIP_NOTES ${PROJECT_BINARY_DIR}/Testing/skip-notes)
file(WRITE ${PROJECT_BINARY_DIR}/CTestCustom.cmake
  "set(CTEST_CUSTOM_PRE_TEST \"\\\"${CMAKE_COMMAND}\\\" -E rm -rf \\\"${PAYREPORT_SKIP_NOTES}\\\"\"\n"
  "    \"\\\"${CMAKE_COMMAND}\\\" -E make_directory \\\"${PAYREPORT_SKIP_NOTES}\\\"\")\n"
  "set(CTEST_CUSTOM_POST_TEST \"\\\"${CMAKE_COMMAND}\\\" -DNOTES=${PAYREPORT_SKIP_NOTES} -P \\\"${PROJECT_SOURCE_DIR}/cmake/skip_notes_print.cmake\\\"\")\n")

# payreport_skipped_test(NAME WHY): a test that skips, saying why.
function(payreport_skipped_test name why)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DNAME=${name} "-DWHY=${why}"
           -DNOTES=${PAYREPORT_SKIP_NOTES} -P ${PROJECT_SOURCE_DIR}/cmake/skip_notes_skip.cmake)
  set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
endfunction()
