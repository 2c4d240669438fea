# Cross-compiles for 32-bit x86 Linux (Debian's i386) with g++-i686-linux-gnu.
set(payreport_cross_triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(payreport_cross_qemu qemu-i386)
set(payreport_cross_architecture i386)  # Debian's name, for the .deb
set(payreport_cross_elf_machine "Intel 80386")  # as readelf names it
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
