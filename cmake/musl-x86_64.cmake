# The Linux release build for x86-64: velmaro linked statically against musl
# (Debian's musl-tools). Nothing from libgcc is called: x86-64 needs none of
# its helpers for this code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)
set(VELMARO_MUSL_TRIPLE x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
