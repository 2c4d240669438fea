# Runs the program as a service would, in a session with no terminal and standard input from
# /dev/null, and checks that it exits 0 having written exactly the report's CP949 bytes, as
# iconv makes them from the report as it reads.
# Usage: cmake -DCOMMAND="[emulator;...;]program" -DSETSID=setsid -DICONV=iconv
#              -DREPORT=report.txt -DOUTPUT=folder -P program_writes_report.cmake
list(JOIN COMMAND " " shown)
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND "${ICONV}" -f UTF-8 -t CP949 "${REPORT}"
                OUTPUT_FILE "${OUTPUT}/expected" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${SETSID}" -w ${COMMAND} INPUT_FILE /dev/null
                OUTPUT_FILE "${OUTPUT}/written" RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${shown} exited with ${status}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}/written" "${OUTPUT}/expected"
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${shown} did not write the report's exact CP949 bytes: "
                      "see ${OUTPUT}/written and ${OUTPUT}/expected")
endif()
