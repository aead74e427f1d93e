/*
 * Checks the conversions between UTF-8, UTF-16 and code points, and two character classes.
 * Malformed input must come out as U+FFFD in a fixed number of places, not as an error, so the
 * tables compare complete results. The class tests take characters at the edges of the ranges,
 * where a wrong bound would show.
 */
#include <gtest/gtest.h>

#include "text/unicode.h"

namespace {

TEST(Unicode, DecodesUtf8ReplacingEachMaximalBadSubpart) {
    struct Case {
        std::string in;
        std::u32string out;
    } cases[] = {
        {"a\xE3\x81\x82", U"a\u3042"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xFF", U"\uFFFD"},
        {"\xE3\x81", U"\uFFFD"},  // cut short: one replacement
        {"\xE3\x81z", U"\uFFFDz"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is
                                                  // not UTF-8
        {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(text::decode_utf8(c.in), c.out) << c.in;
}

TEST(Unicode, Utf16RoundTripsAndRepairsSurrogates) {
    // 0x1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(text::encode_utf16(U"A\U0001F600"), (std::u16string{u'A', 0xD83D, 0xDE00}));
    // The length is passed because the bytes contain zeros, at which a plain literal would end.
    EXPECT_EQ(text::decode_utf16be(std::string("\x00\x41\xD8\x3D\xDE\x00", 6)), U"A\U0001F600");
    // A lone high surrogate, a lone low one, and an odd trailing byte.
    EXPECT_EQ(text::decode_utf16be(std::string("\xD8\x3D\x00\x41\xDE\x00\x30", 7)), U"\uFFFDA\uFFFD");
    EXPECT_EQ(text::decode_utf16le(std::string("\x41\x00\x3D\xD8\x00\xDE", 6)), U"A\U0001F600");
    EXPECT_EQ(text::decode_utf16le(std::string("\x3D\xD8\x41\x00\x00\xDE\x30", 7)), U"\uFFFDA\uFFFD");
    // A surrogate and a value above 0x10FFFF have no UTF-8 form; each becomes EF BF BD, which is
    // U+FFFD.
    EXPECT_EQ(text::encode_utf8(std::u32string{0x1F600, 0xD800, 0x110000}),
              "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, WhiteSpaceAndHalfWidth) {
    for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2000', U'\u200A',
                       U'\u2028', U'\u3000'})
        EXPECT_TRUE(text::is_white_space(c)) << static_cast<unsigned>(c);
    // These are invisible or look like spaces, yet do not count as white space.
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E'}) EXPECT_FALSE(text::is_white_space(c));

    // The first and last of both accepted ranges; the next line takes their outer neighbours, such
    // as U+FF60 and U+FFA0.
    for (char32_t c : {U' ', U'~', U'\uFF61', U'\uFF9F'}) EXPECT_TRUE(text::is_half_width(c));
    for (char32_t c : {U'\x1F', U'\x7F', U'\u00E9', U'\uFF60', U'\uFFA0', U'\u3042', U'\U0001F600'})
        EXPECT_FALSE(text::is_half_width(c)) << static_cast<unsigned>(c);
}

}  // namespace
