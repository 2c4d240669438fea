# Checks what a Windows user finds in the unpacked .zip: one folder holding payreport.exe, the
# read-me and the licence side by side, and nothing else.
# Usage: cmake -DUNPACKED=folder -DTOP=payreport-1.0-win64 -P zip_layout.cmake
file(GLOB_RECURSE found RELATIVE "${UNPACKED}" LIST_DIRECTORIES true "${UNPACKED}/*")
list(SORT found)
set(expected ${TOP} ${TOP}/LICENSE.txt ${TOP}/README.txt ${TOP}/payreport.exe)
if(NOT found STREQUAL expected)
  list(JOIN found "\n  " found)
  list(JOIN expected "\n  " expected)
  message(FATAL_ERROR "the .zip holds\n  ${found}\nnot\n  ${expected}")
endif()
