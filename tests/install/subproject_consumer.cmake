# Builds tests/install/subproject, which takes this source tree through
# FetchContent, and runs its program; the subproject must build the library
# alone: no test, tool, bench or binding joins the consumer's build.
# Variables: SOURCE_DIR, CONSUMER_DIR, WORK_DIR.
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR} -DCMAKE_BUILD_TYPE=Release
    -DVELMORA_SOURCE_DIR=${SOURCE_DIR})
file(STRINGS ${WORK_DIR}/targets.txt targets)
# The library, the object libraries it is made of and the interface targets
# that carry its requirements; nothing else.
set(expected velmora_gpu_framework:SHARED_LIBRARY velmora_rows:OBJECT_LIBRARY
  velmora_downscale_objects:OBJECT_LIBRARY velmora_platform:INTERFACE_LIBRARY
  velmora_warnings:INTERFACE_LIBRARY)
list(SORT targets)
list(SORT expected)
if(NOT targets STREQUAL expected)
  message(FATAL_ERROR "the subproject defines ${targets}, not only ${expected}")
endif()
if(EXISTS ${WORK_DIR}/CTestTestfile.cmake)
  file(READ ${WORK_DIR}/CTestTestfile.cmake tests)
  if(tests MATCHES "add_test|subdirs")
    message(FATAL_ERROR "the subproject added tests to the consumer's build")
  endif()
endif()
set(jobs $ENV{VELMORA_JOBS})
if(NOT jobs)
  set(jobs 2)
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR} -j ${jobs})
run(${WORK_DIR}/velmora_consumer)
