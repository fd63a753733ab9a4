cmake_minimum_required(VERSION 3.25)
# Compiles layout_literal.cpp once per layout: the well-formed ones must
# compile, the malformed ones must fail, naming malformed_layout.
# Run with -DCXX=<compiler> -DSOURCE_DIR=<project source> -DWORK_DIR=<dir>.
set(good "(F6.2,2X,F10.8,2X,F10.6,2X,F12.8)" "('alpha=',X,'N=')" "(F6.2,2X,F12.10)")
set(bad "F6.2" "(F6.2" "(F0.2)" "(F6.)" "(0X)" "('abc)" "(F6.2)x" "(f6.2)" "(F6.2,,X)" "(F1001.2)"
        "('a','a','a','a','a','a','a','a','a','a','a','a','a','a','a','a','a')")
set(source ${SOURCE_DIR}/tests/record_io/layout_literal.cpp)
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
foreach(kind good bad)
  foreach(layout IN LISTS ${kind})
    string(REPLACE "\"" "\\\"" quoted "${layout}")
    execute_process(
      COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} "-DWS_LAYOUT=\"${quoted}\"" ${source}
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${WORK_DIR})
    if(kind STREQUAL "good" AND NOT status EQUAL 0)
      string(APPEND failures "well-formed ${layout} did not compile:\n${err}\n")
    elseif(kind STREQUAL "bad" AND (status EQUAL 0 OR NOT err MATCHES "malformed_layout"))
      string(APPEND failures "malformed ${layout} was not refused at compile time (status ${status}):\n${err}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
