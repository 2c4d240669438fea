# Cross-compiles for 32-bit Arm Linux (Debian's armhf) with g++-arm-linux-gnueabihf.
set(payreport_cross_triplet arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(payreport_cross_qemu qemu-arm)
set(payreport_cross_architecture armhf)  # Debian's name, for the .deb
set(payreport_cross_elf_machine "ARM")  # as readelf names it
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
