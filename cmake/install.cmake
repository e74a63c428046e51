# Install rules: headers under include/velmora_gpu_framework/ (repo-relative
# paths kept, so consumers write #include "algorithm/velmora_gpu_handle.h"),
# the library, a CMake package (find_package(velmora_gpu_framework CONFIG) gives
# velmora::velmora_gpu_framework) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora_gpu_framework)
set(VELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora_gpu_framework)

# The public headers; the record writers and the pipeline's internals stay out.
set(VELMORA_PUBLIC_HEADERS
  common/velmora_export.h
  common/velmora_log.h
  algorithm/velmora_gpu_handle.h
  algorithm/velmora_gpu_session.h
  algorithm/velmora_guide_filter.h
  algorithm/guide_filter/gpu_guide_filter.h
  algorithm/guide_filter/gpu_guide_filter_session.h
  runtime/opengles/context_binding.h
  runtime/opengles/opengles_environment.h
  runtime/opengles/opengles_runtime.h
  runtime/opengles/opengles_program_creator.h
  runtime/opengles/opengles_sync.h
  reader/velmora_file_reader.h)
foreach(header ${VELMORA_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${VELMORA_INSTALL_INCLUDEDIR}/${dir})
endforeach()

# velmora_platform carries the EGL, GLES and liblog usage requirements; the
# package config recreates the pkg-config targets it names.
install(TARGETS velmora_gpu_framework velmora_platform
  EXPORT velmora_gpu_framework_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT velmora_gpu_framework_targets
  NAMESPACE velmora::
  FILE velmora_gpu_frameworkTargets.cmake
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/velmora_gpu_frameworkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/velmora_gpu_frameworkConfig.cmake
  INSTALL_DESTINATION ${VELMORA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/velmora_gpu_frameworkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/velmora_gpu_frameworkConfig.cmake
  ${CMAKE_BINARY_DIR}/velmora_gpu_frameworkConfigVersion.cmake
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR})

if(NOT ANDROID)
  # The .pc file finds its prefix from its own folder, so the tree can move.
  set(VELMORA_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  foreach(part ${libdir_parts})
    string(APPEND VELMORA_PC_PREFIX "/..")
  endforeach()
  set(VELMORA_PC_LOG_LIBDIR ${VELMORA_LOG_LIB_DIR})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/velmora_gpu_framework.pc.in
    ${CMAKE_BINARY_DIR}/velmora_gpu_framework.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/velmora_gpu_framework.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
