# The Windows product package: `cmake --install` lays out the folder the user unpacks —
# mireluneBOT.exe, the Qt libraries windeployqt finds for it, logo.png, fonts/ and runtime/
# (where the portable Python goes) — and `cpack` zips it as MireluneBOT-<version>-win64.zip.
# Written for the windows-msvc preset (MSVC + vcpkg); this repository's own test command does not
# run it.

install(TARGETS mireluneBOT RUNTIME DESTINATION .)
install(FILES "${MIRELUNE_RUNTIME_DIR}/logo.png" DESTINATION .)
install(DIRECTORY "${MIRELUNE_RUNTIME_DIR}/fonts/" DESTINATION fonts FILES_MATCHING PATTERN "*.ttf")
install(FILES "${CMAKE_SOURCE_DIR}/cmake/runtime-README.txt" DESTINATION runtime RENAME README.txt)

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

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME MireluneBOT)
set(CPACK_PACKAGE_VENDOR MireluneBOT)
set(CPACK_PACKAGE_FILE_NAME "MireluneBOT-${PROJECT_VERSION}-win64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
