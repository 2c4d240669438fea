# A test that skips, saying why on its output and in its note (see skip_notes.cmake).
# Usage: cmake -DNAME=test -DWHY=reason -DNOTES=folder -P skip_notes_skip.cmake
message("skipped: ${WHY}")
if(IS_DIRECTORY "${NOTES}")
  file(WRITE "${NOTES}/${NAME}" "${NAME}: ${WHY}\n")
endif()
