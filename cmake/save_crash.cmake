# The crash child of the save tests: its own program, killed at a chosen
# moment of a save, so the test binary itself is never forked.
add_executable(save-crash-child ${CMAKE_SOURCE_DIR}/tests/files/save_crash_child.cpp)
target_link_libraries(save-crash-child PRIVATE sw_core)
target_include_directories(save-crash-child PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(save-crash-child PRIVATE SW_BUILD_DIR="${CMAKE_BINARY_DIR}")
if(TARGET files_test_save_crash)
    add_dependencies(files_test_save_crash save-crash-child)
    target_compile_definitions(files_test_save_crash PRIVATE SW_CRASH_CHILD="$<TARGET_FILE:save-crash-child>")
endif()
# A 20 MB save through sw-invoke, killed at random moments, then one start.
add_test(NAME save_kill9_cli
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_save_kill.sh $<TARGET_FILE:sw-invoke>
                 $<TARGET_FILE:save-crash-child>)
