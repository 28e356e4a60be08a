# The Windows tree's unit tests (tests/CMakeLists.txt builds them in a tree of
# their own inside the Windows tree): GoogleTest needs std::mutex, which only
# MinGW's POSIX-threads compiler has. Linked statically, so that Wine needs
# no MinGW DLL. velmaro.exe is never built here: its tree keeps the default
# compiler and its kernel32-only link.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(VELMARO_GTEST_SOURCE /usr/src/googletest/googletest)
