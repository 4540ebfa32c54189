# Saves over a file that is already there, once while no file may grow (as on a full disk) and
# once as usual: the failed save says why and leaves the old file as it was, the other replaces
# it with the game and keeps its permissions, and neither leaves another file behind.
#   PROGRAM  the built program
#   WORK     an empty folder for the run, made anew
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(saved ${WORK}/old.pgn)
file(WRITE ${saved} "the old game\n")
file(CHMOD ${saved} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
file(WRITE ${WORK}/moves.in "e4\nsave old.pgn\nyes\nquit\n")
set(ENV{LC_ALL} C)
set(ENV{SOURCE_DATE_EPOCH} 0)

# Runs the session through `command` (the program last) and checks what it said and what
# old.pgn holds; nothing else may be left in the folder.
function(save_with when said holds)
  execute_process(COMMAND ${ARGN} INPUT_FILE ${WORK}/moves.in WORKING_DIRECTORY ${WORK}
    OUTPUT_VARIABLE out)
  if(NOT out MATCHES "${said}")
    message(FATAL_ERROR "${when}, the session says:\n${out}")
  endif()
  file(READ ${saved} game)
  if(NOT game MATCHES "${holds}")
    message(FATAL_ERROR "${when}, old.pgn holds '${game}'")
  endif()
  file(GLOB left RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
  list(REMOVE_ITEM left moves.in)
  if(NOT left STREQUAL "old.pgn")
    message(FATAL_ERROR "${when}, the folder holds '${left}', not only old.pgn")
  endif()
endfunction()

# A size limit of 0 with its signal ignored makes every write to a file fail with EFBIG.
save_with("when writing fails" "black> yes\ncannot write \"old.pgn\": File too large\n"
  "^the old game\n$" sh -c "ulimit -f 0 && trap '' XFSZ && exec \"$0\"" ${PROGRAM})
save_with("after a save" "The game is saved in \"old.pgn\".\n" "^\\[Event .*\n1\\. e4 \\*\n\n$"
  ${PROGRAM})
execute_process(COMMAND stat -c %a ${saved} OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT mode STREQUAL "640")
  message(FATAL_ERROR "old.pgn has the permissions ${mode} after the save, not 640")
endif()
