# Runs the perft program once and checks its exit and its two streams.
#   PROGRAM        the built program
#   ARGS           its arguments, separated by "|" (a FEN holds spaces); LONG_ARGUMENT inside
#                  one stands for an escape sequence followed by 127 KB of "x"
#   OUTPUT_FILE    where standard output goes (unset: it is captured and checked)
#   EXPECT_STATUS  the exit status (0 unless given)
#   EXPECT_OUT     a regular expression that standard output must match (unset: it is empty)
#   EXPECT_ERR     a regular expression that standard error must match (unset: it is empty)
# Whatever the arguments, standard error must hold short lines and no control byte but the
# line end.
if(NOT DEFINED EXPECT_STATUS)
  set(EXPECT_STATUS 0)
endif()
string(ASCII 27 escape)
string(REPEAT "x" 130048 filler)
string(REPLACE "LONG_ARGUMENT" "${escape}[31m${filler}" ARGS "${ARGS}")
string(REPLACE "|" ";" args "${ARGS}")

if(DEFINED OUTPUT_FILE)
  execute_process(COMMAND ${PROGRAM} ${args} OUTPUT_FILE ${OUTPUT_FILE}
    RESULT_VARIABLE status ERROR_VARIABLE err)
  set(out "")
else()
  execute_process(COMMAND ${PROGRAM} ${args}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
endif()

if(NOT status STREQUAL EXPECT_STATUS)
  message(FATAL_ERROR "exit status '${status}', expected ${EXPECT_STATUS}; stderr '${err}'")
endif()

# The stream must match the pattern, or be empty when there is none.
function(expect_stream name text pattern)
  string(LENGTH "${text}" length)
  if(length GREATER 400)
    string(SUBSTRING "${text}" 0 400 text)
    set(text "${text}...")
  endif()
  if(NOT "${pattern}" STREQUAL "" AND NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${name} '${text}' does not match '${pattern}'")
  elseif("${pattern}" STREQUAL "" AND NOT text STREQUAL "")
    message(FATAL_ERROR "expected nothing on ${name}, got '${text}'")
  endif()
endfunction()
expect_stream("standard output" "${out}" "${EXPECT_OUT}")
expect_stream("standard error" "${err}" "${EXPECT_ERR}")

# Control bytes, every one but the line end, as a bracket expression.
set(controls "")
foreach(code RANGE 1 31)
  if(NOT code EQUAL 10)
    string(ASCII ${code} byte)
    string(APPEND controls "${byte}")
  endif()
endforeach()
string(ASCII 127 byte)
if(err MATCHES "[${controls}${byte}]")
  message(FATAL_ERROR "a control byte reached standard error")
endif()
# Brackets and semicolons would keep a list from splitting into the lines.
set(flat "${err}")
foreach(special "[" "]" ";")
  string(REPLACE "${special}" "_" flat "${flat}")
endforeach()
string(REGEX MATCHALL "[^\n]+" lines "${flat}")
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 200)
    message(FATAL_ERROR "a line of ${length} bytes on standard error")
  endif()
endforeach()
