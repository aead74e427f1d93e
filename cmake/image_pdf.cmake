# Images to PDF: zlib compresses the decoded samples; the command runs end
# to end through sw-invoke, judged by poppler's tools.
find_package(ZLIB REQUIRED)
target_link_libraries(sw_core PUBLIC ZLIB::ZLIB)

add_test(NAME ImagePdfInvoke
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_image_pdf_cli.sh $<TARGET_FILE:sw-invoke>
                 $<TARGET_FILE:sw-image-fixtures>)
add_executable(sw-image-fixtures ${CMAKE_SOURCE_DIR}/tests/tools/sw_image_fixtures.cpp)
target_include_directories(sw-image-fixtures PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(sw-image-fixtures PRIVATE sw_core)
