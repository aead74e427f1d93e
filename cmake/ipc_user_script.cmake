# The page-side channel script is kept as a .js file (the front end's tests
# run it as it is) and compiled into the back end as a string.
set(SW_USER_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/linux/user_script.js)
set(SW_USER_SCRIPT_HEADER ${CMAKE_BINARY_DIR}/generated/platform/linux/user_script_js.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SW_USER_SCRIPT})
file(READ ${SW_USER_SCRIPT} SW_USER_SCRIPT_TEXT)
file(CONFIGURE OUTPUT ${SW_USER_SCRIPT_HEADER} CONTENT
"// Made by the build from src/platform/linux/user_script.js.
#pragma once
namespace platform::ipc {
inline constexpr char kUserScript[] = R\"SWJS(@SW_USER_SCRIPT_TEXT@)SWJS\";
}
" @ONLY)
target_include_directories(sw_core PUBLIC ${CMAKE_BINARY_DIR}/generated)
