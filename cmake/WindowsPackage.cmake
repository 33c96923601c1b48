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
# Notepad before Windows 10 1809 shows an LF-only file as one line.
configure_file("${CMAKE_SOURCE_DIR}/cmake/runtime-README.txt" "${CMAKE_BINARY_DIR}/runtime-README.txt"
  @ONLY NEWLINE_STYLE WIN32)
install(FILES "${CMAKE_BINARY_DIR}/runtime-README.txt" DESTINATION runtime RENAME README.txt)

# An operator's complete package: a Windows embeddable Python (python-3.x.y-embed-amd64.zip from
# python.org) unpacked into runtime\, so scripts run out of the box. Left empty, the package
# ships no interpreter and its finish page and runtime\README.txt say where python.exe goes.
set(MIRELUNE_PYTHON_EMBED_ZIP "" CACHE FILEPATH
  "Windows embeddable Python zip unpacked into the package's runtime folder (empty: none)")
if(MIRELUNE_PYTHON_EMBED_ZIP)
  # Unpacked as it comes: its DLLs are signed and are not stripped (CPACK_STRIP_FILES strips the
  # installed targets only).
  install(CODE "
    set(_zip \"${MIRELUNE_PYTHON_EMBED_ZIP}\")
    if(NOT EXISTS \"\${_zip}\")
      message(FATAL_ERROR \"MIRELUNE_PYTHON_EMBED_ZIP: no file at \${_zip}\")
    endif()
    file(ARCHIVE_EXTRACT INPUT \"\${_zip}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/runtime\")
    if(NOT EXISTS \"\${CMAKE_INSTALL_PREFIX}/runtime/python.exe\")
      message(FATAL_ERROR \"MIRELUNE_PYTHON_EMBED_ZIP: \${_zip} holds no python.exe at its top\")
    endif()")
  set(CPACK_NSIS_MIRELUNE_FINISH_TEXT
    "MireluneBOT has been installed on your computer, with the Python that runs its scripts.")
else()
  set(CPACK_NSIS_MIRELUNE_FINISH_TEXT
    "MireluneBOT has been installed on your computer.$\\r$\\n$\\r$\\nIt runs its scripts with a portable Python that is not included: unpack the $\\\"Windows embeddable package (64-bit)$\\\" of Python 3 from python.org into the folder runtime in the install folder, so that runtime\\python.exe lies beside mireluneBOT.exe (runtime\\README.txt says the same).")
endif()

if(MINGW)
  install(FILES ${MIRELUNE_QT_DLLS} ${MIRELUNE_MINGW_RUNTIME_DLLS} DESTINATION .)
  install(FILES ${MIRELUNE_QT_PLATFORM_PLUGIN} DESTINATION platforms)
  install(FILES ${MIRELUNE_QT_STYLE_PLUGIN} DESTINATION styles)
  # The DLLs carry their debugging information (libstdc++ alone 20 MB of it); the package
  # does not. The program itself is stripped by CPACK_STRIP_FILES.
  install(CODE "
    file(GLOB _dlls \"\${CMAKE_INSTALL_PREFIX}/*.dll\" \"\${CMAKE_INSTALL_PREFIX}/platforms/*.dll\"
                    \"\${CMAKE_INSTALL_PREFIX}/styles/*.dll\")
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
# The installer's and uninstaller's own icon: the program's (MIRELUNE_APP_ICON).
set(CPACK_NSIS_MUI_ICON "${MIRELUNE_APP_ICON}")
# The zip holds one top folder; the installer's files go straight into the chosen folder, and its
# name says what it is (per generator: WindowsPackageOptions.cmake).
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/WindowsPackageOptions.cmake")
include(CPack)
