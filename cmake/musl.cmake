# What both musl toolchain files share: velmaro linked statically against
# musl's C library (Debian's musl-dev for the target), with g++ and musl's
# specs file. There is no C++ library for musl here, and the tool needs none:
# its sources use C headers only, no exceptions and no RTTI. Such a tree
# builds the tool alone; its tests run from a glibc build (VELMARO_MUSL_BUILD
# there). Set before including: CMAKE_SYSTEM_PROCESSOR, CMAKE_CXX_COMPILER,
# VELMARO_MUSL_SPECS_PATHS (where the target's musl-gcc.specs may be) and,
# where the target needs them, VELMARO_MUSL_LINK_FLAGS.
set(CMAKE_SYSTEM_NAME Linux)

find_file(VELMARO_MUSL_SPECS musl-gcc.specs
  PATHS ${VELMARO_MUSL_SPECS_PATHS}
  NO_DEFAULT_PATH)
if(NOT VELMARO_MUSL_SPECS)
  message(FATAL_ERROR "musl-gcc.specs not found in ${VELMARO_MUSL_SPECS_PATHS}; scripts/install-packages sets it up")
endif()

# The specs put musl's headers and start files in place of glibc's (CMake
# passes these flags to the link as well); -nostdinc++ keeps the C++
# library's headers out, so a <cstring> fails here.
set(CMAKE_CXX_FLAGS_INIT "-specs=${VELMARO_MUSL_SPECS} -nostdinc++")
# GCC 12 has no -nostdlib++: -nodefaultlibs drops libstdc++, libm and libgcc
# along with libc, and libc alone comes back below. Nothing from libgcc is
# called on x86-64 or arm64: the links find every symbol in musl's libc.a (on
# arm64 its long double helpers are in libgcc, but nothing the tool calls
# needs them).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nodefaultlibs ${VELMARO_MUSL_LINK_FLAGS}")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lc")

set(VELMARO_MUSL ON)
