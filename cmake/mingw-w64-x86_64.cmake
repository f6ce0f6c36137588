# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model). Tests run under
# Wine. Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe each, with the compiler's runtime inside, so that Wine needs no DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows does not align the stack to 32 bytes for AVX values; let the assembler use moves that
# do not need it.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

find_program(BYTELOOM_WINE NAMES wine wine64)
if(BYTELOOM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BYTELOOM_WINE})
endif()
