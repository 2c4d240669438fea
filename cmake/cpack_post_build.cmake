# Run by cpack once it has made a package: a .zip made on Unix records its maker's user and
# group ids, which are set to root's, as in the .deb.
if(CPACK_GENERATOR STREQUAL "ZIP" AND NOT CMAKE_HOST_WIN32)
  find_program(PERL_PROGRAM perl)
  if(NOT PERL_PROGRAM)
    message(WARNING "perl not found: the .zip keeps the user and group ids of its maker")
    return()
  endif()
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${PERL_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/zip_owner_root.pl ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
