# 32-bit Windows with Debian's mingw-w64 (i686, posix thread model: std::thread and
# std::mutex need it). Programs run under wine; see QeWine.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QE_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QE_MINGW_TRIPLE}-windres)
# Reads the DLL's export and import tables for the plugin export test.
set(CMAKE_OBJDUMP ${QE_MINGW_TRIPLE}-objdump)

# Every program and library carries its own libstdc++, libgcc and winpthread, so
# nothing but Windows' own DLLs has to be found when it runs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Everything is looked up in the target's root only, never among the host's headers
# and libraries: libyaml and GoogleTest are cross-built from Debian's sources and the
# header-only dependencies staged beside them (QeCrossDependencies.cmake).
set(CMAKE_FIND_ROOT_PATH /usr/${QE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QE_CROSS_DEPENDENCIES ON CACHE BOOL "Build the dependencies for the target in the build tree")
