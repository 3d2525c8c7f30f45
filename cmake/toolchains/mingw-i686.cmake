# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model, linked
# statically, so the libraries need no runtime DLL).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Floating point in SSE2 registers: the filters set flush-to-zero through
# the SSE control register, which x87 code would not obey.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Programs (the test suites) carry the runtime too, so Wine needs no DLLs of ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
