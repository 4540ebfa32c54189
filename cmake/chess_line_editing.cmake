# Line editing for the chess program: libedit (Debian: libedit-dev), found through pkg-config.
# Optional: without it the program reads plain lines. CHESS_LINE_EDITING turns the search off.
option(CHESS_LINE_EDITING "Edit the chess program's input line with libedit when it is found" ON)

set(CHESS_HAVE_LIBEDIT OFF)
if(CHESS_LINE_EDITING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(LIBEDIT QUIET IMPORTED_TARGET libedit)
  endif()
  if(LIBEDIT_FOUND)
    set(CHESS_HAVE_LIBEDIT ON)
  else()
    message(STATUS "libedit not found (Debian: libedit-dev): chess reads plain lines")
  endif()
endif()

# Gives `target` line editing when libedit was found.
function(chess_use_line_editing target)
  if(CHESS_HAVE_LIBEDIT)
    target_compile_definitions(${target} PRIVATE CHESS_HAVE_LIBEDIT)
    target_link_libraries(${target} PRIVATE PkgConfig::LIBEDIT)
  endif()
endfunction()
