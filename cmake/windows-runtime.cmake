# The DLLs the Windows programs load, copied beside them so that build-win/bin runs as it is
# (under Wine, or copied to a Windows machine): the MinGW C++ runtime and every DLL of the
# dependency prefixes (libcurl, zlib, OpenCV, onnxruntime, Qt). Qt's plugins go into the subfolders
# Qt looks for beside the program, with Qt's Chinese translation.
set(_runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}")
    find_file(path_${dll} ${dll} PATHS /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH)
    set(path ${path_${dll}})
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${dll} not found beside the MinGW compiler")
  endif()
  list(APPEND _runtime_dlls ${path})
endforeach()
# The plugins the programs use: the Windows platform, the native style, the icon and JPEG readers
# (assets/icon.ico, the donation picture). PNG is built into Qt itself.
set(VANTREL_QT_PLUGINS platforms/qwindows styles/qwindowsvistastyle imageformats/qico imageformats/qjpeg)
set(VANTREL_QT_TRANSLATIONS_DIR /usr/share/qt6/translations CACHE PATH
    "Where Qt's qtbase_zh_CN.qm is (Debian's qt6-translations-l10n)")
foreach(prefix ${VANTREL_WIN_DEPS})
  file(GLOB_RECURSE dlls ${prefix}/*.dll)
  list(FILTER dlls EXCLUDE REGEX "/plugins/")
  list(APPEND _runtime_dlls ${dlls})
  if(EXISTS ${prefix}/plugins/platforms/qwindows.dll)
    foreach(plugin ${VANTREL_QT_PLUGINS})
      get_filename_component(folder ${plugin} DIRECTORY)
      if(NOT EXISTS ${prefix}/plugins/${plugin}.dll)
        message(FATAL_ERROR "The Qt plugin ${prefix}/plugins/${plugin}.dll is missing")
      endif()
      file(COPY ${prefix}/plugins/${plugin}.dll DESTINATION ${CMAKE_BINARY_DIR}/bin/${folder})
    endforeach()
    if(EXISTS ${VANTREL_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm)
      file(COPY ${VANTREL_QT_TRANSLATIONS_DIR}/qtbase_zh_CN.qm DESTINATION ${CMAKE_BINARY_DIR}/bin/translations)
    else()
      message(WARNING "qtbase_zh_CN.qm not found in ${VANTREL_QT_TRANSLATIONS_DIR}: Qt's own dialogs stay in English")
    endif()
  endif()
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${_runtime_dlls} DESTINATION ${CMAKE_BINARY_DIR}/bin)
