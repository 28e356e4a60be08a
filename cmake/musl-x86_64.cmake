# The Linux release build for x86-64: velmaro linked statically against musl
# (Debian's musl-tools, or a musl built from source under /usr/local/musl).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER g++)
set(VELMARO_MUSL_SPECS_PATHS /usr/lib/x86_64-linux-musl /usr/lib/musl/lib /usr/local/musl/lib)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
