# Makes the table of the characters that CP949 encodes, as the build machine's iconv encodes
# them, so that no test needs a CP949 converter where it runs: a cross build's tests run under
# an emulator with its target's C library, which has none.
#   cmake -DICONV=iconv -DWORK=folder -DOUTPUT=table -P cp949_table.cmake
# Each line of the table is a code point of the Basic Multilingual Plane from U+0080 on (CP949
# encodes nothing above it, and ASCII as it is), in hexadecimal, a tab, and the character's CP949
# bytes: none where CP949 does not have it.

# The code points as lines of UTF-8. Each block of 64 shares all but the last byte.
set(characters ${WORK}/characters.txt)
file(WRITE ${characters} "")
foreach(block RANGE 2 1023)
  if(block GREATER_EQUAL 864 AND block LESS 896)
    continue()  # the surrogates, U+D800 to U+DFFF, which are no characters
  endif()
  if(block LESS 32)
    math(EXPR first "192 + ${block}")
    string(ASCII ${first} start)
  else()
    math(EXPR first "224 + (${block} >> 6)")
    math(EXPR second "128 + (${block} & 63)")
    string(ASCII ${first} ${second} start)
  endif()
  set(lines "")
  foreach(last RANGE 128 191)
    math(EXPR code "(${block} << 6) + ${last} - 128" OUTPUT_FORMAT HEXADECIMAL)
    string(ASCII ${last} end)
    string(APPEND lines "${code}\t${start}${end}\n")
  endforeach()
  file(APPEND ${characters} "${lines}")
endforeach()

# -c leaves out what CP949 does not have; the code points and tabs are ASCII, and stay.
execute_process(COMMAND ${ICONV} -c -f UTF-8 -t CP949 ${characters}
                OUTPUT_FILE ${OUTPUT}.new RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${OUTPUT}.new)
  message(FATAL_ERROR "iconv could not encode the characters as CP949: ${status} ${errors}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
