# Runs the chess program on one scripted session and checks what it prints.
#   PROGRAM        the built program
#   INPUT          the file fed on standard input
#   ARGS           its arguments, separated by "|" (a FEN holds spaces)
#   LOCALE         the value of LC_ALL for the run (C unless given)
#   EXPECT_OUT     a file that standard output must equal exactly (unset: output is empty)
#   OUTPUT         a file standard output is written to instead (such as /dev/full); it is
#                  then not compared
#   EXPECT_STATUS  the exit status (0 unless given)
#   EXPECT_ERR     a regular expression that standard error must match (unset: it is empty)
#   WORKDIR        the directory the program runs in (the current one unless given)
#   SAVED          a file the session writes (in the working directory), removed before the run
#   EXPECT_SAVED   a file that SAVED must equal; the run's clock is set to the epoch, so that
#                  the Date of a saved game is 1970.01.01
if(NOT DEFINED LOCALE)
  set(LOCALE C)
endif()
if(NOT DEFINED EXPECT_STATUS)
  set(EXPECT_STATUS 0)
endif()
set(ENV{LC_ALL} ${LOCALE})
set(ENV{SOURCE_DATE_EPOCH} 0)
if(DEFINED SAVED)
  file(REMOVE ${SAVED})
endif()
if(NOT DEFINED WORKDIR)
  set(WORKDIR .)
endif()
string(REPLACE "|" ";" args "${ARGS}")

if(DEFINED OUTPUT)
  execute_process(COMMAND ${PROGRAM} ${args} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}
    WORKING_DIRECTORY ${WORKDIR} RESULT_VARIABLE status ERROR_VARIABLE err)
  set(out "")
  unset(EXPECT_OUT)
else()
  execute_process(COMMAND ${PROGRAM} ${args} INPUT_FILE ${INPUT} WORKING_DIRECTORY ${WORKDIR}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()

set(expected "")
if(DEFINED EXPECT_OUT)
  file(READ ${EXPECT_OUT} expected)
endif()
if(NOT out STREQUAL expected)
  # Keep what was printed beside the test, so that it can be compared or taken over.
  get_filename_component(name ${INPUT} NAME_WE)
  set(actual ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual)
  file(WRITE ${actual} "${out}")
  set(difference "")
  find_program(DIFF diff)
  if(DIFF AND DEFINED EXPECT_OUT)
    execute_process(COMMAND ${DIFF} -u ${EXPECT_OUT} ${actual} OUTPUT_VARIABLE difference)
  endif()
  message(FATAL_ERROR "standard output differs from the expected text; it is in ${actual}\n"
                      "${difference}")
endif()
if(NOT status STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status '${status}', expected ${EXPECT_STATUS}; stderr '${err}'")
endif()
if(DEFINED EXPECT_ERR)
  if(NOT err MATCHES "${EXPECT_ERR}")
    message(FATAL_ERROR "standard error '${err}' does not match '${EXPECT_ERR}'")
  endif()
elseif(NOT err STREQUAL "")
  message(FATAL_ERROR "expected nothing on standard error, got '${err}'")
endif()
if(DEFINED EXPECT_SAVED)
  file(READ ${EXPECT_SAVED} expected)
  file(READ ${SAVED} saved)
  if(NOT saved STREQUAL expected)
    message(FATAL_ERROR "${SAVED} differs from ${EXPECT_SAVED}:\n${saved}")
  endif()
endif()
