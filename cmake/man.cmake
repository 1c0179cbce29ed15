# The man pages: oahoa(1), made from the command's own --help texts by
# help2man, and oahoa(3), the C and COBOL interface, written by hand. Both are
# installed gzipped, as man finds them.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
set(oahoa_man_dir ${PROJECT_BINARY_DIR}/man)
set(oahoa_man_pages ${oahoa_man_dir}/oahoa.3.gz)
add_custom_command(OUTPUT ${oahoa_man_dir}/oahoa.3.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${oahoa_man_dir}
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/man/oahoa.3 > ${oahoa_man_dir}/oahoa.3.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/oahoa.3
  COMMENT "Compressing oahoa(3)")
# A sanitizer build is for the tests, not for installing: its command is not
# run to make a page.
if(TARGET oahoa_cli AND TARGET oahoa_recman AND NOT OAHOA_SANITIZE)
  if(HELP2MAN)
    add_custom_command(OUTPUT ${oahoa_man_dir}/oahoa.1.gz
      COMMAND bash ${PROJECT_SOURCE_DIR}/docs/man/make-oahoa-1.sh ${HELP2MAN} $<TARGET_FILE:oahoa_cli>
              ${PROJECT_SOURCE_DIR}/docs/man/oahoa.1.h2m ${oahoa_man_dir}/oahoa.1.gz
      DEPENDS oahoa_cli ${PROJECT_SOURCE_DIR}/docs/man/make-oahoa-1.sh ${PROJECT_SOURCE_DIR}/docs/man/oahoa.1.h2m
      COMMENT "Making oahoa(1) from the command's --help")
    list(APPEND oahoa_man_pages ${oahoa_man_dir}/oahoa.1.gz)
    install(FILES ${oahoa_man_dir}/oahoa.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "help2man not found (bash scripts/install-deps.sh installs it): oahoa(1) is not made")
  endif()
endif()
add_custom_target(oahoa_man ALL DEPENDS ${oahoa_man_pages})
install(FILES ${oahoa_man_dir}/oahoa.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
