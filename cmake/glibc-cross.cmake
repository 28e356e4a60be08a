# What the glibc cross toolchain files share: the converter's unit tests for
# another machine, built with Debian's cross compiler, linked statically so
# that the qemu user-mode emulator runs them without the target's libraries,
# and run under that emulator by ctest. GoogleTest is built from its source
# (libgtest-dev's /usr/src/googletest) with the cross compiler. Set before
# including: CMAKE_SYSTEM_PROCESSOR, VELMARO_CROSS_TRIPLE (aarch64-linux-gnu)
# and the emulator, CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${VELMARO_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMARO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(VELMARO_GTEST_SOURCE /usr/src/googletest/googletest)
