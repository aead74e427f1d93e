# Page operations: the sample files, the end-to-end run of the commands
# through sw-invoke, and build/page-ops-bench (run by hand, not by ctest).
add_executable(sw-page-fixtures ${CMAKE_SOURCE_DIR}/tests/tools/sw_page_fixtures.cpp)
target_include_directories(sw-page-fixtures PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sw-page-fixtures PRIVATE sw_core)

add_test(NAME PageOpsInvoke
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_page_ops_cli.sh $<TARGET_FILE:sw-invoke>
                 $<TARGET_FILE:sw-page-fixtures>)

add_executable(page-ops-bench ${CMAKE_SOURCE_DIR}/bench/page_ops_bench.cpp)
target_include_directories(page-ops-bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(page-ops-bench PRIVATE sw_core)
