# qpdf 11 headers warn unless told which PointerHolder behaviour the code
# expects; ours uses std::shared_ptr throughout.
target_compile_definitions(sw_core PUBLIC POINTERHOLDER_TRANSITION=4)

# Test tools of the incremental writer (not shipped): sw-pdf-append writes one
# update onto a PDF, sw-pdf-fixtures writes the sample PDFs it is tried on.
add_executable(sw-pdf-append ${CMAKE_SOURCE_DIR}/tests/tools/sw_pdf_append.cpp)
target_link_libraries(sw-pdf-append PRIVATE sw_core)

add_executable(sw-pdf-fixtures ${CMAKE_SOURCE_DIR}/tests/tools/sw_pdf_fixtures.cpp)
target_include_directories(sw-pdf-fixtures PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sw-pdf-fixtures PRIVATE sw_core)
