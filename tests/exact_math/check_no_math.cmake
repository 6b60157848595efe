# Checks that a build of the module calls no math-library function and holds no x87
# transcendental instruction (its exp2 and cos are its own, module/exact_math.cpp):
#   cmake -DLIB=vorbel.so -DOBJDUMP=objdump -DNM=nm -DLIBM=libm.so.6 -P check_no_math.cmake
#   cmake -DLIB=vorbel.dll -DOBJDUMP=i686-w64-mingw32-objdump -P check_no_math.cmake
#   cmake -DLIB=libvorbel_exact_math.a -DOBJDUMP=objdump -DNO_X87=ON -P check_no_math.cmake
#   cmake -DLIB=vorbel.so -DOBJDUMP=objdump -DNO_FMA=ON -P check_no_math.cmake
# An ELF library's undefined dynamic symbols must include none that the math library defines;
# a DLL's imports none of the C runtime's math functions (MinGW links its own math code
# statically, which the instruction check then finds). With NO_X87, only the code is read, and
# it must hold no x87 instruction at all (the exact math: every double in SSE registers or
# memory, none returned on the x87 stack of 32-bit x86). With NO_FMA, only the code is read, and
# it must hold no fused multiply-add of any target (x86 FMA3 and FMA4, aarch64 scalar and vector,
# wasm's relaxed SIMD): one rounding where the formulas round twice changes results, and the
# reference renders alone do not notice (a contracted aarch64 build gave wrong cosines for 20 of
# 40 hard cases and still matched every render hash).
cmake_minimum_required(VERSION 3.25)

foreach(var LIB OBJDUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_no_math.cmake needs -D${var}=...")
  endif()
endforeach()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "FAIL: '${ARGN}' exited ${rc}: ${err}")
  endif()
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# Symbol names from nm output lines, without version suffixes.
function(nm_names out)
  set(names)
  foreach(line IN LISTS ARGN)
    if(line MATCHES "^[0-9a-fA-F ]* [A-Za-z] ([^@ ]+)")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Fails when the disassembly of LIB has lines matching `pattern`, naming them `what`.
function(refuse_instructions pattern what)
  run(code ${OBJDUMP} -d --no-show-raw-insn ${LIB})
  set(hits)
  foreach(line IN LISTS code)
    if(line MATCHES "${pattern}")
      list(APPEND hits "${line}")
    endif()
  endforeach()
  if(hits)
    list(LENGTH hits count)
    list(SUBLIST hits 0 5 first)
    message(FATAL_ERROR "FAIL: ${LIB} holds ${count} ${what}: ${first}")
  endif()
endfunction()

if(NO_FMA)
  refuse_instructions(
    "^ *[0-9a-f]+:[ \t]+(v?fn?m(add|sub)[a-z0-9]*|fml[as][a-z0-9]*|bfml[a-z0-9]*|[a-z0-9]+\\.relaxed_n?madd)( |\t|$)"
    "fused multiply-add instructions")
  message(STATUS "PASS: ${LIB} holds no fused multiply-add instruction")
  return()
endif()

if(NO_X87)
  refuse_instructions("^ *[0-9a-f]+:\t(f[a-z0-9]*)( |$)" "x87 instructions")
  message(STATUS "PASS: ${LIB} holds no x87 instruction")
  return()
endif()

set(found)
if(DEFINED NM)
  if(NOT DEFINED LIBM OR NOT EXISTS "${LIBM}")
    message(FATAL_ERROR "FAIL: no math library given (LIBM='${LIBM}')")
  endif()
  run(undefined ${NM} -D --undefined-only ${LIB})
  nm_names(imports ${undefined})
  run(defined ${NM} -D --defined-only ${LIBM})
  nm_names(math ${defined})
  list(LENGTH math math_count)
  if(math_count LESS 100)
    message(FATAL_ERROR "FAIL: ${LIBM} defines only ${math_count} symbols")
  endif()
  foreach(name IN LISTS imports)
    if(name IN_LIST math)
      list(APPEND found "${name}")
    endif()
  endforeach()
else()
  # Imported names: the lines after "DLL Name:" read "\t<address>\t <hint> <name>".
  run(header ${OBJDUMP} -p ${LIB})
  set(imports)
  foreach(line IN LISTS header)
    if(line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+ +([A-Za-z_][A-Za-z0-9_]*)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT imports)
    message(FATAL_ERROR "FAIL: no imported names found in ${LIB}")
  endif()
  set(math_regex
    "^_*(a?(sin|cos|tan)h?|atan2|exp(2|10|m1)?|log(2|10|1p|b)?|pow|sqrt|cbrt|hypot|fmod|remainder|ldexp|frexp|scalbn|modf|erfc?|[lt]gamma|floor|ceil|trunc|round|sincos)[fl]?$")
  foreach(name IN LISTS imports)
    if(name MATCHES "${math_regex}")
      list(APPEND found "${name}")
    endif()
  endforeach()
endif()
if(found)
  message(FATAL_ERROR "FAIL: ${LIB} calls math-library functions: ${found}")
endif()

refuse_instructions("\t(fsin|fcos|fsincos|fptan|fpatan|f2xm1|fyl2x|fyl2xp1|fscale|fprem1?)( |$)"
                    "x87 transcendental instructions")
list(LENGTH imports import_count)
message(STATUS "PASS: ${LIB}: none of its ${import_count} imports is a math function; no x87 transcendental instruction")
