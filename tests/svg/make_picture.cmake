# One picture for the documentation: pei-sim run [SCENARIO] --svg OUT, the
# report left out. Called by the build with -DPEI_SIM=... -DOUT=...
# [-DSCENARIO=...].
cmake_minimum_required(VERSION 3.20)
set(args run)
if(SCENARIO)
  list(APPEND args ${SCENARIO})
endif()
execute_process(COMMAND ${PEI_SIM} ${args} --svg ${OUT}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pei-sim ${args} --svg ${OUT} failed (${result}): ${errors}")
endif()
