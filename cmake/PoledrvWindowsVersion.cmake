# poledrv_windows_version(TARGET DESCRIPTION): a version block with the
# package version (PROJECT_VERSION) for a Windows module of ours. POLEDRV.dll
# carries its own version (service_object/windows/poledrv.rc).
function(poledrv_windows_version target description)
  get_target_property(type ${target} TYPE)
  set(version_name ${target})
  set(version_description ${description})
  if(type STREQUAL "EXECUTABLE")
    set(version_file ${target}.exe)
    set(version_file_type VFT_APP)
  else()
    set(version_file ${target}.dll)
    set(version_file_type VFT_DLL)
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows_version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
