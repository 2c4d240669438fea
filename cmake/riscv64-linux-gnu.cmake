# Cross-compiles for 64-bit RISC-V Linux (Debian's riscv64) with g++-riscv64-linux-gnu.
set(payreport_cross_triplet riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(payreport_cross_qemu qemu-riscv64)
set(payreport_cross_architecture riscv64)  # Debian's name, for the .deb
set(payreport_cross_elf_machine "RISC-V")  # as readelf names it
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
