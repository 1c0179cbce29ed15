# The savings-account demo: the COBOL program of examples/, linked against
# liboahoa.so so that its CALL "OAHOA47" resolves statically, and run-demo,
# which runs it in a fresh data root and then shows the usage-log summary.
if(COBC AND TARGET oahoa_cli AND TARGET oahoa_recman)
  set(demo_program ${CMAKE_CURRENT_BINARY_DIR}/savings-demo)
  set(demo_source ${CMAKE_CURRENT_SOURCE_DIR}/examples/savings_demo.cob)
  add_custom_command(OUTPUT ${demo_program}
    COMMAND ${COBC} -x -fstatic-call -I ${CMAKE_CURRENT_SOURCE_DIR}/copy -o ${demo_program} ${demo_source}
            -L$<TARGET_FILE_DIR:oahoa> -loahoa
            -Q -Wl,-rpath,$<TARGET_FILE_DIR:oahoa> -Q -Wl,-rpath,$<TARGET_FILE_DIR:oahoa_recman>
    DEPENDS ${demo_source} ${CMAKE_CURRENT_SOURCE_DIR}/copy/OAHOAPAR.cpy
            ${CMAKE_CURRENT_SOURCE_DIR}/copy/OAHOACTX.cpy ${CMAKE_CURRENT_SOURCE_DIR}/copy/OAHOAINI.cpy
            ${CMAKE_CURRENT_SOURCE_DIR}/copy/entries/OAHOA47.cpy ${CMAKE_CURRENT_SOURCE_DIR}/copy/calls/OAHOA47.cpy oahoa
    COMMENT "Building the savings-account demo with cobc")

  set(demo_root ${CMAKE_CURRENT_BINARY_DIR}/demo-data)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/examples/run-demo.in ${CMAKE_CURRENT_BINARY_DIR}/run-demo.gen @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/run-demo INPUT ${CMAKE_CURRENT_BINARY_DIR}/run-demo.gen
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # scripts/demo.sh builds this target alone: the library, the command and the program.
  add_custom_target(savings_demo ALL DEPENDS ${demo_program} oahoa_cli)

  if(OAHOA_TESTS)
    add_test(NAME cobol.SavingsDemoRunsWithExpectedStatuses
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/examples/check_demo.sh ${CMAKE_CURRENT_BINARY_DIR}/run-demo)
    # COBOL programs are not instrumented: the sanitizer run leaves this out.
    set_tests_properties(cobol.SavingsDemoRunsWithExpectedStatuses PROPERTIES LABELS cobol)
  endif()
endif()
