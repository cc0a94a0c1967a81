# vantrel_windows_resources(target DESCRIPTION): the icon, the application manifest and the version
# information (the project's VERSION) compiled into a Windows program.
function(vantrel_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(VANTREL_RC_NAME ${target})
  set(VANTREL_RC_FILE ${target}.exe)
  set(VANTREL_RC_DESCRIPTION "${description}")
  set(VANTREL_RC_ICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
  set(VANTREL_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  set(VANTREL_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(VANTREL_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  configure_file(${PROJECT_SOURCE_DIR}/app/windows/vantrel.manifest.in ${VANTREL_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/app/windows/vantrel.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  # The compiled resource depends on the files it names, which windres reads itself.
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${VANTREL_RC_ICON} ${VANTREL_RC_MANIFEST})
endfunction()
