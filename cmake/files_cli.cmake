# The document-file tables end to end through sw-invoke (needs sqlite3, jq).
add_test(NAME files_recovery_history_recent_jobs_cli
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_files_cli.sh $<TARGET_FILE:sw-invoke>)
