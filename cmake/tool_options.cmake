# The option handling of every tool and benchmark: --help, an unknown
# option, a missing value (program, usage status, an option that takes one).
add_test(NAME tool_options_cli
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_tool_options.sh
        "$<TARGET_FILE:sw-invoke> 1 --out"
        "$<TARGET_FILE:assetgen> 1 --quality"
        "$<TARGET_FILE:sw-pdf-fixtures> 1"
        "$<TARGET_FILE:sw-page-fixtures> 1"
        "$<TARGET_FILE:sw-pdf-append> 1"
        "$<TARGET_FILE:save-bench> 1 --dir"
        "$<TARGET_FILE:page-ops-bench> 2 --rounds"
        "$<TARGET_FILE:bench_fix_appearances> 2 --write"
        "$<TARGET_FILE:bench_json_strict> 2")
