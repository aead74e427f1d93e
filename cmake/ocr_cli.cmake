# The OCR text layer through sw-invoke, judged by qpdf and pdftotext.
add_test(NAME ocr_cli COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_ocr_cli.sh $<TARGET_FILE:sw-invoke>)
