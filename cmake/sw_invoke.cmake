# build/sw-invoke: runs one IPC command through the real setup step and
# command table, without a window.
add_executable(sw-invoke ${CMAKE_SOURCE_DIR}/tools/sw-invoke/main.cpp)
target_link_libraries(sw-invoke PRIVATE sw_core)
add_test(NAME sw_invoke_cli COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_sw_invoke.sh $<TARGET_FILE:sw-invoke>)
