# The DLLs the Windows programs load, copied beside them so that build-win/bin runs as it is
# (under Wine, or copied to a Windows machine): the MinGW C++ runtime and every DLL of the
# dependency prefixes (libcurl, zlib, OpenCV, onnxruntime).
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
foreach(prefix ${VANTREL_WIN_DEPS})
  file(GLOB_RECURSE dlls ${prefix}/*.dll)
  list(APPEND _runtime_dlls ${dlls})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${_runtime_dlls} DESTINATION ${CMAKE_BINARY_DIR}/bin)
