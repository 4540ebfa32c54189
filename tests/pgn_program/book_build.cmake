# Runs pgn book-build into a folder of its own and checks the book it writes.
#   PROGRAM      the built program, run in DIR
#   ARGS         its arguments before "-o", separated by "|"
#   WORK         the folder the book is written in (emptied first)
#   EXPECT_BOOK  a file the book must equal byte for byte
#   EXPECT_OUT_RE  a regular expression standard output must match
# The folder must hold the book alone afterwards: the file it was written to first is gone.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${PROGRAM} book-build ${args} -o ${WORK}/book.bin WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status '${status}'; stderr '${err}'")
endif()
if(NOT err STREQUAL "")
  message(FATAL_ERROR "unexpected stderr '${err}'")
endif()
if(DEFINED EXPECT_OUT_RE AND NOT out MATCHES "${EXPECT_OUT_RE}")
  message(FATAL_ERROR "stdout '${out}' does not match '${EXPECT_OUT_RE}'")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/book.bin ${EXPECT_BOOK}
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${WORK}/book.bin differs from ${EXPECT_BOOK}")
endif()
file(GLOB left RELATIVE ${WORK} ${WORK}/*)
if(NOT left STREQUAL "book.bin")
  message(FATAL_ERROR "the folder holds '${left}', not the book alone")
endif()
