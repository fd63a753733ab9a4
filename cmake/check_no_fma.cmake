# cmake -DOBJDUMP=<objdump> -DINPUTS=<file> [-DBINARY=<program> [-DREMOVE=ON]] -P check_no_fma.cmake
#
# Fails when the machine code compiled from the project's own sources holds a
# fused multiply-add instruction. INPUTS names a file that lists, one a line,
# the object files and static libraries built from the project (for a program:
# its objects and every project library it links). With REMOVE the failure
# also removes BINARY, so that the next build links it again.
#
# The linked BINARY is disassembled too, and the fused multiply-adds it holds
# outside the project's code (the toolchain's libraries linked into it, such
# as the C++ runtime's demangler and unwinder on POWER) are named in a note:
# they are not the project's arithmetic and do not fail the build.
#
# The listing is read as instructions throughout. On POWER, GCC keeps switch
# tables in the code, and a table entry can read as a fused instruction (the
# fmsub words of that demangler and unwinder are such entries); should one
# ever turn up in the project's code, -fno-jump-tables on that unit removes the table.
#
# The mnemonics, as objdump prints them:
#   x86         vfmadd/vfmsub/vfnmadd/vfnmsub in every form (132ss, 231pd,
#               sub-add, FMA4), v4fmaddps
#   aarch64     fmadd, fmsub, fnmadd, fnmsub; fmla, fmls and their widening
#               and SVE forms (fmlal, bfmlalb, fnmla); SVE fmad, fmsb, fnmad
#   POWER       fmadd, fmsub, fnmadd, fnmsub with their s (single) and record
#               forms; VSX xsmadd*, xsmsub*, xsnmadd*, xsnmsub* and the
#               vector xv* forms (adp, mdp, asp, msp, qp); VMX vmaddfp, vnmsubfp
#   s390x       maeb, madb, mseb, msdb and their register forms (maebr ...);
#               vector vfma, vfms, vfnma, vfnms with sb, db, xb, and wf* forms
#   RISC-V      fmadd, fmsub, fnmadd, fnmsub .s/.d/.h/.q; vector vfmacc,
#               vfnmacc, vfmsac, vfnmsac, vfmadd ... (.vv, .vf), vfwmacc ...
# One regular expression per family (the regular expressions of CMake take
# only a few groups each).
set(ws_fused_mnemonics
  "v4?fn?m(add|sub)[0-9a-z]*"              # x86
  "b?fn?ml[as][0-9a-z]*"                   # aarch64 vector and SVE
  "fn?m(add|sub|ad|sb)s?(\\.[a-z]*)?"      # aarch64, POWER, RISC-V scalar; SVE
  "x[sv]n?m(add|sub)[a-z]*"                # POWER VSX
  "vn?m(add|sub)fp"                        # POWER VMX
  "m[as][de]br?"                           # s390x
  "[vw]fn?m[as]([sdx]b)?"                  # s390x vector
  "vfw?n?m(acc|sac|add|sub)\\.v[vf]")       # RISC-V vector
# An instruction line: "   addr:<tab>[{prefix} ]mnemonic operands" (GNU
# objdump), or with blanks before the tab (llvm-objdump).
set(ws_insn_head "\n *[0-9a-f]+: *\t([{][a-z0-9]+[}] +)*")

# ws_disassemble(<file> <out>): the listing of <file> (object, archive or
# program), one instruction a line, with "\n" in front so every line matches
# ws_insn_head.
function(ws_disassemble file out)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${file}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not disassemble ${file}:\n${errors}")
  endif()
  # Each line gets a line feed of its own on both sides, so that adjacent
  # instruction lines each match.
  string(REPLACE "\n" "\n\n" listing "\n${listing}\n")
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

# ws_fused(<listing> <found>): the fused multiply-add lines of a listing.
function(ws_fused listing out)
  set(all "")
  foreach(mnemonic IN LISTS ws_fused_mnemonics)
    string(REGEX MATCHALL "${ws_insn_head}(${mnemonic})([ \t][^\n]*)?\n" found "${listing}")
    list(APPEND all ${found})
  endforeach()
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

