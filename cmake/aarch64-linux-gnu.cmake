# Cross-compiles for 64-bit Arm Linux (Debian's arm64) with g++-aarch64-linux-gnu.
set(payreport_cross_triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(payreport_cross_qemu qemu-aarch64)
set(payreport_cross_architecture arm64)  # Debian's name, for the .deb
set(payreport_cross_elf_machine "AArch64")  # as readelf names it
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
