# CPack: a Debian package of everything `cmake --install` lays out, under the
# install prefix the build was configured with (the pkg-config file names it):
# configure with -DCMAKE_INSTALL_PREFIX=/usr, then run `cpack` in the build folder.
set(CPACK_PACKAGE_NAME oahoa)
set(CPACK_PACKAGE_VENDOR "oahoa developers")
set(CPACK_PACKAGE_CONTACT "oahoa developers <oahoa@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record access library for COBOL and C programs")
set(CPACK_PACKAGE_DESCRIPTION
  "liboahoa gives COBOL and C programs one entry point per keyed data file, with an\n"
  "embedded record manager. The package holds the library, its headers, the COBOL\n"
  "copybooks, the oahoa command, a pkg-config file, a CMake package and man pages.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "The Debian package installs under ${CMAKE_INSTALL_PREFIX}; "
                 "configure with -DCMAKE_INSTALL_PREFIX=/usr for one that installs under /usr")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the library, its record manager and the command load at run time
# (scripts/check-install.sh compares this with what the installed files need).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12), libsqlite3-0 (>= 3.35)")
# --- LMDB storage engine: the record manager loads liblmdb
if(OAHOA_LMDB)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", liblmdb0 (>= 0.9.24)")
endif()
# --- end LMDB storage engine
# --- postgresql: the record manager loads libpq
if(OAHOA_POSTGRESQL)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libpq5 (>= 15)")
endif()
# --- end postgresql
# COBOL programs bring their own run-time; the library binds to it when present.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnucobol3")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
