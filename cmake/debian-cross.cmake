# What the cross builds for Linux with Debian's cross compilers (g++-TRIPLET) share. Each of
# their toolchain files, named for its target's triplet, sets payreport_cross_triplet,
# CMAKE_SYSTEM_PROCESSOR, payreport_cross_qemu (qemu-user's program for the target),
# payreport_cross_architecture and payreport_cross_elf_machine, then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${payreport_cross_triplet}-gcc)  # for GoogleTest, built from its sources
set(CMAKE_CXX_COMPILER ${payreport_cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${payreport_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What the build makes runs under qemu-user (package qemu-user), with the target's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR ${payreport_cross_qemu} -L /usr/${payreport_cross_triplet})
