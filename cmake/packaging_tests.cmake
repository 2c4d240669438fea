# The checks that CI makes of the built program and of its packages, as CTest tests labelled
# `packaging`: configure with -DPAYREPORT_PACKAGING_TESTS=ON, build, then
#   ctest --test-dir build -L packaging
# The Linux program's hardening and its .deb; for a MinGW-w64 build, payreport.exe and its .zip.
# A package's tests first make the package with cpack, in the build folder, as a packager would.
# A test whose tool is missing says so and is skipped.
if(NOT PAYREPORT_PACKAGING_TESTS)
  return()
endif()
enable_testing()
set(checks ${PROJECT_SOURCE_DIR}/tests/packaging)
set(unpacked ${PROJECT_BINARY_DIR}/packaging-tests)

# The tools, by name: the toolchain's binary utilities, and Debian's package tools.
set(tool_readelf ${CMAKE_READELF})
set(tool_nm ${CMAKE_NM})
set(tool_objdump ${CMAKE_OBJDUMP})
set(tool_windres ${CMAKE_RC_COMPILER})
find_program(tool_dpkg dpkg NO_CACHE)
find_program(tool_dpkg-deb dpkg-deb NO_CACHE)
find_program(tool_lintian lintian NO_CACHE)
find_program(tool_setsid setsid NO_CACHE)
find_program(tool_iconv iconv NO_CACHE)

