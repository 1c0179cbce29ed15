# The PostgreSQL engine beside libpq and pgbench on the same server (bench_pg CONNECTION [RECORDS]).
if(OAHOA_POSTGRESQL)
  find_package(PostgreSQL REQUIRED)  # its imported target is seen only in the directory that found it
  add_executable(bench_pg pg_bench.cpp)
  target_link_libraries(bench_pg PRIVATE oahoa_recman PostgreSQL::PostgreSQL)
endif()
