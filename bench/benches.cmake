# The side-by-side benchmarks, the data writer and the memory probe; bench/run
# builds and runs them.
find_package(SQLite3 REQUIRED)
add_executable(bench_data bench_data.cpp)
target_link_libraries(bench_data PRIVATE oahoa_exports oahoa_recman)
foreach(name lookup writes growth)
  add_executable(bench_${name} ${name}_bench.cpp)
  target_link_libraries(bench_${name} PRIVATE oahoa_exports oahoa_recman SQLite::SQLite3 benchmark::benchmark)
endforeach()
# The SQLite reference of the writes keeps each record's checksum as the
# record manager does, with the record manager's own code for it.
target_sources(bench_writes PRIVATE ${PROJECT_SOURCE_DIR}/platform/recman/src/crc32c.cpp)
target_include_directories(bench_writes PRIVATE ${PROJECT_SOURCE_DIR}/platform/recman/src)
# Calls the exported entry points by name, so it links the shared library.
add_executable(bench_memory memory_probe.cpp)
target_link_libraries(bench_memory PRIVATE oahoa ${CMAKE_DL_LIBS})
