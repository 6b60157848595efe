# Runs the table generator and compares its output with the header kept in the repository:
#   cmake -DPROGRAM=vorbel_exact_math_tables -DHEADER=module/exact_math_tables.h -P compare_tables.cmake
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE generated RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "FAIL: ${PROGRAM} exited ${rc}")
endif()
file(READ ${HEADER} kept)
if(NOT generated STREQUAL kept)
  message(FATAL_ERROR "FAIL: ${HEADER} differs from what ${PROGRAM} prints: "
                      "run scripts/exact_math/gen_tables.sh")
endif()
message(STATUS "PASS: ${HEADER} is the generator's output")
