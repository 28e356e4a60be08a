# The converter's unit tests for s390x (g++-s390x-linux-gnu), run under
# qemu-s390x: a big-endian machine without SSE2 or NEON, where `convert` is
# the portable path.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VELMARO_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/glibc-cross.cmake)
