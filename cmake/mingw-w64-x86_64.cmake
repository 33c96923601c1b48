# Cross build for 64-bit Windows with Debian's mingw-w64, posix thread model (std::thread and
# std::mutex need it). The compilers and the find rules are those Qt for Windows is built with
# (scripts/qt-windows), so Qt and the programs share one toolchain and one C++ runtime; that file
# is kept byte for byte, since its text names the cached Qt build. Programs use the compiler's
# runtime as DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1); WindowsDeploy.cmake places them.
include("${CMAKE_CURRENT_LIST_DIR}/qt-windows-toolchain.cmake")

# Tests run through wine64 (wine-run), which CTest and gtest_discover_tests pick up as the
# cross-compiling emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run")
