# What `cmake --install` installs, and the packages made of it, stripped: `cpack -G DEB` on
# Debian, `cpack -G ZIP` for Windows. The name, the version and the summary come from project().
include(GNUInstallDirs)

set(PAYREPORT_MAINTAINER
    "the payreport authors <payreport@example.org>"
    CACHE STRING "The packages' maintainer, as Name <address>")

# Modes of their own, not the builder's umask's: the files' here; the folders', which the umask
# still trims where `cmake --install` makes them, cpack sets again (cpack_pre_build.cmake).
set(program_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${program_permissions})

# On Windows, as its programs ship: the program with its read-me and licence beside it, text
# files with Notepad's line ends. Elsewhere, the Unix tree.
if(WIN32)
  set(program_destination .)
else()
  set(program_destination ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS payreport RUNTIME DESTINATION ${program_destination}
        PERMISSIONS ${program_permissions})
# Stripping keeps the compilers' notes of which compiler built each part: drop them too.
if(CMAKE_OBJCOPY AND NOT WIN32 AND NOT APPLE)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:payreport>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endif()
if(WIN32)
  # The sources keep plain line ends; the copies for Windows are made with CRLF.
  configure_file(packaging/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
          DESTINATION . PERMISSIONS ${file_permissions})
else()
  install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
          PERMISSIONS ${file_permissions})
  # The Debian package carries the licence in its own copyright file instead.
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${file_permissions}
          COMPONENT licence)
endif()

# Compressed as the documentation of most Unix systems is, without gzip's file name and time.
find_program(GZIP_PROGRAM gzip)
function(payreport_compress file)
  add_custom_command(OUTPUT ${file}.gz
                     COMMAND ${GZIP_PROGRAM} -9 -n -k -f ${file}
                     DEPENDS ${file} VERBATIM)
endfunction()

# The manual page, dated the commit's day.
if(NOT WIN32)
  set(builder_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${PAYREPORT_SOURCE_DATE_EPOCH})
  string(TIMESTAMP PAYREPORT_MAN_DATE "%Y-%m-%d" UTC)
  if(builder_source_date_epoch STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${builder_source_date_epoch}")
  endif()
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/payreport.1)
  configure_file(doc/payreport.1.in ${man_page} @ONLY)
  if(GZIP_PROGRAM)
    payreport_compress(${man_page})
    set(man_page ${man_page}.gz)
  endif()
  add_custom_target(payreport_man_page ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          PERMISSIONS ${file_permissions})
endif()

# What a Debian package has beside the program: its copyright file, in Debian's machine-readable
# form, with the licence; its changelog; and the overrides of what lintian gets wrong about the
# program, linked statically or dynamically. Made by `cpack -G DEB`, or by
# `cmake --install ... --component debian`.
set(debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
if(NOT WIN32 AND NOT APPLE AND GZIP_PROGRAM)
  file(STRINGS packaging/debian/changelog.in latest_entry LIMIT_COUNT 1)
  if(NOT latest_entry MATCHES "^payreport \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/debian/changelog.in has no entry for ${PROJECT_VERSION} "
                        "at its top: write one, and one in CHANGELOG.md")
  endif()
  configure_file(packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)
  payreport_compress(${debian_dir}/changelog)
  add_custom_target(payreport_debian_changelog ALL DEPENDS ${debian_dir}/changelog.gz)

  # The licence text after its copyright line, indented, its blank lines as ".".
  file(READ LICENSE licence)
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n" "" expat_licence_text "${licence}")
  string(STRIP "${expat_licence_text}" expat_licence_text)
  string(REPLACE "\n\n" "\n.\n" expat_licence_text "${expat_licence_text}")
  string(REPLACE "\n" "\n " expat_licence_text " ${expat_licence_text}")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_years_and_holder "${PAYREPORT_COPYRIGHT}")
  configure_file(packaging/debian/copyright.in ${debian_dir}/copyright @ONLY)

  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} PERMISSIONS ${file_permissions}
          COMPONENT debian EXCLUDE_FROM_ALL)
  if(PAYREPORT_LINKS_STATIC)
    set(lintian_overrides packaging/debian/static.lintian-overrides)
  else()
    set(lintian_overrides packaging/debian/dynamic.lintian-overrides)
  endif()
  install(FILES ${lintian_overrides}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME payreport
          PERMISSIONS ${file_permissions} COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_CONTACT "${PAYREPORT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION
    "payreport works out a worker's total pay for two built-in cases, prints
a six-line Korean report for them in CP949, the encoding of the Korean
Windows console, and waits for one key before it ends.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Named for the target's architecture, which cpack would take from this machine's dpkg.
if(CMAKE_CROSSCOMPILING AND payreport_cross_architecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${payreport_cross_architecture})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# A static program needs no other package; a dynamic one's needs are worked out from it.
if(NOT PAYREPORT_LINKS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The settings that differ by package, and what every package needs at the time it is made.
configure_file(cmake/cpack_project_config.cmake.in cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project_config.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_pre_build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_post_build.cmake)
include(CPack)
