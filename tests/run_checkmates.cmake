# Runs a build of the checkmate runner and checks its exit and its two streams.
#   EXPECT=clean  status 0, nothing on standard output or standard error
#   EXPECT=true   a verdict that always answers true: stops at scenario 9
#   EXPECT=false  a verdict that always answers false: stops at scenario 1
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)

if(EXPECT STREQUAL "clean")
  if(NOT status STREQUAL "0" OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "expected a clean run; status '${status}', stdout '${out}', stderr '${err}'")
  endif()
  return()
endif()

if(EXPECT STREQUAL "true")
  set(function "void test_no_checkmate_king_can_take()")
  set(expression "game->isCheckMate() == false")
else()
  set(function "void test_checkmate_black_queen_rook()")
  set(expression "game->isCheckMate() == true")
endif()

if(status STREQUAL "0")
  message(FATAL_ERROR "the runner exited with status 0 against an always-${EXPECT} verdict")
endif()
foreach(needle "checkmates.cpp" "${function}" "${expression}")
  string(FIND "${err}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report lacks '${needle}': ${err}")
  endif()
endforeach()
# Exactly one report: the run stopped at the first wrong verdict.
string(REGEX MATCHALL "Assertion" reports "${err}")
list(LENGTH reports count)
if(NOT count EQUAL 1 OR NOT out STREQUAL "")
  message(FATAL_ERROR "expected one report and no output; stdout '${out}', stderr '${err}'")
endif()
