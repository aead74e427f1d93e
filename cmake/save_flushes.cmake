# The flushes and renames of a real save, seen through strace.
add_test(NAME save_flushes_cli
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_save_flushes.sh $<TARGET_FILE:sw-invoke>
                 $<TARGET_FILE:save-crash-child>)
