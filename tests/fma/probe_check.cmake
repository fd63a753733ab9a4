# cmake -DCXX=<compiler> -DOBJDUMP=<objdump> -DOPTIONS=<a|b|...> -DEXPECT=<m1|m2|...>
#       [-DOFF=reject] -DSOURCE=<fma_probe.cpp> -DCHECK=<check_no_fma.cmake> -DWORK=<dir>
#       -P probe_check.cmake
#
# The fused multiply-add check against one compiler: the probe compiled with
# contraction on must be rejected, with every mnemonic of EXPECT (regular
# expressions for whole mnemonics) among those it names; compiled with
# contraction off it must be accepted (with OFF=reject: rejected too);
# compiled for link-time optimisation (no machine code) it must be refused; and the contracted code in the linked
# program but outside the project's objects is only named, not rejected.
# CXX and OBJDUMP may be bare names, looked up on PATH; a compiler that is not
# installed skips the test ("skipped: ... not installed").
foreach(tool CXX OBJDUMP)
  find_program(path_${tool} ${${tool}} NO_CACHE)
  if(NOT path_${tool})
    message("skipped: ${${tool}} is not installed")
    return()
  endif()
endforeach()
string(REPLACE "|" ";" options "${OPTIONS}")
string(REPLACE "|" ";" expect "${EXPECT}")
file(MAKE_DIRECTORY ${WORK})

# run_check(<inputs> <binary> <status> <output>)
function(run_check inputs binary status_out output_out)
  file(WRITE ${WORK}/inputs "${inputs}\n")
  set(args -DOBJDUMP=${path_OBJDUMP} -DINPUTS=${WORK}/inputs)
  if(binary)
    list(APPEND args -DBINARY=${binary})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${status_out} ${status} PARENT_SCOPE)
  set(${output_out} "${out}${err}" PARENT_SCOPE)
endfunction()

foreach(contract fast off)
  execute_process(COMMAND ${path_CXX} -std=c++20 -O2 -ffp-contract=${contract} ${options} -c ${SOURCE}
                          -o ${WORK}/probe_${contract}.o
    RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CXX} ${options} could not compile the probe:\n${err}")
  endif()
endforeach()

run_check(${WORK}/probe_fast.o "" status out)
message("contraction on: ${out}")
if(status EQUAL 0)
  message(FATAL_ERROR "the check accepted the contracted probe")
endif()
if(NOT out MATCHES "The project's code contains [0-9]+ fused multiply-add instructions: ([^\n]*)")
  message(FATAL_ERROR "the check failed without naming fused multiply-adds")
endif()
set(summary ", ${CMAKE_MATCH_1}")
foreach(m IN LISTS expect)
  if(NOT summary MATCHES ", ${m} [(]")
    message(FATAL_ERROR "the check did not name the fused mnemonic ${m} (named: ${summary})")
  endif()
endforeach()

run_check(${WORK}/probe_off.o "" status out)
message("contraction off: ${out}")
if(OFF STREQUAL "reject")
  if(status EQUAL 0)
    message(FATAL_ERROR "the check accepted the probe compiled without contraction")
  endif()
  message("ok: ${CXX} ${options}: rejected with ${expect}, and without contraction too")
  return()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "the check rejected the probe compiled without contraction")
endif()

# Objects of link-time optimisation hold no machine code to check.
execute_process(COMMAND ${path_CXX} -std=c++20 -O2 -ffp-contract=fast -flto ${options} -c ${SOURCE}
                        -o ${WORK}/probe_lto.o
  RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${CXX} ${options} -flto could not compile the probe:\n${err}")
endif()
run_check(${WORK}/probe_lto.o "" status out)
message("link-time optimisation: ${out}")
if(status EQUAL 0 OR NOT out MATCHES "no machine code in|could not disassemble")
  message(FATAL_ERROR "the check passed objects that hold no machine code")
endif()

# The contracted object standing for the toolchain's libraries in a program.
run_check(${WORK}/probe_off.o ${WORK}/probe_fast.o status out)
message("outside the project's code: ${out}")
if(NOT status EQUAL 0 OR NOT out MATCHES "none in the project's code; [1-9][0-9]* fused multiply-adds in the toolchain's libraries")
  message(FATAL_ERROR "the check did not tell fused multiply-adds outside the project's objects apart")
endif()
message("ok: ${CXX} ${options}: rejected with ${expect}")
