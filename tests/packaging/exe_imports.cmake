# Checks that payreport.exe imports only DLLs that every Windows has, so that it runs with no
# DLL beside it: advapi32.dll gives libssp, the stack protector's library, its random guard.
# Usage: cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DEXE=payreport.exe -P exe_imports.cmake
execute_process(COMMAND "${OBJDUMP}" --private-headers "${EXE}" OUTPUT_VARIABLE headers
                COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "found no DLL that ${EXE} imports: cannot check them")
endif()
set(foreign "")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${import}")
  message(STATUS "imports ${dll}")
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower MATCHES "^(kernel32|msvcrt|ucrtbase|advapi32|api-ms-win-.*)\\.dll$")
    list(APPEND foreign ${dll})
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${EXE} needs DLLs that a bare Windows lacks: ${foreign}")
endif()
