/*
 * Checks the text helpers behind FreeText appearances one at a time, mostly with tables of input
 * and expected output. They read the default appearance string, break text into lines by estimated
 * width, choose a font style from a font name, and convert between PDF text strings, UTF-8 and
 * UTF-16 hex. Many rows hold malformed input, which has to fall back to a default or a replacement
 * character.
 */
#include <gtest/gtest.h>

#include <qpdf/QUtil.hh>

#include "pdf/freetext_ap/fonts.h"
#include "pdf/freetext_ap/text.h"

namespace {

using namespace pdf::freetext_ap;

// Later operators win, so /B 11 replaces /A 10 and 0.25 g replaces the blue. Operators with
// missing operands change nothing, and the stroke colours set by RG and G do not reach the text
// colour. Sizes of 0, -3 or "1,5" leave the default of 12, while the font name is still taken.
TEST(DefaultAppearance, Operators) {
    struct Case {
        const char* da;
        float size;
        std::array<float, 3> color;
        const char* font;
    } cases[] = {
        {"", 12, {0, 0, 0}, ""},
        {"/Helv 0 Tf 1 0 0 rg", 12, {1, 0, 0}, "Helv"},  // a size of 0 is ignored
        {"12 Tf", 12, {0, 0, 0}, ""},
        {"0.5 g /F1 9 Tf", 9, {0.5f, 0.5f, 0.5f}, "F1"},
        {"1 0 rg", 12, {0, 0, 0}, ""},
        {"g Tf rg", 12, {0, 0, 0}, ""},
        {"//SWJP x Tf", 12, {0, 0, 0}, "SWJP"},  // the name is taken even when the size is not
        {"/A 10 Tf /B 11 Tf 0 0 1 rg 0.25 g", 11, {0.25f, 0.25f, 0.25f}, "B"},
        {"0 0 1 RG 1 G 0 0 0 1 k /F +7.5 Tf", 7.5f, {0, 0, 0}, "F"},
        {"/F 1e1 Tf .5 1. 0 rg", 10, {0.5f, 1, 0}, "F"},
        {"/F -3 Tf /F 1,5 Tf", 12, {0, 0, 0}, "F"},
        // Unicode white space separates tokens like ASCII space.
        {"/F\u3000"
         "14\u00A0Tf\n1\t0\r0 rg",
         14,
         {1, 0, 0},
         "F"},
    };
    for (const auto& c : cases) {
        const DefaultAppearance da = parse_da(c.da);
        EXPECT_EQ(da.size, c.size) << c.da;
        EXPECT_EQ(da.color, c.color) << c.da;
        EXPECT_EQ(da.font, c.font) << c.da;
    }
}

// At size 10 an ASCII character counts 5 and a full-width one 10, so a width of 25 holds five
// letters or two kana. A space stays at the end of its line. With width 0 each line still takes
// one character, so the text is used up. CR, LF and CRLF each make one break, which is why
// "\n\n\r" leaves two empty lines.
TEST(WrapLines, Table) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* text;
        double width, size;
        Lines lines;
    } cases[] = {
        {"hello world", 30, 10, {"hello ", "world"}},  // "hello " fills 30 exactly
        {"ab cdef", 25, 10, {"ab ", "cdef"}},          // the run "cd" moves down
        {"abcdefg", 25, 10, {"abcde", "fg"}},          // one run breaks where it overflows
        {"あいうえお", 25, 10, {"あい", "うえ", "お"}},
        {"abc", 0, 10, {"a", "b", "c"}},
        {"", 100, 10, {""}},
        {"a\n", 100, 10, {"a", ""}},
        {"a\rb\r\nc", 100, 10, {"a", "b", "c"}},
        {"a\n\n\rb", 100, 10, {"a", "", "", "b"}},
        {"ab, cd", 20, 10, {"ab, ", "cd"}},
        {"abc あx", 20, 10, {"abc ", "あx"}},
        // Half-width katakana count half; a character above U+FFFF is one
        // full-width character.
        {"ｱｲｳｴｵ", 20, 10, {"ｱｲｳｴ", "ｵ"}},
        {"\U0001F600\U0001F600a", 20, 10, {"\U0001F600\U0001F600", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap_lines(c.text, c.width, c.size), c.lines) << c.text;
}

// Both full names and short forms such as TiBo are recognised. "sans-serif" must not match as a
// serif face although it contains the word, while NotoSerifJP does. An oblique name changes
// neither flag.
TEST(FontKind, FromDefaultAppearanceName) {
    struct Case {
        const char* name;
        bool mincho, bold;
    } cases[] = {
        {"Helvetica", false, false},
        {"Helvetica-Bold", false, true},
        {"HeBo", false, true},
        {"Times-Roman", true, false},
        {"TiRo", true, false},
        {"Times-Bold", true, true},
        {"TiBo", true, true},
        {"Arial", false, false},
        {"MS-Mincho", true, false},
        {"TimesNewRomanPS-BoldMT", true, true},
        {"Helvetica-Oblique", false, false},
        {"sans-serif", false, false},
        {"NotoSerifJP", true, false},
        {"SWJP", false, false},
    };
    for (const auto& c : cases) {
        const FontKind k = FontKind::from_da_name(c.name);
        EXPECT_EQ(k.mincho, c.mincho) << c.name;
        EXPECT_EQ(k.bold, c.bold) << c.name;
        EXPECT_EQ(k.named, FontKind::kNoNamed) << c.name;
    }
}

// U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
// give DE00. A byte that is not valid UTF-8 becomes FFFD.
TEST(Utf16Hex, CodeUnitsInUpperCase) {
    EXPECT_EQ(utf16_hex("Aあ"), "00413042");
    EXPECT_EQ(utf16_hex(""), "");
    EXPECT_EQ(utf16_hex("\U0001F600"), "D83DDE00");
    EXPECT_EQ(utf16_hex("\xFF"), "FFFD");
}

TEST(DecodeTextString, Forms) {
    // The leading bytes choose the decoder: FE FF means UTF-16BE, EF BB BF means UTF-8, and
    // anything else is PDFDocEncoding, including a lone FE. Strings with a zero byte are given an
    // explicit length, since a plain literal would end there. Some literals are split because a
    // hex escape would otherwise swallow a following letter such as A or b.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xFE\xFF\x30\x42", "あ"},
        {"\xFE\xFF", ""},
        {"\xE9", "é"},
        {"\xFE\xFF\x30\x42\x30", "あ"},  // odd trailing byte
        {std::string("\xFE\xFF\xD8\x3D\x00\x41", 6),
         "\xEF\xBF\xBD"
         "A"},  // lone surrogate
        {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\U0001F600"},
        {"\xEF\xBB\xBF\xE3\x81\x82", "あ"},
        {"\xEF\xBB\xBF"
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // bad UTF-8
        {"\x8D\x8E", "“”"},
        {"\x84\x85", "—–"},
        {"\xA0", "€"},
        {"\xAD", "\xEF\xBF\xBD"},
        {"\x7F\x9F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x18\x1F", "˘˜"},
        {"{\"swFont\":null}", "{\"swFont\":null}"},
        {"\xFE", "þ"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text_string(c.bytes), c.text);
}

TEST(DecodeTextString, AgreesWithQpdfOnEveryDefinedPdfDocByte) {
    for (int b = 1; b < 256; ++b) {
        // These three bytes have no character in PDFDocEncoding; the table above expects U+FFFD
        // for them.
        if (b == 0x7F || b == 0x9F || b == 0xAD) continue;
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(decode_text_string(byte), QUtil::pdf_doc_to_utf8(byte)) << b;
    }
}

}  // namespace
