# Regenerates the status table into OUT and fails unless it has the same bytes
# as the committed COMMITTED (docs/statuses.md).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_status_table failed")
endif()
if(NOT EXISTS ${COMMITTED})
  message(FATAL_ERROR "${COMMITTED} is not committed; run gen_status_table docs/statuses.md")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "docs/statuses.md differs from what record_manager.def gives; run gen_status_table docs/statuses.md")
endif()
