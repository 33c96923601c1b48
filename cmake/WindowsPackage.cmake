# The Windows product package: `cmake --install` lays out the folder the user runs, as windeployqt
# lays it out — mireluneBOT.exe, the Qt DLLs it needs, platforms/qwindows.dll, the style plugin,
# the compiler's runtime, logo.png, fonts/ and runtime/ (where the portable Python goes) — and
# `cpack` writes MireluneBOT-<version>-win64.zip and the per-user installer
# MireluneBOT-<version>-win64-setup.exe (NSIS, template NSIS.template.in beside this file).
# The mingw-w64 cross build (windows-cross) deploys from its own lists (WindowsDeploy.cmake); the
# MSVC build (windows-msvc, vcpkg) runs windeployqt. Neither is code-signed.

install(TARGETS mireluneBOT RUNTIME DESTINATION .)
install(FILES "${MIRELUNE_RUNTIME_DIR}/logo.png" DESTINATION .)
install(DIRECTORY "${MIRELUNE_RUNTIME_DIR}/fonts/" DESTINATION fonts FILES_MATCHING PATTERN "*.ttf")
install(FILES "${CMAKE_SOURCE_DIR}/cmake/runtime-README.txt" DESTINATION runtime RENAME README.txt)

if(MINGW)
  install(FILES ${MIRELUNE_QT_DLLS} ${MIRELUNE_MINGW_RUNTIME_DLLS} DESTINATION .)
  install(FILES ${MIRELUNE_QT_PLATFORM_PLUGIN} DESTINATION platforms)
  install(FILES ${MIRELUNE_QT_STYLE_PLUGIN} DESTINATION styles)
  # The DLLs carry their debugging information (libstdc++ alone 20 MB of it); the package
  # does not. The program itself is stripped by CPACK_STRIP_FILES.
  install(CODE "
    file(GLOB_RECURSE _dlls \"\${CMAKE_INSTALL_PREFIX}/*.dll\")
    foreach(_dll \${_dlls})
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${_dll}\" RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR \"strip failed on \${_dll}\")
      endif()
    endforeach()")
else()
  # windeployqt sits beside qmake (vcpkg: installed/<triplet>/tools/Qt6/bin).
  get_target_property(_qmake Qt6::qmake IMPORTED_LOCATION)
  get_filename_component(_qt_bin "${_qmake}" DIRECTORY)
  find_program(MIRELUNE_WINDEPLOYQT windeployqt HINTS "${_qt_bin}" REQUIRED)
  install(CODE "
    execute_process(
      COMMAND \"${MIRELUNE_WINDEPLOYQT}\" --release --no-translations --no-system-d3d-compiler
              --no-opengl-sw --dir \"\${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}/mireluneBOT.exe\"
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"windeployqt failed: \${_rc}\")
    endif()")
  # The compiler's own runtime DLLs (vcruntime, msvcp), so the folder runs without an installer.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)
endif()

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_NAME MireluneBOT)
set(CPACK_PACKAGE_VENDOR MireluneBOT)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY MireluneBOT)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY MireluneBOT)
set(CPACK_PACKAGE_FILE_NAME "MireluneBOT-${PROJECT_VERSION}-win64")
set(CPACK_NSIS_PACKAGE_NAME MireluneBOT)
set(CPACK_NSIS_DISPLAY_NAME MireluneBOT)
# The zip holds one top folder; the installer's files go straight into the chosen folder, and its
# name says what it is (per generator: WindowsPackageOptions.cmake).
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/WindowsPackageOptions.cmake")
include(CPack)
