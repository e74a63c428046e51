# Installs this build into a temporary prefix, then builds and runs a consumer
# against it twice: through the CMake package and through pkg-config; then,
# when the build has the Python module, imports it from the prefix alone.
# Variables: BUILD_DIR, CONSUMER_DIR, WORK_DIR, CXX; PYTHON (the interpreter,
# empty when there is no module), PYTHON_SITE (its site folder below the
# prefix) and PYTHON_CONSUMER (the script); JAVA_BINDING (1 when the build has
# the Java binding, whose jar and JNI library are then installed).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

# An installed program as a user starts it on a headless machine: no loader
# path, no EGL platform, no window system.
function(run_as_user program)
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=EGL_PLATFORM --unset=DISPLAY
      --unset=WAYLAND_DISPLAY ${program})
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Public headers keep their paths; the record writers are not installed.
foreach(header algorithm/velmora_gpu_handle.h runtime/opengles/opengles_runtime.h common/velmora_export.h)
  if(NOT EXISTS ${prefix}/include/velmora_gpu_framework/${header})
    message(FATAL_ERROR "missing installed header ${header}")
  endif()
endforeach()
if(EXISTS ${prefix}/include/velmora_gpu_framework/common/velmora_log_internal.h)
  message(FATAL_ERROR "internal header installed")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run_as_user(${WORK_DIR}/cmake-build/velmora_consumer)

# A versioned SONAME, and the plain name for the linker beside it.
file(GLOB installed_library ${prefix}/*/libvelmora_gpu_framework.so)
if(NOT installed_library)
  message(FATAL_ERROR "no libvelmora_gpu_framework.so installed")
endif()
execute_process(COMMAND readelf -d ${installed_library} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME[^\n]*\\[libvelmora_gpu_framework\\.so\\.1\\]")
  message(FATAL_ERROR "libvelmora_gpu_framework.so has no SONAME libvelmora_gpu_framework.so.1:\n${dynamic}")
endif()

file(GLOB_RECURSE pc_files ${prefix}/*/velmora_gpu_framework.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no pkg-config file installed")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs velmora_gpu_framework
  RESULT_VARIABLE result OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know velmora_gpu_framework")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
# The flags alone: the program then finds the library without LD_LIBRARY_PATH.
run(${CXX} -std=c++17 ${CONSUMER_DIR}/consumer.cpp -o ${WORK_DIR}/pc_consumer ${flags})
run_as_user(${WORK_DIR}/pc_consumer)

if(PYTHON)
  run(${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/${PYTHON_SITE} PYTHONDONTWRITEBYTECODE=1
      ${PYTHON} -s ${PYTHON_CONSUMER} ${prefix})
endif()

if(JAVA_BINDING)
  file(GLOB jni_library ${prefix}/*/libvelmora_jni.so)
  if(NOT EXISTS ${prefix}/share/java/velmora.jar OR NOT jni_library)
    message(FATAL_ERROR "velmora.jar (share/java) or libvelmora_jni.so (lib) not installed")
  endif()
  # The JNI library finds the library and liblog with no loader path.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ldd ${jni_library}
    OUTPUT_VARIABLE libraries)
  if(libraries MATCHES "not found" OR NOT libraries MATCHES "${prefix}/[^\n]*libvelmora_gpu_framework")
    message(FATAL_ERROR "libvelmora_jni.so does not find the installed library:\n${libraries}")
  endif()
endif()
