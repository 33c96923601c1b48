# The Windows cross build (mingw-w64, see mingw-w64-x86_64.cmake): the whole launcher against Qt 6
# for Windows (built by scripts/qt-windows into a cache outside the clone, given here as
# MIRELUNE_QT_WINDOWS_PREFIX), the account client and its command-line driver, the platform
# layer, their tests run under wine64, and the package (WindowsPackage.cmake). Debian has no
# libcurl or OpenSSL for mingw; on Windows the account client uses the system's WinHTTP and
# BCrypt instead. Linux-only parts (the X11 stop key, the local servers, benchmarks) are not built.

set(MIRELUNE_QT_WINDOWS_PREFIX "" CACHE PATH "Qt 6 for Windows (mingw-w64) prefix, from scripts/qt-windows")
if(NOT EXISTS "${MIRELUNE_QT_WINDOWS_PREFIX}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR "No Qt for Windows at '${MIRELUNE_QT_WINDOWS_PREFIX}': configure with "
    "-DMIRELUNE_QT_WINDOWS_PREFIX=\"$(scripts/qt-windows)\" (scripts/build windows-cross does)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${MIRELUNE_QT_WINDOWS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${MIRELUNE_QT_WINDOWS_PREFIX}")
# moc, rcc and uic are the host's: Debian's Qt of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)

# nlohmann_json is header-only: the host's copy, staged alone so that no other Linux header can
# shadow one of the Windows C library's.
set(_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_host_headers}")
if(NOT EXISTS "${_host_headers}/nlohmann")
  file(CREATE_LINK /usr/include/nlohmann "${_host_headers}/nlohmann" SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${_host_headers}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(MIRELUNE_RUNTIME_DIR "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${MIRELUNE_RUNTIME_DIR}")
# Windows finds a program's DLLs beside it: Qt's DLLs, its plugins and the compiler's runtime are
# deployed into bin/ and into tests/, where the module tests run without the shipped resources
# beside them, as on Linux (WindowsDeploy.cmake).
set(MIRELUNE_TEST_OUTPUT_DIR "${CMAKE_BINARY_DIR}/tests")
include(WindowsDeploy)

foreach(module mirelune_os mirelune_config ui_chrome mirelune_auth launcher_ship)
  add_subdirectory(src/${module})
endforeach()
add_subdirectory(tools/logo)
add_subdirectory(tools/gallery)
add_subdirectory(tools/window_probe)

if(MIRELUNE_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources (package googletest), built for mingw in this build.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  add_subdirectory(tests)
endif()

include(WindowsPackage)