# ws_mnemonic(<line> <out>): the mnemonic of one instruction line.
function(ws_mnemonic line out)
  string(REGEX REPLACE "^${ws_insn_head}([a-z0-9.]+).*$" "\\2" m "${line}")
  set(${out} "${m}" PARENT_SCOPE)
endfunction()

# ws_summary(<lines> <out>): "mnemonic (count), ..." over instruction lines.
function(ws_summary lines out)
  set(names "")
  foreach(line IN LISTS lines)
    ws_mnemonic("${line}" m)
    list(APPEND names "${m}")
  endforeach()
  set(unique ${names})
  list(REMOVE_DUPLICATES unique)
  list(SORT unique)
  set(parts "")
  foreach(m IN LISTS unique)
    set(n ${names})
    list(FILTER n INCLUDE REGEX "^${m}$")
    list(LENGTH n count)
    list(APPEND parts "${m} (${count})")
  endforeach()
  list(JOIN parts ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# ws_functions(<listing> <lines> <out>): the functions of a listing that hold
# the given instruction lines: the first few by name, then how many others.
function(ws_functions listing lines out)
  set(names "")
  foreach(line IN LISTS lines)
    string(FIND "${listing}" "${line}" at)
    string(SUBSTRING "${listing}" 0 ${at} before)
    string(FIND "${before}" ">:\n" end REVERSE)
    string(SUBSTRING "${before}" 0 ${end} before)
    string(FIND "${before}" "<" start REVERSE)
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${before}" ${start} -1 name)
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(LENGTH names count)
  if(count GREATER 4)
    list(SUBLIST names 0 4 names)
    math(EXPR others "${count} - 4")
    list(APPEND names "${others} other functions")
  endif()
  list(JOIN names ", " text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# ws_instruction(<line> <out>): an instruction line without its address.
function(ws_instruction line out)
  string(REGEX REPLACE "^\n *[0-9a-f]+: *\t" "" text "${line}")
  string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
  string(STRIP "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(NOT INPUTS OR NOT EXISTS "${INPUTS}")
  message(FATAL_ERROR "check_no_fma: INPUTS must name the file that lists the project's objects and libraries")
endif()
file(STRINGS "${INPUTS}" inputs)
set(failures "")
set(all_found "")
foreach(input IN LISTS inputs)
  ws_disassemble("${input}" listing)
  # An object without machine code (link-time optimisation) would pass unseen.
  if(NOT listing MATCHES "${ws_insn_head}[a-z]")
    message(FATAL_ERROR "check_no_fma: no machine code in ${input} to check (link-time optimisation?)")
  endif()
  ws_fused("${listing}" found)
  if(found)
    list(APPEND all_found ${found})
    list(LENGTH found count)
    list(GET found 0 first)
    ws_instruction("${first}" first)
    ws_functions("${listing}" "${found}" where)
    string(APPEND failures "  ${input}: ${count}, e.g. ${first}, in ${where}\n")
  endif()
endforeach()
if(failures)
  list(LENGTH all_found count)
  ws_summary("${all_found}" summary)
  if(REMOVE AND BINARY)
    file(REMOVE ${BINARY})
  endif()
  # The list unwrapped, on lines of its own; then the failure.
  message("The project's code contains ${count} fused multiply-add instructions: ${summary}\n${failures}")
  message(FATAL_ERROR "The arithmetic must round every operation: build with -ffp-contract=off.")
endif()

if(BINARY)
  ws_disassemble("${BINARY}" listing)
  ws_fused("${listing}" found)
  if(found)
    list(LENGTH found count)
    ws_functions("${listing}" "${found}" where)
    get_filename_component(name "${BINARY}" NAME)
    message(STATUS "${name}: none in the project's code; ${count} fused multiply-adds in the toolchain's "
      "libraries linked into it, in ${where}")
  endif()
endif()
