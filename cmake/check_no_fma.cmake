# cmake -DOBJDUMP=<objdump> -DBINARY=<program> [-DREMOVE=ON] -P check_no_fma.cmake
# Fails (and with REMOVE removes BINARY, so that the next build links it
# again) when its disassembly holds a fused multiply-add:
# x86 vfmadd/vfmsub/vfnmadd/vfnmsub (any form), aarch64 fmadd/fmsub/fnmadd/
# fnmsub and the vector fmla/fmls.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${BINARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not disassemble ${BINARY}")
endif()
string(REGEX MATCHALL "[^\n]*[ \t](v?fn?m(add|sub)[0-9a-z]*|fml[as][a-z0-9]*)[ \t][^\n]*" found "${listing}")
if(found)
  list(LENGTH found count)
  list(SUBLIST found 0 5 shown)
  list(JOIN shown "\n" shown)
  if(REMOVE)
    file(REMOVE ${BINARY})
  endif()
  message(FATAL_ERROR "${BINARY} contains ${count} fused multiply-add instructions, e.g.\n${shown}\n"
    "The arithmetic must round every operation: build with -ffp-contract=off.")
endif()