# payreport_packaging_test(NAME [NEEDS tool...] COMMAND command... [PROPERTIES name value...])
function(payreport_packaging_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDS;COMMAND;PROPERTIES")
  set(missing "")
  foreach(tool IN LISTS arg_NEEDS)
    if(NOT tool_${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(STATUS "${missing} not found: the packaging test ${name} will be skipped")
    payreport_skipped_test(${name} "${missing} not found")
    set_tests_properties(${name} PROPERTIES LABELS packaging)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS packaging TIMEOUT 300 ${arg_PROPERTIES})
endfunction()

if(NOT WIN32 AND NOT APPLE)
  # The program, hardened as Debian hardens its own: a PIE, its relocations read-only once made,
  # all of them at start-up, and a stack that cannot be executed.
  set(program $<TARGET_FILE:payreport>)
  payreport_packaging_test(elf_program_is_pie NEEDS readelf
    COMMAND ${tool_readelf} --file-header ${program}
    PROPERTIES PASS_REGULAR_EXPRESSION "Type: +DYN")
  payreport_packaging_test(elf_program_has_read_only_relocations NEEDS readelf
    COMMAND ${tool_readelf} --program-headers --wide ${program}
    PROPERTIES PASS_REGULAR_EXPRESSION "\n +GNU_RELRO ")
  payreport_packaging_test(elf_program_binds_symbols_at_start NEEDS readelf
    COMMAND ${tool_readelf} --dynamic ${program}
    PROPERTIES PASS_REGULAR_EXPRESSION "BIND_NOW|Flags: [^\n]*NOW")
  payreport_packaging_test(elf_program_stack_is_not_executable NEEDS readelf
    COMMAND ${tool_readelf} --program-headers --wide ${program}
    PROPERTIES PASS_REGULAR_EXPRESSION "\n +GNU_STACK [^\n]* RW +0x")
  if(PAYREPORT_LINKS_STATIC)
    payreport_packaging_test(elf_program_needs_no_shared_library NEEDS readelf
      COMMAND ${tool_readelf} --dynamic ${program}
      PROPERTIES FAIL_REGULAR_EXPRESSION "\\(NEEDED\\)")
  else()
    payreport_packaging_test(elf_program_links_shared_libraries NEEDS readelf
      COMMAND ${tool_readelf} --dynamic ${program}
      PROPERTIES PASS_REGULAR_EXPRESSION "\\(NEEDED\\)")
  endif()
  # Packed relocations, where the configure found that the linker packs them.
  if(PAYREPORT_PACKS_RELOCATIONS)
    payreport_packaging_test(elf_program_has_packed_relocations NEEDS readelf
      COMMAND ${tool_readelf} --dynamic ${program}
      PROPERTIES PASS_REGULAR_EXPRESSION "\\(RELR\\)")
  endif()
  # A cross build's program: made for its target, and under the emulator the same bytes on every
  # architecture.
  if(CMAKE_CROSSCOMPILING AND payreport_cross_elf_machine)
    payreport_packaging_test(elf_program_is_for_the_target NEEDS readelf
      COMMAND ${tool_readelf} --file-header ${program}
      PROPERTIES PASS_REGULAR_EXPRESSION "\n +Machine: +${payreport_cross_elf_machine}\n")
  endif()
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    payreport_packaging_test(elf_program_writes_the_report_under_the_emulator NEEDS setsid iconv
      COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${CMAKE_CROSSCOMPILING_EMULATOR};${program}"
              -DSETSID=${tool_setsid} -DICONV=${tool_iconv}
              -DREPORT=${PROJECT_SOURCE_DIR}/tests/report.txt -DOUTPUT=${unpacked}/report
              -P ${checks}/program_writes_report.cmake)
  endif()
  # Canaries in the program's own code, not only in the C library linked into it. A PIE for
  # i386 fails its checks through __stack_chk_fail_local, which calls __stack_chk_fail.
  foreach(library IN ITEMS report console)
    payreport_packaging_test(${library}_library_has_stack_canaries NEEDS nm
      COMMAND ${tool_nm} $<TARGET_FILE:payreport_${library}>
      PROPERTIES PASS_REGULAR_EXPRESSION " U __stack_chk_fail(_local)?\n")
  endforeach()

  # The .deb, as cpack names it for the target's architecture. A cross build linked dynamically
  # makes none: dpkg-shlibdeps would need the target's C library installed as a package.
  if(CMAKE_CROSSCOMPILING AND NOT (payreport_cross_architecture AND PAYREPORT_LINKS_STATIC))
    message(STATUS "Cross-compiled, linked dynamically or for an unnamed architecture: "
                   "the .deb is not tested")
  elseif(GZIP_PROGRAM AND tool_dpkg)
    if(CMAKE_CROSSCOMPILING)
      set(architecture ${payreport_cross_architecture})
    else()
      execute_process(COMMAND ${tool_dpkg} --print-architecture OUTPUT_VARIABLE architecture
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    set(deb ${PROJECT_BINARY_DIR}/${PROJECT_NAME}_${PROJECT_VERSION}_${architecture}.deb)
    payreport_packaging_test(deb_package NEEDS dpkg-deb
      COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DGENERATOR=DEB -DPACKAGE=${deb}
              -DUNPACK_TO=${unpacked}/deb -DDPKG_DEB=${tool_dpkg-deb}
              -P ${checks}/make_package.cmake
      PROPERTIES FIXTURES_SETUP deb)
    payreport_packaging_test(deb_has_control_fields NEEDS dpkg-deb
      COMMAND ${CMAKE_COMMAND} -DDPKG_DEB=${tool_dpkg-deb} -DPACKAGE=${deb}
              -DVERSION=${PROJECT_VERSION} -DARCHITECTURE=${architecture}
              -P ${checks}/deb_control_fields.cmake
      PROPERTIES FIXTURES_REQUIRED deb)
    payreport_packaging_test(deb_has_manual_page NEEDS dpkg-deb
      COMMAND ${tool_dpkg-deb} --contents ${deb}
      PROPERTIES FIXTURES_REQUIRED deb
                 PASS_REGULAR_EXPRESSION " \\./usr/share/man/man1/payreport\\.1\\.gz\n")
    # A static program needs no package; a dynamic one needs at least the C library's.
    if(PAYREPORT_LINKS_STATIC)
      payreport_packaging_test(deb_depends_on_no_package NEEDS dpkg-deb
        COMMAND ${tool_dpkg-deb} --field ${deb} Depends
        PROPERTIES FIXTURES_REQUIRED deb FAIL_REGULAR_EXPRESSION "[^ \n]")
    else()
      payreport_packaging_test(deb_depends_on_libc6 NEEDS dpkg-deb
        COMMAND ${tool_dpkg-deb} --field ${deb} Depends
        PROPERTIES FIXTURES_REQUIRED deb PASS_REGULAR_EXPRESSION "(^|[ ,])libc6( |,|$)")
    endif()
    payreport_packaging_test(deb_program_is_stripped NEEDS dpkg-deb readelf
      COMMAND ${tool_readelf} --section-headers ${unpacked}/deb/usr/bin/payreport
      PROPERTIES FIXTURES_REQUIRED deb FAIL_REGULAR_EXPRESSION "\\.symtab")
    payreport_packaging_test(deb_is_lintian_clean NEEDS dpkg-deb lintian
      COMMAND ${CMAKE_COMMAND} -DLINTIAN=${tool_lintian} -DPACKAGE=${deb}
              -P ${checks}/lintian_silent.cmake
      PROPERTIES FIXTURES_REQUIRED deb)
  else()
    message(STATUS "dpkg or gzip not found: the .deb is not tested")
  endif()
elseif(MINGW)
  # payreport.exe as the linker made it: what it imports, and its hardening.
  set(exe $<TARGET_FILE:payreport>)
  payreport_packaging_test(exe_imports_only_system_dlls NEEDS objdump
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${tool_objdump} -DEXE=${exe}
            -P ${checks}/exe_imports.cmake)
  # Randomized in the whole 64-bit space, movable (for which it needs its relocations), and
  # its data never executed.
  foreach(characteristic IN ITEMS HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
    string(TOLOWER ${characteristic} name)
    payreport_packaging_test(exe_has_${name} NEEDS objdump
      COMMAND ${tool_objdump} --private-headers ${exe}
      PROPERTIES PASS_REGULAR_EXPRESSION "\n[ \t]+${characteristic}\n")
  endforeach()
  payreport_packaging_test(exe_has_relocations NEEDS objdump
    COMMAND ${tool_objdump} --section-headers ${exe}
    PROPERTIES PASS_REGULAR_EXPRESSION " \\.reloc ")
  payreport_packaging_test(exe_targets_windows_vista NEEDS objdump
    COMMAND ${tool_objdump} --private-headers ${exe}
    PROPERTIES PASS_REGULAR_EXPRESSION
               "\nMajorSubsystemVersion[ \t]+6\nMinorSubsystemVersion[ \t]+0\n")
  payreport_packaging_test(exe_has_stack_canaries NEEDS nm
    COMMAND ${tool_nm} ${exe}
    PROPERTIES PASS_REGULAR_EXPRESSION " T __stack_chk_fail\n")

  # The .zip, as cpack names it, and its one folder, unpacked; the payreport.exe in it, which
  # cpack stripped.
  set(zip_name ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
  set(zip ${PROJECT_BINARY_DIR}/${zip_name}.zip)
  set(zip_folder ${unpacked}/zip/${zip_name})
  payreport_packaging_test(zip_package
    COMMAND ${CMAKE_COMMAND} -DCPACK=${CMAKE_CPACK_COMMAND} -DGENERATOR=ZIP -DPACKAGE=${zip}
            -DUNPACK_TO=${unpacked}/zip -P ${checks}/make_package.cmake
    PROPERTIES FIXTURES_SETUP zip)
  payreport_packaging_test(zip_holds_exe_readme_and_licence
    COMMAND ${CMAKE_COMMAND} -DUNPACKED=${unpacked}/zip -DTOP=${zip_name}
            -P ${checks}/zip_layout.cmake
    PROPERTIES FIXTURES_REQUIRED zip)
  payreport_packaging_test(zip_text_files_have_crlf_line_ends
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${zip_folder} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
            -P ${checks}/zip_text_files.cmake
    PROPERTIES FIXTURES_REQUIRED zip)
  payreport_packaging_test(zip_exe_is_stripped NEEDS objdump
    COMMAND ${tool_objdump} --syms ${zip_folder}/payreport.exe
    PROPERTIES FIXTURES_REQUIRED zip PASS_REGULAR_EXPRESSION "\nno symbols\n")
  payreport_packaging_test(zip_exe_has_version_information NEEDS windres
    COMMAND ${CMAKE_COMMAND} -DWINDRES=${tool_windres} -DEXE=${zip_folder}/payreport.exe
            -DVERSION=${PROJECT_VERSION} -DCOPYRIGHT=${PAYREPORT_COPYRIGHT}
            -P ${checks}/exe_version_information.cmake
    PROPERTIES FIXTURES_REQUIRED zip)
  payreport_packaging_test(zip_exe_manifest_names_windows_vista_to_11 NEEDS windres
    COMMAND ${CMAKE_COMMAND} -DWINDRES=${tool_windres} -DEXE=${zip_folder}/payreport.exe
            -P ${checks}/exe_manifest.cmake
    PROPERTIES FIXTURES_REQUIRED zip)
else()
  message(STATUS "PAYREPORT_PACKAGING_TESTS: no packaging tests for this platform's build")
endif()
