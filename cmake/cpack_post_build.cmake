# Run by cpack once it has made a package: Debian's strip-nondeterminism takes out what depends
# on the machine and the maker. In a .deb, an ar archive, it sets the members' modes (the
# umask's), owners and times; in a .zip made on Unix, the entries' order (the file system's),
# their user and group ids and their times. A Windows host lists folders in order of their
# names, and has no ids.
if(CPACK_GENERATOR MATCHES "^(DEB|ZIP)$" AND NOT CMAKE_HOST_WIN32)
  find_program(STRIP_NONDETERMINISM_PROGRAM strip-nondeterminism)
  if(NOT STRIP_NONDETERMINISM_PROGRAM)
    message(WARNING "strip-nondeterminism not found: the package keeps what depends on its maker")
    return()
  endif()
  if(CPACK_GENERATOR STREQUAL "DEB")
    set(normalizer --normalizers=+ar --type ar)  # the ar normalizer is off unless asked for
  else()
    set(normalizer --type zip)
  endif()
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    # In the C locale: bytes are bytes, and perl has nothing to say of a locale it lacks. The
    # times are the commit's, in UTC, as cpack_project_config.cmake set them.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANGUAGE=
                            ${STRIP_NONDETERMINISM_PROGRAM} ${normalizer}
                            --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
