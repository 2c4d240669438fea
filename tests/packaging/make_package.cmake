# Makes a package with cpack in the build folder, as `cd build && cpack -G DEB` does, and
# unpacks it for the tests that read the files in it.
# Usage: cmake -DCPACK=cpack -DGENERATOR=DEB|ZIP -DPACKAGE=build/name.deb|.zip
#              [-DUNPACK_TO=folder] [-DDPKG_DEB=dpkg-deb] -P make_package.cmake
get_filename_component(build_folder "${PACKAGE}" DIRECTORY)
file(REMOVE "${PACKAGE}")  # so that a package left from an earlier run cannot pass for this one
execute_process(COMMAND "${CPACK}" -G ${GENERATOR} WORKING_DIRECTORY "${build_folder}"
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT EXISTS "${PACKAGE}")
  message(FATAL_ERROR "cpack -G ${GENERATOR} made no ${PACKAGE}")
endif()

if(UNPACK_TO)
  file(REMOVE_RECURSE "${UNPACK_TO}")
  file(MAKE_DIRECTORY "${UNPACK_TO}")
  if(GENERATOR STREQUAL "DEB")
    execute_process(COMMAND "${DPKG_DEB}" --extract "${PACKAGE}" "${UNPACK_TO}"
                    COMMAND_ERROR_IS_FATAL ANY)
  else()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}"
                    WORKING_DIRECTORY "${UNPACK_TO}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endif()
