# The desk: its sample-file writer, the end-to-end run of its commands
# through sw-invoke, and build/desk-bench (run by hand, not by ctest).
add_executable(sw-desk-fixtures ${CMAKE_SOURCE_DIR}/tests/tools/sw_desk_fixtures.cpp)
target_include_directories(sw-desk-fixtures PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sw-desk-fixtures PRIVATE sw_core)

add_test(NAME DeskInvoke
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_desk_cli.sh $<TARGET_FILE:sw-invoke>
                 $<TARGET_FILE:sw-desk-fixtures>)

add_executable(desk-bench ${CMAKE_SOURCE_DIR}/bench/desk_bench.cpp)
target_include_directories(desk-bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/bench)
target_link_libraries(desk-bench PRIVATE sw_core)
