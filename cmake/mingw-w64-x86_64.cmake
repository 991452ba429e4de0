# Cross build for 64-bit Windows with the POSIX-thread flavour of MinGW-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

# Dependencies cross-built by scripts/build-win-deps.sh live in this prefix.
# The environment's value wins over a cached one, so a new cache prefix is
# picked up by an existing build folder.
if(NOT "$ENV{VORREL_WIN_DEPS}" STREQUAL "")
  set(VORREL_WIN_DEPS "$ENV{VORREL_WIN_DEPS}" CACHE PATH "Prefix of the cross-built Windows dependencies" FORCE)
else()
  set(VORREL_WIN_DEPS "${VORREL_WIN_DEPS}" CACHE PATH "Prefix of the cross-built Windows dependencies")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${VORREL_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh")
