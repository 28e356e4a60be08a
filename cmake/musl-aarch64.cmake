# The Linux release build for arm64: velmaro linked statically against musl
# for arm64 (musl-dev:arm64) with Debian's cross compiler
# (g++-aarch64-linux-gnu). qemu-aarch64 runs it on another machine.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(VELMARO_MUSL_SPECS_PATHS /usr/lib/aarch64-linux-musl)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# arm64 segments are aligned for 64 KiB pages, and the read-only-after-start
# part would be padded out to such a page in the file, more than doubling the
# binary. A static musl program never makes that part read-only anyway (only
# musl's dynamic loader does), so it is left out.
set(VELMARO_MUSL_LINK_FLAGS -Wl,-z,norelro)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
