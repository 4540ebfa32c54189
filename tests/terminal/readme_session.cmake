# Runs the terminal session the README shows and checks that the program prints what it says.
#   PROGRAM  the built chess program
#   README   the README
#   MARKER   the comment before the session's block
#
# The block opens with the command, `$ printf 'LINES' | ./build/chess ARGS` (ARGS separated by
# spaces), and goes on with what the program prints; a line "..." stands for any run of lines.
# A later block in the same section may open with `$ cat FILE`: FILE, written by the session,
# must hold the rest of that block, but for its Date tag, which is the day of the run, and
# blank lines at its end.
cmake_minimum_required(VERSION 3.16)
file(READ ${README} readme)
string(FIND "${readme}" "<!-- ${MARKER} -->" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README has no <!-- ${MARKER} --> block")
endif()
string(SUBSTRING "${readme}" ${at} -1 section)

# The text of the first fenced block in `text`, and what follows it.
function(next_block text block_var rest_var)
  string(FIND "${text}" "```\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README: no block after <!-- ${MARKER} -->")
  endif()
  math(EXPR start "${start} + 4")
  string(SUBSTRING "${text}" ${start} -1 text)
  string(FIND "${text}" "```" end)
  string(SUBSTRING "${text}" 0 ${end} block)
  math(EXPR end "${end} + 3")
  string(SUBSTRING "${text}" ${end} -1 rest)
  set(${block_var} "${block}" PARENT_SCOPE)
  set(${rest_var} "${rest}" PARENT_SCOPE)
endfunction()

# Fails unless `actual` holds the parts of `expected` between its "..." lines, in order, the
# first at its start and the last at its end. (Not a CMake list: a PGN's brackets would keep
# its semicolons from splitting it.)
function(expect_elided what expected actual)
  set(from 0)
  set(first TRUE)
  while(TRUE)
    string(FIND "${expected}" "\n...\n" gap)
    if(gap EQUAL -1)
      set(part "${expected}")
    else()
      math(EXPR keep "${gap} + 1")
      string(SUBSTRING "${expected}" 0 ${keep} part)
      math(EXPR after "${gap} + 5")
      string(SUBSTRING "${expected}" ${after} -1 expected)
    endif()
    string(SUBSTRING "${actual}" ${from} -1 rest)
    string(FIND "${rest}" "${part}" found)
    if(found EQUAL -1 OR (first AND NOT found EQUAL 0))
      message(FATAL_ERROR "${what}: the README's lines\n${part}\nare not in what was printed:\n"
                          "${actual}")
    endif()
    string(LENGTH "${part}" length)
    math(EXPR from "${from} + ${found} + ${length}")
    set(first FALSE)
    if(gap EQUAL -1)
      break()
    endif()
  endwhile()
  string(LENGTH "${actual}" total)
  if(NOT from EQUAL total)
    message(FATAL_ERROR "${what}: the program printed more than the README shows:\n${actual}")
  endif()
endfunction()

next_block("${section}" session section)
if(NOT session MATCHES "^\\$ printf '([^']*)' \\| \\./build/chess([^\n]*)\n")
  message(FATAL_ERROR "README: the session does not open with $ printf '...' | ./build/chess")
endif()
set(command_line "${CMAKE_MATCH_0}")
set(typed "${CMAKE_MATCH_1}")
set(args "${CMAKE_MATCH_2}")
string(REPLACE "\\n" "\n" input "${typed}")
separate_arguments(args UNIX_COMMAND "${args}")
string(LENGTH "${command_line}" skip)
string(SUBSTRING "${session}" ${skip} -1 expected)

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/readme_session.in "${input}")
set(ENV{LC_ALL} C)
# A save asks before it replaces a file, so what an earlier run saved goes first.
string(REGEX MATCHALL "(^|\n)save [^\n]+" saves "${input}")
foreach(save IN LISTS saves)
  string(REGEX REPLACE "^\n?save " "" saved "${save}")
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${saved})
endforeach()
execute_process(COMMAND ${PROGRAM} ${args} INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/readme_session.in
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "the README's session exits with '${status}', standard error '${err}'")
endif()
expect_elided("the README's session" "${expected}" "${out}")

string(FIND "${section}" "```\n$ cat " cat)
string(FIND "${section}" "\n## " next_section)
if(NOT cat EQUAL -1 AND (next_section EQUAL -1 OR cat LESS next_section))
  next_block("${section}" listing section)
  string(REGEX MATCH "^\\$ cat ([^\n]+)\n" line "${listing}")
  set(written_file "${CMAKE_MATCH_1}")
  string(LENGTH "${line}" skip)
  string(SUBSTRING "${listing}" ${skip} -1 expected)
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/${written_file} written)
  set(date_tag "\\[Date \"[0-9?]+\\.[0-9?]+\\.[0-9?]+\"\\]")
  string(REGEX REPLACE "${date_tag}" "[Date]" written "${written}")
  string(REGEX REPLACE "${date_tag}" "[Date]" expected "${expected}")
  # The blank line that ends a PGN game is not shown.
  string(REGEX REPLACE "\n\n+$" "\n" written "${written}")
  expect_elided("the README's ${written_file}" "${expected}" "${written}")
endif()
