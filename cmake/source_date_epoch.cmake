# PAYREPORT_SOURCE_DATE_EPOCH: the time of every date the build writes (the Windows link time,
# the manual's date, the packages' file times), so that two builds of one commit agree. It is
# the builder's SOURCE_DATE_EPOCH when one is given, else the last commit's time, else (a tree
# without git) the day 1.0 was released.
set(PAYREPORT_SOURCE_DATE_EPOCH 1797724800)  # 2026-12-20 00:00 UTC
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(PAYREPORT_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(EXISTS ${PROJECT_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_time MATCHES "^[0-9]+$")
      set(PAYREPORT_SOURCE_DATE_EPOCH ${commit_time})
    endif()
    # Configure again after each commit or checkout, which git notes in HEAD's log.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
    endif()
  endif()
endif()
if(NOT PAYREPORT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${PAYREPORT_SOURCE_DATE_EPOCH}")
endif()
