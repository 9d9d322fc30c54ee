# What both toolchain files of the Windows build share (Debian's MinGW-w64,
# packages mingw-w64 and mingw-w64-tools): the caller sets
# CMAKE_SYSTEM_PROCESSOR and POLEDRV_MINGW_TRIPLE first. The POSIX-threads
# flavour of the compiler is the one with std::thread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${POLEDRV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POLEDRV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${POLEDRV_MINGW_TRIPLE}-windres)
set(POLEDRV_WIDL ${POLEDRV_MINGW_TRIPLE}-widl)

# Libraries and headers come from the MinGW tree only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${POLEDRV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
