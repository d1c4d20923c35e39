# Cross-compiles the Windows build with Debian's MinGW-w64 (x86_64). The -posix compilers carry
# std::thread and std::mutex; -static links the C++ runtime and winpthreads into each executable,
# so it runs with nothing beside it but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELTO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets ctest (and gtest discovery) run the test executables on this Linux host.
find_program(VELTO_WINE wine)
if(VELTO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTO_WINE})
endif()
