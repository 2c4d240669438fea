# Checks the .deb's control file: the fields that dpkg and an archive need are there, not empty,
# and the package is payreport at the project's version, for the build's architecture, in a
# section of its own rather than cpack's default, devel, which is for development tools.
# Usage: cmake -DDPKG_DEB=dpkg-deb -DPACKAGE=payreport.deb -DVERSION=1.0 -DARCHITECTURE=amd64
#              -P deb_control_fields.cmake
set(faults "")
foreach(field IN ITEMS Package Version Architecture Maintainer Section Description)
  execute_process(COMMAND "${DPKG_DEB}" --field "${PACKAGE}" ${field}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "${field}: ${value}")
  if(value STREQUAL "")
    list(APPEND faults "no ${field}")
  endif()
  if(field STREQUAL "Package" AND NOT value STREQUAL "payreport")
    list(APPEND faults "Package is not payreport")
  elseif(field STREQUAL "Version" AND NOT value STREQUAL VERSION)
    list(APPEND faults "Version is not the project's ${VERSION}")
  elseif(field STREQUAL "Architecture" AND NOT value STREQUAL ARCHITECTURE)
    list(APPEND faults "Architecture is not the build's ${ARCHITECTURE}")
  elseif(field STREQUAL "Section" AND value STREQUAL "devel")
    list(APPEND faults "Section is cpack's default, devel")
  endif()
endforeach()
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${PACKAGE}: ${faults}")
endif()
