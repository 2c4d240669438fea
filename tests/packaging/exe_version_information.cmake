# Reads payreport.exe's version information back from the file, as Explorer's Properties show
# it, and checks it against the project's version and the licence's copyright line.
# Usage: cmake -DWINDRES=x86_64-w64-mingw32-windres -DEXE=payreport.exe -DVERSION=1.0
#              "-DCOPYRIGHT=Copyright (c) ..." -P exe_version_information.cmake
execute_process(COMMAND "${WINDRES}" --input "${EXE}" --output-format rc
                OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)
set(missing "")
foreach(entry IN ITEMS "ProductName=payreport" "FileVersion=${VERSION}"
                       "ProductVersion=${VERSION}" "LegalCopyright=${COPYRIGHT}"
                       "OriginalFilename=payreport.exe")
  string(REGEX REPLACE "=.*" "" name "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" value "${entry}")
  string(FIND "${resources}" "VALUE \"${name}\", \"${value}\"\n" found)
  if(found EQUAL -1)
    list(APPEND missing "${name} \"${value}\"")
  endif()
endforeach()
if(NOT resources MATCHES "VALUE \"FileDescription\", \"[^\"]+\"")
  list(APPEND missing "a FileDescription")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${EXE} lacks ${missing}; its resources:\n${resources}")
endif()
message(STATUS "${EXE}: version ${VERSION}, ${COPYRIGHT}")
