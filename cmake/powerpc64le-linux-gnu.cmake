# Cross-compiles for 64-bit little-endian POWER Linux (Debian's ppc64el) with g++-powerpc64le-linux-gnu.
set(payreport_cross_triplet powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(payreport_cross_qemu qemu-ppc64le)
set(payreport_cross_architecture ppc64el)  # Debian's name, for the .deb
set(payreport_cross_elf_machine "PowerPC64")  # as readelf names it
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
