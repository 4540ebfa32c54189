# Runs the pgn program and checks what it does.
#   PROGRAM        the built program; it runs in DIR, so that reports name files as given
#   ARGS           its arguments, separated by "|"
#   INPUT          a file fed on standard input (none unless given)
#   OUTPUT, ERROR  a file standard output, or standard error, is written to instead (such as
#                  /dev/full); that stream then reads as empty
#   EXPECT_STATUS  the exit status (0 unless given)
#   EXPECT_OUT     a file that standard output must equal, or
#   EXPECT_OUT_RE  a regular expression it must match (neither: anything goes)
#   EXPECT_ERR_RE  a regular expression that standard error must match (unset: it is empty)
#   SAME_AS        other arguments, "|" separated, that must give the same output (but for the
#                  seconds a check took) and status
#   REREAD         arguments run on the output saved as OUTPUT_FILE, whose output must match
#                  REREAD_OUT_RE (or, with REREAD_SAME, equal the first output)
if(NOT DEFINED EXPECT_STATUS)
  set(EXPECT_STATUS 0)
endif()
string(REPLACE "|" ";" args "${ARGS}")
set(input_option "")
if(DEFINED INPUT)
  set(input_option INPUT_FILE ${INPUT})
endif()
set(out "")
set(err "")
set(streams OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(DEFINED OUTPUT)
  list(REMOVE_ITEM streams OUTPUT_VARIABLE out)
  list(APPEND streams OUTPUT_FILE ${OUTPUT})
endif()
if(DEFINED ERROR)
  list(REMOVE_ITEM streams ERROR_VARIABLE err)
  list(APPEND streams ERROR_FILE ${ERROR})
endif()

execute_process(COMMAND ${PROGRAM} ${args} ${input_option} WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE status ${streams})

if(NOT status STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status '${status}', expected ${EXPECT_STATUS}; stderr '${err}'")
endif()
if(DEFINED EXPECT_OUT)
  file(READ ${EXPECT_OUT} expected)
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "standard output differs from ${EXPECT_OUT}:\n${out}")
  endif()
elseif(DEFINED EXPECT_OUT_RE)
  if(NOT out MATCHES "${EXPECT_OUT_RE}")
    message(FATAL_ERROR "standard output '${out}' does not match '${EXPECT_OUT_RE}'")
  endif()
endif()
if(DEFINED EXPECT_ERR_RE)
  if(NOT err MATCHES "${EXPECT_ERR_RE}")
    message(FATAL_ERROR "standard error '${err}' does not match '${EXPECT_ERR_RE}'")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "expected nothing on standard error, got '${err}'")
endif()

if(DEFINED SAME_AS)
  string(REPLACE "|" ";" other "${SAME_AS}")
  execute_process(COMMAND ${PROGRAM} ${other} ${input_option} WORKING_DIRECTORY ${DIR}
    RESULT_VARIABLE other_status OUTPUT_VARIABLE other_out ERROR_VARIABLE other_err)
  # Only the time taken may differ.
  string(REGEX REPLACE "[0-9.]+ seconds" "seconds" other_out "${other_out}")
  string(REGEX REPLACE "[0-9.]+ seconds" "seconds" timeless_out "${out}")
  if(NOT other_status STREQUAL status OR NOT other_out STREQUAL timeless_out OR
     NOT other_err STREQUAL err)
    message(FATAL_ERROR "'${SAME_AS}' gives another output than '${ARGS}'")
  endif()
endif()

if(DEFINED REREAD)
  file(WRITE ${OUTPUT_FILE} "${out}")
  string(REPLACE "|" ";" again "${REREAD}")
  execute_process(COMMAND ${PROGRAM} ${again} WORKING_DIRECTORY ${DIR}
    RESULT_VARIABLE again_status OUTPUT_VARIABLE again_out ERROR_VARIABLE again_err)
  if(NOT again_status STREQUAL "0" OR NOT again_err STREQUAL "")
    message(FATAL_ERROR "'${REREAD}' on the output: status ${again_status}, '${again_err}'")
  endif()
  if(REREAD_SAME AND NOT again_out STREQUAL out)
    message(FATAL_ERROR "'${REREAD}' on the output does not give it back")
  endif()
  if(DEFINED REREAD_OUT_RE AND NOT again_out MATCHES "${REREAD_OUT_RE}")
    message(FATAL_ERROR "'${REREAD}' on the output: '${again_out}' does not match '${REREAD_OUT_RE}'")
  endif()
endif()
