# build/save-bench: the verified save against the floor of a safe replace
# (run by hand, not by ctest).
add_executable(save-bench ${CMAKE_SOURCE_DIR}/bench/save_bench.cpp)
target_link_libraries(save-bench PRIVATE sw_core)
target_include_directories(save-bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
