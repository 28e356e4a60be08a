# The converter's unit tests for arm64 (g++-aarch64-linux-gnu), run under
# qemu-aarch64: the NEON and the portable paths against the byte walker.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELMARO_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/glibc-cross.cmake)
