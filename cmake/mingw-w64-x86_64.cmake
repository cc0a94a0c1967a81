# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model, so that
# std::thread and std::mutex work). The libraries built for Windows live under one prefix per
# library; pass their folders as CMAKE_FIND_ROOT_PATH (or CMAKE_PREFIX_PATH, which is searched
# inside the root path) so that the host's own libraries and headers are never picked up.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency prefixes come from the caller (-DVANTREL_WIN_DEPS="a;b" or CMAKE_FIND_ROOT_PATH);
# the compiler's own sysroot is always searched.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${VANTREL_WIN_DEPS})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
# Try-compile projects see the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
