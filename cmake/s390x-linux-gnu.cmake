# Cross-compiles for IBM Z Linux (Debian's s390x), big-endian, with g++-s390x-linux-gnu.
set(payreport_cross_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(payreport_cross_qemu qemu-s390x)
set(payreport_cross_architecture s390x)  # Debian's name, for the .deb
set(payreport_cross_elf_machine "IBM S/390")  # as readelf names it
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
