# Hardening of every binary this project builds. Included once from the top
# CMakeLists.txt, before any target; at the end of that folder it lists every
# binary target (for the tests/cmake check).

# _FORTIFY_SOURCE needs the optimiser, so it is set in the optimised
# configurations only (VELMORA_FORTIFY_CONFIGS). Sanitized builds go without:
# the sanitizers check those calls themselves, and a fortified call hides the
# access from them. A toolchain or user flag that sets it already wins.
set(VELMORA_FORTIFY_CONFIGS Release,RelWithDebInfo,MinSizeRel)
get_directory_property(velmora_inherited_options COMPILE_OPTIONS)
if(VELMORA_SANITIZE OR "${velmora_inherited_options};${CMAKE_CXX_FLAGS}" MATCHES "-fsanitize=|_FORTIFY_SOURCE")
  set(VELMORA_HARDENING_FORTIFY OFF)
else()
  set(VELMORA_HARDENING_FORTIFY ON)
endif()

# Every target defined in `dir` and the folders below it.
function(velmora_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    velmora_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The executables and shared libraries that a plain build makes.
function(velmora_binary_targets out)
  velmora_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(binaries "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT excluded)
      list(APPEND binaries ${target})
    endif()
  endforeach()
  set(${out} ${binaries} PARENT_SCOPE)
endfunction()

# velmora_binaries_<config>.txt: the file of each binary target, one a line.
function(velmora_list_binaries)
  velmora_binary_targets(binaries)
  set(lines "")
  foreach(target ${binaries})
    string(APPEND lines "$<TARGET_FILE:${target}>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/velmora_binaries_$<CONFIG>.txt CONTENT "${lines}")
endfunction()

cmake_language(DEFER CALL velmora_list_binaries)
