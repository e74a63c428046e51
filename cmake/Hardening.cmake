# Hardening of every binary this project builds: stack protector, FORTIFY
# where optimised, full RELRO, PIE executables, and run paths without an
# empty or relative entry. Included once from the top CMakeLists.txt, before
# any target; at the end of that folder it settles each binary's run path and
# lists the binaries (for the check in tests/cmake).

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

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fstack-protector-strong)
  if(VELMORA_HARDENING_FORTIFY)
    add_compile_definitions($<$<CONFIG:${VELMORA_FORTIFY_CONFIGS}>:_FORTIFY_SOURCE=2>)
  endif()
  # Full RELRO: every import bound at load, then the tables made read-only.
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

# Every target defined in `dir` and the folders below it.
function(velmora_hardening_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    velmora_hardening_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The executables and shared libraries that a plain build makes.
function(velmora_binary_targets out)
  velmora_hardening_targets_below(${PROJECT_SOURCE_DIR} targets)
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

# --- run paths -----------------------------------------------------------------
# CMake links a binary that it will install with another run path with an
# extra ':' at the end of the build tree's one (room to rewrite it at install
# time), and the loader reads that empty entry as the current folder: a
# libEGL.so.1 planted where a user starts build/velmora-filter would be
# loaded. So each binary with an install run path is linked with its build
# tree run path as written (the folders of the project's shared libraries it
# links, then the absolute entries of its install run path), and the install
# rewrites the installed copy to its install run path in place. The build run
# path is padded with its own first folder (the loader reads each folder once)
# so that the install one always fits.

# The output folders of the project's shared libraries that `target` links,
# directly or through the project's other libraries.
function(velmora_linked_library_folders target out)
  set(folders "")
  set(seen ${target})
  get_target_property(pending ${target} LINK_LIBRARIES)
  while(pending)
    list(POP_FRONT pending library)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(NOT TARGET "${library}" OR library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    get_target_property(imported ${library} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      get_target_property(folder ${library} LIBRARY_OUTPUT_DIRECTORY)
      if(NOT folder)
        get_target_property(folder ${library} BINARY_DIR)
      endif()
      list(APPEND folders ${folder})
    endif()
    get_target_property(more ${library} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# The build tree run path of `target`, whose install run path is `install_path`.
function(velmora_build_run_path target install_path out)
  velmora_linked_library_folders(${target} folders)
  if(NOT folders)
    set(${out} "${install_path}" PARENT_SCOPE)  # the same in both trees
    return()
  endif()
  foreach(entry ${install_path})
    if(IS_ABSOLUTE "${entry}")
      list(APPEND folders ${entry})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(GET folders 0 first)
  string(REPLACE ";" ":" build_text "${folders}")
  string(REPLACE ";" ":" install_text "${install_path}")
  string(LENGTH "${build_text}" build_length)
  string(LENGTH "${install_text}" install_length)
  while(build_length LESS install_length)
    list(APPEND folders ${first})
    string(REPLACE ";" ":" build_text "${folders}")
    string(LENGTH "${build_text}" build_length)
  endwhile()
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

function(velmora_settle_run_paths)
  velmora_binary_targets(binaries)
  # Runs after every other install rule of the project: each installed file
  # of a binary built with a build tree run path gets its install run path.
  set(code [==[
function(velmora_install_run_path name build_path install_path)
  foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    set(file "$ENV{DESTDIR}${installed}")  # the manifest names files as they will be
    get_filename_component(file_name "${file}" NAME)
    if(file_name STREQUAL name AND EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
      file(READ_ELF "${file}" RUNPATH run_path CAPTURE_ERROR not_elf)
      string(REPLACE ";" ":" run_path "${run_path}")  # read as a list
      if(NOT not_elf AND run_path STREQUAL build_path)
        file(RPATH_SET FILE "${file}" NEW_RPATH "${install_path}")
      endif()
    endif()
  endforeach()
endfunction()
]==])
  set(rewritten FALSE)
  foreach(target ${binaries})
    get_target_property(install_path ${target} INSTALL_RPATH)
    get_target_property(built_with_it ${target} BUILD_WITH_INSTALL_RPATH)
    if(NOT install_path OR built_with_it)
      continue()
    endif()
    velmora_build_run_path(${target} "${install_path}" build_path)
    set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${build_path}")
    if(NOT build_path STREQUAL install_path)
      string(REPLACE ";" ":" from "${build_path}")
      string(REPLACE ";" ":" to "${install_path}")
      string(APPEND code "velmora_install_run_path([==[$<TARGET_FILE_NAME:${target}>]==] [==[${from}]==] [==[${to}]==])\n")
      set(rewritten TRUE)
    endif()
  endforeach()
  if(rewritten)
    install(CODE "${code}" ALL_COMPONENTS)
  endif()
endfunction()

cmake_language(DEFER CALL velmora_settle_run_paths)
cmake_language(DEFER CALL velmora_list_binaries)
