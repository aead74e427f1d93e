// Unicode text helpers over UTF-8: full lower-casing (ICU, root locale, so
// "İ" and "ẞ" fold as they do everywhere) and the White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace app::unicode {

// Full lower-casing; a bad UTF-8 sequence becomes U+FFFD first.
std::string lower(std::string_view utf8);

// The Unicode White_Space property.
bool is_space(char32_t c);

// The text without White_Space at both ends.
std::string_view trim(std::string_view utf8);

}  // namespace app::unicode
