# Page overlays and text blocks through sw-invoke, judged by qpdf, pdftotext and pdffonts.
add_test(NAME OverlayTextBlockCli
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/test_overlay_cli.sh $<TARGET_FILE:sw-invoke>)
