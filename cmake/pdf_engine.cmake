# The viewer's PDF engine: @embedpdf/pdfium's WebAssembly build, copied from
# the front end's npm tree into frontend/public (git-ignored) so that Vite
# ships it as /pdf-engine/pdfium.wasm and the asset table embeds it.
set(SW_PDFIUM_WASM_SRC ${CMAKE_SOURCE_DIR}/frontend/node_modules/@embedpdf/pdfium/dist/pdfium.wasm)
set(SW_PDFIUM_WASM ${CMAKE_SOURCE_DIR}/frontend/public/pdf-engine/pdfium.wasm)
add_custom_command(OUTPUT ${SW_PDFIUM_WASM}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_SOURCE_DIR}/frontend/public/pdf-engine
    COMMAND ${CMAKE_COMMAND} -E copy ${SW_PDFIUM_WASM_SRC} ${SW_PDFIUM_WASM}
    DEPENDS ${SW_PDFIUM_WASM_SRC}
    COMMENT "Copying the PDF engine into the front end"
    VERBATIM)
set_property(GLOBAL APPEND PROPERTY SW_FRONTEND_DEPENDS ${SW_PDFIUM_WASM})
# The style build's settings are front-end inputs too.
set_property(GLOBAL APPEND PROPERTY SW_FRONTEND_DEPENDS
    ${CMAKE_SOURCE_DIR}/frontend/tailwind.config.js ${CMAKE_SOURCE_DIR}/frontend/postcss.config.js)
# The engine's fallback for Japanese text without an embedded font: our own
# copy of Noto Sans JP, never the engine's default download.
set(SW_FONTS_JP_SRC ${CMAKE_SOURCE_DIR}/frontend/node_modules/@embedpdf/fonts-jp)
set(SW_PDF_FONT_DIR ${CMAKE_SOURCE_DIR}/frontend/public/pdf-engine/fonts)
set(SW_PDF_FONTS)
foreach(file fonts/NotoSansJP-Regular.otf fonts/NotoSansJP-Bold.otf LICENSE)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${SW_PDF_FONT_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SW_PDF_FONT_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy ${SW_FONTS_JP_SRC}/${file} ${SW_PDF_FONT_DIR}/${name}
        DEPENDS ${SW_FONTS_JP_SRC}/${file}
        VERBATIM)
    list(APPEND SW_PDF_FONTS ${SW_PDF_FONT_DIR}/${name})
endforeach()
set_property(GLOBAL APPEND PROPERTY SW_FRONTEND_DEPENDS ${SW_PDF_FONTS})
