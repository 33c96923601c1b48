# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model (std::thread and
# std::mutex need it). Tests run through wine64 (cmake/wine-run), which CTest and
# gtest_discover_tests pick up as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIRELUNE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIRELUNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIRELUNE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIRELUNE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot only; programs (python3, cmake) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MIRELUNE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs use the compiler's runtime as DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1), as Qt
# for Windows does: one C++ runtime across the DLL boundary. WindowsDeploy.cmake places them.

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
