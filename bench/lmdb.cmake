# The LMDB engine's benchmark: the record-manager call beside LMDB used directly.
if(OAHOA_LMDB)
  add_executable(bench_lmdb lmdb_bench.cpp)
  target_include_directories(bench_lmdb PRIVATE ${LMDB_INCLUDE_DIR})
  target_link_libraries(bench_lmdb PRIVATE oahoa_exports oahoa_recman SQLite::SQLite3 ${LMDB_LIBRARY} benchmark::benchmark)
endif()
