# Checks that the .zip's text files read in Notepad: every line ends in CRLF, and a file with
# text beyond ASCII is UTF-8 with a byte order mark (without one, an older Notepad reads it in
# the system's code page). The licence is the project's LICENSE, line for line.
# Usage: cmake -DFOLDER=unpacked/payreport-1.0-win64 -DLICENSE=LICENSE -P zip_text_files.cmake
set(faults "")
foreach(name IN ITEMS README.txt LICENSE.txt)
  # As bytes: file(READ) of text takes CRLF for a line end and gives LF.
  file(READ "${FOLDER}/${name}" hex HEX)
  string(REGEX REPLACE "(..)" " \\1" bytes "${hex}")
  string(REPLACE " 0d 0a" "" bytes_but_crlf "${bytes}")
  if(bytes STREQUAL "")
    list(APPEND faults "${name} is empty")
  elseif(bytes_but_crlf MATCHES " 0[ad]" OR NOT bytes MATCHES " 0d 0a$")
    list(APPEND faults "${name} has a line that does not end in CRLF")
  endif()
  if(bytes MATCHES " [89a-f][0-9a-f]" AND NOT bytes MATCHES "^ ef bb bf")
    list(APPEND faults "${name} has text beyond ASCII but no UTF-8 byte order mark")
  endif()
endforeach()
file(READ "${FOLDER}/LICENSE.txt" licence_for_windows)
file(READ "${LICENSE}" licence)
if(NOT licence_for_windows STREQUAL licence)
  list(APPEND faults "LICENSE.txt is not the text of ${LICENSE}")
endif()
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${faults}")
endif()
