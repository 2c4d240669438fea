# Checks that lintian, with every tag it has, pedantic and experimental ones included, says
# nothing of the package.
# Usage: cmake -DLINTIAN=lintian -DPACKAGE=payreport.deb -P lintian_silent.cmake
execute_process(COMMAND "${LINTIAN}" --pedantic -I -E "${PACKAGE}"
                RESULT_VARIABLE status OUTPUT_VARIABLE tags)
if(NOT tags STREQUAL "")
  message(FATAL_ERROR "lintian has tags for ${PACKAGE}:\n${tags}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "lintian failed on ${PACKAGE} (exit status ${status})")
endif()
message(STATUS "lintian --pedantic -I -E: no tag")
