# The package as pip installs it (setup.py, VELMORA_PYTHON_WHEEL=ON): the
# module, the library and liblog in one folder, each finding the others
# through $ORIGIN alone, so the folder can be copied anywhere. Installed by
# `cmake --install BUILD --component python_wheel --prefix DIR` into DIR/velmora.
set_target_properties(_velmora velmora_gpu_framework PROPERTIES
  INSTALL_RPATH "$ORIGIN"
  BUILD_WITH_INSTALL_RPATH ON)
# One file a library, named as the loader asks for it (a wheel keeps no symlinks).
install(FILES $<TARGET_FILE:velmora_gpu_framework>
  DESTINATION velmora COMPONENT python_wheel
  RENAME libvelmora_gpu_framework.so.${PROJECT_VERSION_MAJOR})
install(TARGETS _velmora LIBRARY DESTINATION velmora COMPONENT python_wheel)
if(NOT ANDROID)
  # Debian keeps liblog outside the loader's default path.
  file(REAL_PATH ${VELMORA_LOG_LIB} VELMORA_LOG_LIB_FILE)
  execute_process(COMMAND objdump -p ${VELMORA_LOG_LIB_FILE} OUTPUT_VARIABLE log_headers)
  string(REGEX MATCH "SONAME +([^\n ]+)" soname_line "${log_headers}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no SONAME in ${VELMORA_LOG_LIB_FILE}")
  endif()
  install(FILES ${VELMORA_LOG_LIB_FILE} DESTINATION velmora COMPONENT python_wheel
    RENAME ${CMAKE_MATCH_1})
endif()
