# Run by cpack once it has made a package: it takes out what depends on the machine and the
# maker, the ar members' modes in a .deb (the umask), and in a .zip made on Unix the user and
# group ids and the order of the entries (the file system's). A Windows host lists folders in
# order of their names, and has no ids.
if(CPACK_GENERATOR MATCHES "^(DEB|ZIP)$" AND NOT CMAKE_HOST_WIN32)
  find_program(PERL_PROGRAM perl)
  if(NOT PERL_PROGRAM)
    message(WARNING "perl not found: the package keeps what depends on its maker")
    return()
  endif()
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    # In the C locale: bytes are bytes, and perl has nothing to say of a locale it lacks.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANGUAGE=
                            ${PERL_PROGRAM} ${CMAKE_CURRENT_LIST_DIR}/normalize_package.pl
                            ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
