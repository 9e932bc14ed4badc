# Cross-builds vesp for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# compilers of g++-mingw-w64-x86-64-posix): cmake -DCMAKE_TOOLCHAIN_FILE=this-file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vesp_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vesp_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vesp_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vesp_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_vesp_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static: the programs then import only system DLLs. A build that needs the compiler's own
# DLLs (libstdc++, libwinpthread) starts nowhere they are missing, wine included.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The tests run under wine where it is installed: ctest starts each through it.
find_program(VESP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VESP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VESP_WINE})
endif()
