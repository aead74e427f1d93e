# The window layer's test on an X server with two screens and a window
# manager (root only: Xorg's dummy driver).
add_test(NAME WindowLayerTwoScreens
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/x11/two-screens.sh
        env SW_TWO_SCREENS=1 $<TARGET_FILE:x11_test_window_layer>)
set_tests_properties(WindowLayerTwoScreens PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
