# Run at the end of a parent project that added the engine with add_subdirectory: the parent's
# cache is as the parent left it (any new entry is one of the engine's options), and the
# subproject added only the engine library, no program and no test, every target prefixed.

set(problems "")

get_cmake_property(cache_after CACHE_VARIABLES)
foreach(name ${cache_after})
  if(name IN_LIST chess_cache_before)
    if(NOT "$CACHE{${name}}" STREQUAL "${chess_cache_value_${name}}")
      string(APPEND problems
        "cache entry ${name} changed: '${chess_cache_value_${name}}' -> '$CACHE{${name}}'\n")
    endif()
  elseif(NOT name MATCHES "^(CHESS_|chess_rules_)")
    string(APPEND problems "new cache entry without the project's prefix: ${name}\n")
  endif()
endforeach()

# Every folder of the subproject: the top folder's subdirectories, and theirs.
get_property(folders DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
set(built "")
while(folders)
  list(POP_FRONT folders folder)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  list(APPEND folders ${subfolders})
  get_property(tests DIRECTORY ${folder} PROPERTY TESTS)
  if(tests)
    string(APPEND problems "tests added in ${folder}: ${tests}\n")
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    if(NOT target MATCHES "^chess_")
      string(APPEND problems "target without the project's prefix: ${target}\n")
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND built ${target})
    endif()
  endforeach()
endwhile()
if(NOT built STREQUAL "chess_engine")
  string(APPEND problems "targets built: '${built}', expected only chess_engine\n")
endif()
if(NOT TARGET chess::engine)
  string(APPEND problems "no chess::engine\n")
endif()

# The engine's include path offers the parent <chess_rules/...> only: no folder of its sources,
# whose internal and bare names (game.h, engine/...) could shadow the parent's own headers.
get_target_property(source chess_engine SOURCE_DIR)
get_target_property(includes chess_engine INTERFACE_INCLUDE_DIRECTORIES)
foreach(include ${includes})
  string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" include "${include}")
  string(FIND "${include}/" "${source}/" at)
  if(at EQUAL 0)
    string(APPEND problems "the engine's include path holds a source folder: ${include}\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "the engine as a subproject:\n${problems}")
endif()
