// The few Unicode operations the back end needs: UTF-8 and UTF-16 conversion
// with U+FFFD for anything malformed, the White_Space property, the half-width
// test used to estimate text advances without font metrics, and full
// lower-casing (ICU, root locale, so "İ" and "ẞ" fold as they do everywhere).
#pragma once

#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Each maximal subpart of a malformed sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view utf8);
// Surrogates and values past U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view chars);

// Characters above U+FFFF become surrogate pairs.
std::u16string encode_utf16(std::u32string_view chars);
// Big-endian code units; an odd trailing byte is ignored and an unpaired
// surrogate becomes U+FFFD.
std::u32string decode_utf16be(std::string_view bytes);
// The same for little-endian code units.
std::u32string decode_utf16le(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Drawn at half the font size: ASCII U+0020-U+007E and half-width katakana
// U+FF61-U+FF9F. Everything else, a character above U+FFFF included, is full
// width.
bool is_half_width(char32_t c);

// Full lower-casing; a bad UTF-8 sequence becomes U+FFFD first.
std::string lower(std::string_view utf8);
// The text without White_Space at both ends.
std::string_view trim(std::string_view utf8);

}  // namespace text
