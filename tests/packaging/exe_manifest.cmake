# Reads payreport.exe's manifest back from the file and checks that it names each Windows from
# Vista on, so that each runs the program with its own behaviour, not an older one's.
# Usage: cmake -DWINDRES=x86_64-w64-mingw32-windres -DEXE=payreport.exe -P exe_manifest.cmake
execute_process(COMMAND "${WINDRES}" --input "${EXE}" --output-format rc
                OUTPUT_VARIABLE resources COMMAND_ERROR_IS_FATAL ANY)
# Microsoft's GUIDs for the Windows versions, as its manifest documentation lists them.
set(missing "")
foreach(windows IN ITEMS "Vista=e2011457-1546-43c5-a5fe-008deee3d3f0"
                         "7=35138b9a-5d96-4fbd-8e2d-a2440225f93a"
                         "8=4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38"
                         "8.1=1f676c76-80e1-4239-95bb-83d0f6d0da78"
                         "10 and 11=8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")
  string(REGEX REPLACE "=.*" "" name "${windows}")
  string(REGEX REPLACE "^[^=]*=" "" guid "${windows}")
  # windres writes the manifest as an rc string, each quote doubled.
  string(FIND "${resources}" "supportedOS Id=\"\"{${guid}}\"\"" found)
  if(found EQUAL -1)
    list(APPEND missing "Windows ${name}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${EXE}'s manifest does not name ${missing}; its resources:\n${resources}")
endif()
