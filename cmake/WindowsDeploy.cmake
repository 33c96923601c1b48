# What a program of the Windows cross build needs beside it, as windeployqt lays it out: Qt's
# DLLs, the platform and style plugins, and the compiler's runtime DLLs, which Qt and our programs
# share (one C++ runtime across the DLL boundary). Copied into bin/ at build time so tests and
# tools run there under wine; the package installs the same files (WindowsPackage.cmake).

# The compiler's runtime, wherever this mingw-w64 keeps it (else in its sysroot's lib/: the path
# is searched below each CMAKE_FIND_ROOT_PATH).
set(MIRELUNE_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    find_file(_path_${dll} ${dll} PATHS /lib NO_DEFAULT_PATH REQUIRED)
    set(_path "${_path_${dll}}")
  endif()
  list(APPEND MIRELUNE_MINGW_RUNTIME_DLLS "${_path}")
endforeach()

set(_qt "${MIRELUNE_QT_WINDOWS_PREFIX}")
# The product's Qt: what the package ships.
set(MIRELUNE_QT_DLLS "${_qt}/bin/Qt6Core.dll" "${_qt}/bin/Qt6Gui.dll" "${_qt}/bin/Qt6Widgets.dll")
set(MIRELUNE_QT_PLATFORM_PLUGIN "${_qt}/plugins/platforms/qwindows.dll")
set(MIRELUNE_QT_STYLE_PLUGIN "${_qt}/plugins/styles/qwindowsvistastyle.dll")
foreach(f ${MIRELUNE_MINGW_RUNTIME_DLLS} ${MIRELUNE_QT_DLLS} ${MIRELUNE_QT_PLATFORM_PLUGIN} ${MIRELUNE_QT_STYLE_PLUGIN})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Missing from the Windows build's runtime: ${f}")
  endif()
endforeach()

# Tests also take QtTest and the offscreen platform (no display needed).
set(_deploy "")
foreach(dir "${MIRELUNE_RUNTIME_DIR}" "${MIRELUNE_TEST_OUTPUT_DIR}")
  list(APPEND _deploy
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}/platforms" "${dir}/styles"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MIRELUNE_MINGW_RUNTIME_DLLS} ${MIRELUNE_QT_DLLS}
            "${_qt}/bin/Qt6Test.dll" "${dir}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MIRELUNE_QT_PLATFORM_PLUGIN}
            "${_qt}/plugins/platforms/qoffscreen.dll" "${dir}/platforms"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MIRELUNE_QT_STYLE_PLUGIN} "${dir}/styles")
endforeach()
add_custom_target(windows_runtime ALL ${_deploy}
  COMMENT "Placing Qt and the compiler's runtime DLLs beside the Windows programs")
