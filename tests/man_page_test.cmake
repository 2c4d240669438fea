# Renders the manual page as man-db does for a reader and as lintian checks it, and fails on any
# warning from man, groff or its preprocessors.
# Usage: cmake -DMAN=/usr/bin/man -DPAGE=payreport.1 -P man_page_test.cmake
foreach(render IN ITEMS "--warnings;-l" "--warnings;-E;UTF-8;-l;-Tutf8;-Z")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                          ${MAN} ${render} ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
  string(REPLACE ";" " " command "man ${render} ${PAGE}")
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${command} exited with ${status} and said:\n${warnings}")
  endif()
  if(NOT page MATCHES "payreport")
    message(FATAL_ERROR "${command} rendered no page")
  endif()
  message(STATUS "${command}: no warning")
endforeach()
