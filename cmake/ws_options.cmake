# ws_options: the compile and link options of every target of the project,
# as an INTERFACE library that targets link (ws_simd and ws_record_io pass it
# on to all their users), instead of options for the whole directory tree.
#
# Every real is binary32 and every operation is rounded before the next: no
# contraction into fused multiply-add, no reassociation, no excess precision.
# A compiler whose options for that are not known here is refused rather than
# built without them.
#
# ws_exact_options holds all of them but the sanitizers: the compiled rows of
# the study tools (tools/rows), loaded into an interpreter, take those alone.
add_library(ws_exact_options INTERFACE)
add_library(ws_options INTERFACE)
target_link_libraries(ws_options INTERFACE ws_exact_options)

# ws_warnings: the warnings of every target, ws_options' users and the few
# helper programs that are built without the rest of ws_options (the test
# launcher, the benchmarks' floor program). WS_WERROR=ON makes each warning
# an error: CI builds so (.ci/run), so that no new warning gets in.
option(WS_WERROR "Treat every compiler warning as an error" OFF)
add_library(ws_warnings INTERFACE)
target_link_libraries(ws_exact_options INTERFACE ws_warnings)

if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$" AND NOT CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
  target_compile_options(ws_exact_options INTERFACE -ffp-contract=off -fno-fast-math)
  target_compile_options(ws_warnings INTERFACE -Wall -Wextra $<$<BOOL:${WS_WERROR}>:-Werror>)
else()
  message(FATAL_ERROR "Unsupported compiler ${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}): "
    "the build knows how to keep binary32 arithmetic exact (no contraction, no fast math) only "
    "with GCC and Clang in their GNU command-line form")
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The floating-point flags a run reports must be those of the operations it
  # performs: no speculated or hoisted operation may raise one.
  target_compile_options(ws_exact_options INTERFACE -ffp-exception-behavior=maytrap)
endif()

# 32-bit x86 (a cross compiler or a plain -m32, where CMAKE_SYSTEM_PROCESSOR
# still names the 64-bit host): keep floats out of the x87 unit, whose
# excess precision model_common.h refuses at compile time.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|x86_64|AMD64|amd64)$")
  target_compile_options(ws_exact_options INTERFACE -msse2 -mfpmath=sse)
endif()

if(WS_SANITIZE)
  target_compile_options(ws_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(ws_options INTERFACE -fsanitize=address,undefined)
endif()

# The programs are linked statically, as position-independent executables
# (so that their addresses are still randomised), where the toolchain can: a
# run's start, a noticeable part of a whole scan, then takes less CPU time
# (doc/speed.md gives the measurement). Otherwise the C++ runtime alone is
# linked statically. Sanitizer and fuzzing builds, whose runtimes need
# dynamic linking, and WS_STATIC_PROGRAMS=OFF keep the default.
option(WS_STATIC_PROGRAMS "Link the four programs statically where the toolchain can" ON)
set(WS_PROGRAM_LINK_OPTIONS "")
if(WS_STATIC_PROGRAMS AND NOT WS_SANITIZE AND NOT WS_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static-pie WS_HAVE_STATIC_PIE)
  if(WS_HAVE_STATIC_PIE)
    set(WS_PROGRAM_LINK_OPTIONS -static-pie)
  else()
    check_linker_flag(CXX "-static-libstdc++;-static-libgcc" WS_HAVE_STATIC_LIBSTDCXX)
    if(WS_HAVE_STATIC_LIBSTDCXX)
      set(WS_PROGRAM_LINK_OPTIONS -static-libstdc++ -static-libgcc)
    endif()
  endif()
endif()

# ws_check_no_fma(<target>...): links each program with the options above
# and, after each link, disassembles the code compiled from the project's
# sources that it links (its own objects and the project's static libraries
# it depends on, whole) and fails the build (removing the binary) when that
# code contains a fused multiply-add instruction: the proof that contraction
# stayed off whatever the compiler. The toolchain's own libraries are not the
# project's code; the fused multiply-adds linked in from them are named in a
# note (cmake/check_no_fma.cmake).
if(CMAKE_OBJDUMP)
  set(WS_OBJDUMP ${CMAKE_OBJDUMP})
else()
  find_program(WS_OBJDUMP objdump)
endif()

# ws_project_code(<target> <out>): generator expressions for the objects of
# <target> and of every static or object library of the project it links,
# directly or through other libraries.
function(ws_project_code target out)
  set(seen "")
  set(files "$<TARGET_OBJECTS:${target}>")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    get_target_property(type ${t} TYPE)
    set(deps "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND deps ${iface})
    endif()
    foreach(dep IN LISTS deps)
      string(REGEX REPLACE "^[$]<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
      # Any other generator expression could hide a library of the project.
      if(dep MATCHES "^[$]<")
        message(FATAL_ERROR "ws_check_no_fma: cannot follow the link item ${dep} of ${t}")
      endif()
      if(NOT TARGET ${dep} OR dep IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${dep})
      get_target_property(imported ${dep} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(dtype ${dep} TYPE)
      if(dtype STREQUAL "STATIC_LIBRARY")
        list(APPEND files "$<TARGET_FILE:${dep}>")
      elseif(dtype STREQUAL "OBJECT_LIBRARY")
        list(APPEND files "$<TARGET_OBJECTS:${dep}>")
      endif()
      list(APPEND queue ${dep})
    endforeach()
  endwhile()
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The check of one program, at the end of its directory (after all its links).
function(ws_add_fma_check target)
  ws_project_code(${target} files)
  set(list_file ${CMAKE_BINARY_DIR}/fma-check/${target}.inputs)
  file(GENERATE OUTPUT ${list_file} CONTENT "$<JOIN:${files},\n>\n")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${WS_OBJDUMP} -DINPUTS=${list_file} -DBINARY=$<TARGET_FILE:${target}>
            -DREMOVE=ON -P ${PROJECT_SOURCE_DIR}/cmake/check_no_fma.cmake
    VERBATIM)
endfunction()

function(ws_check_no_fma)
  if(NOT WS_OBJDUMP)
    message(FATAL_ERROR "objdump not found: it checks the programs for fused multiply-add instructions (install binutils)")
  endif()
  foreach(target ${ARGN})
    target_link_options(${target} PRIVATE ${WS_PROGRAM_LINK_OPTIONS})
    # A deferred call expands its arguments when it runs: the name goes in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL ws_add_fma_check [[${target}]])")
  endforeach()
endfunction()
