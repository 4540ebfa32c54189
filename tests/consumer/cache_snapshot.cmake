# Included after every project() call of the parent in the add_subdirectory test: the first
# call, the parent's own, records its cache for embedded_checks.cmake.
if(NOT DEFINED chess_cache_before)
  get_cmake_property(chess_cache_before CACHE_VARIABLES)
  foreach(name ${chess_cache_before})
    set(chess_cache_value_${name} "$CACHE{${name}}")
  endforeach()
endif()
