# Runs PROGRAM in a fresh data root ROOT made by `OAHOA init`; fails when it
# fails, and with NO_SPACED_NAMES when it left a file or directory whose name
# holds a space (a work file named from blank CommonArea fields).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${OAHOA} init ${ROOT} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "oahoa init ${ROOT} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env OAHOA_DATA=${ROOT} ${PROGRAM} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} answered ${rc}")
endif()
if(NO_SPACED_NAMES)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
  foreach(path IN LISTS found)
    if(path MATCHES " ")
      message(FATAL_ERROR "a name with a space in the data root: \"${path}\"")
    endif()
  endforeach()
endif()
