# The Windows cross build (mingw-w64, see mingw-w64-x86_64.cmake): everything that needs no Qt —
# the configuration, the account client and its command-line driver, the platform layer and the
# child process, the stop key — with their Windows tests, run under wine64. Debian has no Qt, libcurl or
# OpenSSL for mingw; on Windows the account client uses the system's WinHTTP and BCrypt instead.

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

add_subdirectory(src/mirelune_config)
add_subdirectory(src/mirelune_auth)

# The launcher's Qt-free platform layer.
add_library(launcher_platform STATIC
  src/launcher_ship/platform.h src/launcher_ship/platform.cpp src/launcher_ship/platform_win.cpp
  src/launcher_ship/child_process.h src/launcher_ship/child_process.cpp src/launcher_ship/child_process_win.cpp
  src/launcher_ship/hotkey.h src/launcher_ship/hotkey_win.cpp src/launcher_ship/win32.h)
target_include_directories(launcher_platform PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(launcher_platform PUBLIC Threads::Threads PRIVATE user32 gdi32 shell32 ole32)
mirelune_warnings(launcher_platform)

if(MIRELUNE_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources (package googletest), built for mingw in this build.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
  add_subdirectory(tests/windows)
endif()
