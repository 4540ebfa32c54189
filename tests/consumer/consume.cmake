# Uses the engine from a project of its own, one way a STEP, as the README tells a user to:
#   install           installs the build into WORK/staging, moves it to WORK/prefix, and checks
#                     that no installed text file names the source or build folder
#   find_package      the README's find_package CMakeLists against WORK/prefix, then the
#                     version file: the same major version is accepted, a newer one is not
#   pkg_config        the README's pkg-config command line against WORK/prefix
#   add_subdirectory  the README's add_subdirectory CMakeLists, with this tree as the
#                     subproject; embedded_checks.cmake then checks the parent's cache and
#                     targets
# Each consumer is the README's block (WORK/readme_<way>.*) beside the README's tour (TOUR),
# configured with the generator and compiler of this build.

# Runs a command; stops the test with its output when it fails.
function(chess_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status STREQUAL "0")
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
endfunction()

# A fresh folder WORK/<name> holding the tour, into `out`.
function(chess_consumer_dir name out)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  configure_file(${TOUR} ${dir}/tour.cpp COPYONLY)
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# Configures and builds the project in `dir` (its build in dir/build), then runs its tour.
function(chess_build_and_run_tour dir)
  chess_run(${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} ${ARGN})
  chess_run(${CMAKE_COMMAND} --build ${dir}/build --parallel 2)
  chess_run(${dir}/build/tour)
endfunction()

set(prefix ${WORK}/prefix)

if(STEP STREQUAL "install")
  set(staging ${WORK}/staging)
  file(REMOVE_RECURSE ${staging} ${prefix})
  chess_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staging} --config ${CONFIG})
  file(RENAME ${staging} ${prefix})
  file(GLOB_RECURSE texts ${prefix}/*.cmake ${prefix}/*.pc ${prefix}/*.h)
  if(NOT texts)
    message(FATAL_ERROR "nothing installed under ${prefix}")
  endif()
  foreach(text ${texts})
    file(READ ${text} content)
    foreach(folder ${SOURCE_DIR} ${BUILD_DIR} ${staging})
      string(FIND "${content}" "${folder}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "${text} names ${folder}: the install cannot be moved")
      endif()
    endforeach()
  endforeach()

elseif(STEP STREQUAL "find_package")
  chess_consumer_dir(find_package dir)
  configure_file(${WORK}/readme_find_package.cmake ${dir}/CMakeLists.txt COPYONLY)
  chess_build_and_run_tour(${dir} -DCMAKE_PREFIX_PATH=${prefix})

  # Requested version, and whether the installed one must satisfy it.
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" version "${VERSION}")
  set(major ${CMAKE_MATCH_1})
  math(EXPR next_major "${major} + 1")
  math(EXPR next_minor "${CMAKE_MATCH_2} + 1")
  set(cases "${major}.0=1" "${VERSION}=1" "${major}.${next_minor}=0" "${next_major}.0=0")
  if(major GREATER 0)
    math(EXPR last_major "${major} - 1")
    list(APPEND cases "${last_major}.0=0")
  endif()
  foreach(case ${cases})
    string(REPLACE "=" ";" case "${case}")
    list(GET case 0 requested)
    list(GET case 1 expected)
    set(check ${WORK}/version_check)
    file(REMOVE_RECURSE ${check})
    file(WRITE ${check}/CMakeLists.txt
      "cmake_minimum_required(VERSION 3.16)\n"
      "project(version_check LANGUAGES NONE)\n"
      "find_package(chess_rules ${requested} CONFIG QUIET)\n"
      "set(found 0)\n"
      "if(chess_rules_FOUND)\n"
      "  set(found 1)\n"
      "endif()\n"
      "if(NOT found EQUAL ${expected})\n"
      "  message(FATAL_ERROR \"chess_rules ${VERSION} for a request of ${requested}: found \${found}\")\n"
      "endif()\n")
    chess_run(${CMAKE_COMMAND} -S ${check} -B ${check}/build -DCMAKE_PREFIX_PATH=${prefix})
  endforeach()

elseif(STEP STREQUAL "pkg_config")
  chess_consumer_dir(pkg_config dir)
  file(READ ${WORK}/readme_pkg_config.sh command)
  # The loader path matters only to a shared engine, which the tour finds as a user would.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig
                          LD_LIBRARY_PATH=${prefix}/${LIBDIR} sh -c "${command}"
    WORKING_DIRECTORY ${dir} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "the README's pkg-config command failed (${status}):\n${command}\n${out}")
  endif()

elseif(STEP STREQUAL "add_subdirectory")
  chess_consumer_dir(add_subdirectory dir)
  file(READ ${WORK}/readme_add_subdirectory.cmake parent)
  if(NOT parent MATCHES "add_subdirectory\\(([^ )]+)")
    message(FATAL_ERROR "the README's add_subdirectory block has no add_subdirectory call")
  endif()
  set(subproject ${dir}/${CMAKE_MATCH_1})
  get_filename_component(subproject_parent ${subproject} DIRECTORY)
  file(MAKE_DIRECTORY ${subproject_parent})
  file(CREATE_LINK ${SOURCE_DIR} ${subproject} SYMBOLIC)
  # The parent's cache is taken right after its project() call, and compared at its end.
  file(WRITE ${dir}/CMakeLists.txt
    "${parent}\ninclude(\"${CMAKE_CURRENT_LIST_DIR}/embedded_checks.cmake\")\n")
  chess_build_and_run_tour(${dir}
    -DCMAKE_PROJECT_INCLUDE=${CMAKE_CURRENT_LIST_DIR}/cache_snapshot.cmake)

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
