# What `cmake --install` lays out: the library with its record manager, the
# public headers, the copybooks, the oahoa command, a pkg-config file, a CMake
# package, the man pages and the examples. Every installed program and library
# finds the libraries beside it through a RUNPATH relative to itself, so no
# LD_LIBRARY_PATH is needed wherever the tree is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OAHOA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/oahoa)
set(OAHOA_INSTALL_COPYDIR ${CMAKE_INSTALL_DATADIR}/oahoa/copy)

# liboahoa loads its record manager from its own directory; the command, in
# bin/, from the library directory. The build tree is laid out the same way
# and linked with these paths as they are: a path rewritten at install time
# would be padded in the build tree with an empty entry, which the loader
# reads as the current directory, so that a program of the build tree run
# from a directory holding a library of the same name would load that one.
file(RELATIVE_PATH oahoa_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(oahoa PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS oahoa LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET oahoa_recman)
  # Nothing links the record manager directly: no unversioned name for it.
  install(TARGETS oahoa_recman LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
endif()
if(TARGET oahoa_cli AND TARGET oahoa_recman)
  set_target_properties(oahoa_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${oahoa_bin_to_lib}" BUILD_WITH_INSTALL_RPATH ON)
  # In the build tree the command's library directory holds a link to the record manager.
  set(oahoa_cli_libdir $<TARGET_FILE_DIR:oahoa_cli>/${oahoa_bin_to_lib})
  add_custom_target(oahoa_cli_libdir
    COMMAND ${CMAKE_COMMAND} -E make_directory ${oahoa_cli_libdir}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:oahoa_recman>
            ${oahoa_cli_libdir}/$<TARGET_SONAME_FILE_NAME:oahoa_recman>
    DEPENDS oahoa_recman VERBATIM)
  add_dependencies(oahoa_cli oahoa_cli_libdir)
  install(TARGETS oahoa_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The headers a C or C++ caller or a platform host includes.
install(FILES
  include/oahoa/oahoa.h
  include/oahoa/entry_points.def
  include/oahoa/platform.h
  include/oahoa/forwarding_platform.h
  include/oahoa/record_manager.h
  include/oahoa/record_manager.def
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/oahoa)

# Every copybook, the per-entry-point ones in their folders included.
install(DIRECTORY cobol/copy/ DESTINATION ${OAHOA_INSTALL_COPYDIR})
install(FILES cobol/examples/savings_demo.cob DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.cob" PATTERN man EXCLUDE)

# pkg-config: every path is derived from ${prefix}, so that
# --define-variable=prefix=DIR finds a tree unpacked elsewhere. The prefix is
# the one of the install itself (`cmake --install --prefix DIR` included), so
# it is written when installing; the rest when configuring.
file(RELATIVE_PATH oahoa_pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH oahoa_pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
file(RELATIVE_PATH oahoa_pc_copydir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_DATADIR}/oahoa/copy)
set(oahoa_pc_prefix "@oahoa_pc_prefix@")
configure_file(cmake/oahoa.pc.in ${PROJECT_BINARY_DIR}/oahoa.pc.in @ONLY)
install(CODE "set(oahoa_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/oahoa.pc.in\" \"${PROJECT_BINARY_DIR}/oahoa.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/oahoa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# find_package(oahoa): the imported target oahoa::oahoa, located relative to
# the package file itself.
get_target_property(oahoa_soversion oahoa SOVERSION)
configure_package_config_file(cmake/oahoaConfig.cmake.in ${PROJECT_BINARY_DIR}/oahoaConfig.cmake
  INSTALL_DESTINATION ${OAHOA_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR OAHOA_INSTALL_COPYDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/oahoaConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/oahoaConfig.cmake ${PROJECT_BINARY_DIR}/oahoaConfigVersion.cmake
  DESTINATION ${OAHOA_INSTALL_CMAKEDIR})

include(${CMAKE_CURRENT_LIST_DIR}/man.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
