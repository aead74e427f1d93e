# The application-core commands through sw-invoke.
add_test(NAME core_commands_cli
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_core_commands.sh $<TARGET_FILE:sw-invoke>)
