# Install rules: headers under include/velmora_gpu_framework/ (repo-relative
# paths kept, so consumers write #include "algorithm/velmora_gpu_handle.h"),
# the library, a CMake package (find_package(velmora_gpu_framework CONFIG) gives
# velmora::velmora_gpu_framework) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELMORA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/velmora_gpu_framework)
set(VELMORA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/velmora_gpu_framework)

# velmora_platform carries the EGL, GLES and liblog usage requirements; the
# package config recreates the pkg-config targets it names.
# The header file set of the library (its public headers) keeps its paths.
install(TARGETS velmora_gpu_framework velmora_platform
  EXPORT velmora_gpu_framework_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${VELMORA_INSTALL_INCLUDEDIR})
install(EXPORT velmora_gpu_framework_targets
  NAMESPACE velmora::
  FILE velmora_gpu_frameworkTargets.cmake
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/velmora_gpu_frameworkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/velmora_gpu_frameworkConfig.cmake
  INSTALL_DESTINATION ${VELMORA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/velmora_gpu_frameworkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/velmora_gpu_frameworkConfig.cmake
  ${PROJECT_BINARY_DIR}/velmora_gpu_frameworkConfigVersion.cmake
  DESTINATION ${VELMORA_INSTALL_CMAKEDIR})

if(NOT ANDROID)
  # The .pc file finds its prefix from its own folder, so the tree can move.
  set(VELMORA_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  foreach(part ${libdir_parts})
    string(APPEND VELMORA_PC_PREFIX "/..")
  endforeach()
  set(VELMORA_PC_LOG_LIBDIR ${VELMORA_LOG_LIB_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/velmora_gpu_framework.pc.in
    ${PROJECT_BINARY_DIR}/velmora_gpu_framework.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/velmora_gpu_framework.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# The tool's manual page, beside the tool itself.
if(TARGET velmora-filter)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/velmora-filter.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
