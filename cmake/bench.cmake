# Benchmark programs (not tests): they print figures and check nothing.
add_executable(bench_fix_appearances ${CMAKE_SOURCE_DIR}/bench/bench_fix_appearances.cpp)
target_link_libraries(bench_fix_appearances PRIVATE sw_core)
add_executable(bench_json_strict ${CMAKE_SOURCE_DIR}/bench/bench_json_strict.cpp)
target_link_libraries(bench_json_strict PRIVATE sw_core)
