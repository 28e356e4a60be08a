# The Linux release build: velmaro linked statically against musl's C library
# (Debian's musl-tools), with g++ and musl's specs file. There is no C++
# library for musl here, and the tool needs none: its sources use C headers
# only, no exceptions and no RTTI. Such a tree builds the tool alone; its tests
# run from a glibc build (VELMARO_MUSL_BUILD there).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)

find_file(VELMARO_MUSL_SPECS musl-gcc.specs
  PATHS /usr/lib/x86_64-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
  NO_DEFAULT_PATH)
if(NOT VELMARO_MUSL_SPECS)
  message(FATAL_ERROR "musl-gcc.specs not found; install musl-tools")
endif()

# The specs put musl's headers and start files in place of glibc's (CMake
# passes these flags to the link as well); -nostdinc++ keeps the C++
# library's headers out, so a <cstring> fails here.
set(CMAKE_CXX_FLAGS_INIT "-specs=${VELMARO_MUSL_SPECS} -nostdinc++")
# GCC 12 has no -nostdlib++: -nodefaultlibs drops libstdc++, libm and libgcc
# along with libc, and libc alone comes back below. Nothing from libgcc is
# called (x86-64 needs none of its helpers for this code).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nodefaultlibs")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lc")

set(VELMARO_MUSL ON)
