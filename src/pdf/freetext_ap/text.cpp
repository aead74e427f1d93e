/*
 * Converts between the strings of a PDF annotation and the lines and hex strings a content stream
 * needs. parse_da and decode_text_string read the annotation's side; wrap_lines, advance_width and
 * utf16_hex prepare its text for drawing. Text passes between them as UTF-8, but widths and breaks
 * are counted per code point. wrap_lines and advance_width must keep the same width rule, or
 * aligned lines would no longer match the width they were broken to.
 */
#include "pdf/freetext_ap/text.h"

#include <charconv>
#include <optional>

#include "text/unicode.h"

namespace pdf::freetext_ap {

namespace {

// A whole token as a number: a sign, digits with an optional point and
// exponent, or inf/nan; nothing else may follow.
std::optional<float> parse_float(std::u32string_view token) {
    std::string s;
    for (char32_t c : token) {
        // Refused before the narrowing cast, which would turn U+0131 into the digit "1".
        if (c > 0x7F) return std::nullopt;
        s.push_back(static_cast<char>(c));
    }
    std::string_view v(s);
    if (v.starts_with('+')) {
        // from_chars takes a minus sign but no plus, so the plus is removed first. "+-5" is
        // refused here, as it would otherwise read as -5.
        v.remove_prefix(1);
        if (v.starts_with('-')) return std::nullopt;
    }
    float out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    // The whole token has to be used up: "12pt" stops after 12 and gives none.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
    return out;
}

bool is_ascii_alnum(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// PDFDocEncoding where it differs from ISO 8859-1: 0x18-0x1F are spacing
// accents, 0x80-0xA0 typographic characters and the euro sign; 0x7F, 0x9F
// and 0xAD are undefined.
constexpr char16_t kLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Indexed by byte minus 0x80, so position carries the meaning: 0x80 gives the first entry, U+2022,
// and 0xA0 gives index 32, the last, U+20AC.
constexpr char16_t kHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD, 0x20AC,
};

char32_t pdf_doc_char(unsigned char b) {
    if (b >= 0x18 && b <= 0x1F) return kLow[b - 0x18];
    if (b >= 0x80 && b <= 0xA0) return kHigh[b - 0x80];
    if (b == 0x7F || b == 0xAD) return text::kReplacement;
    return b;
}

}  // namespace

DefaultAppearance parse_da(std::string_view da) {
    DefaultAppearance out;
    std::vector<std::u32string> tokens;
    std::u32string current;
    for (char32_t c : text::decode_utf8(da)) {
        if (text::is_white_space(c)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value; clear makes it empty for the next
            // token.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));

    // Operands stand before their operator, so each operator looks back, and the tests on i keep
    // that inside the list. "/Helv 12 Tf 0 g" gives font "Helv", size 12 and black.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::u32string& op = tokens[i];
        if (op == U"g" && i >= 1) {
            if (auto v = parse_float(tokens[i - 1])) out.color = {*v, *v, *v};
        } else if (op == U"Tf" && i >= 1) {
            // Size 0, which in a /DA asks the reader to choose the size, leaves the earlier size
            // or the default 12 in place. The font name is still taken.
            if (auto v = parse_float(tokens[i - 1]); v && *v > 0) out.size = *v;
            if (i >= 2) {
                std::u32string_view name = tokens[i - 2];
                while (name.starts_with(U'/')) name.remove_prefix(1);
                out.font = text::encode_utf8(name);
            }
        } else if (op == U"rg" && i >= 3) {
            auto r = parse_float(tokens[i - 3]), g = parse_float(tokens[i - 2]),
                 b = parse_float(tokens[i - 1]);
            // One unreadable component leaves the earlier colour whole.
            if (r && g && b) out.color = {*r, *g, *b};
        }
    }
    return out;
}

std::vector<std::string> wrap_lines(std::string_view input, double max_width, double font_size) {
    std::u32string chars = text::decode_utf8(input);
    // CR LF and lone CR end a line like LF.
    std::u32string normal;
    normal.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] == U'\r') {
            normal.push_back(U'\n');
            if (i + 1 < chars.size() && chars[i + 1] == U'\n') ++i;
        } else {
            normal.push_back(chars[i]);
        }
    }
    auto advance = [&](char32_t c) { return text::is_half_width(c) ? 0.5 * font_size : font_size; };

    std::vector<std::string> lines;
    std::size_t start = 0;
    // One round per paragraph, each pushing its last line even when empty. "a\n" gives "a" and "",
    // and empty input gives one empty line, so the result always has a line.
    while (true) {
        const std::size_t end = std::min(normal.find(U'\n', start), normal.size());
        std::u32string_view para(normal.data() + start, end - start);
        std::u32string line;
        double width = 0;
        for (char32_t c : para) {
            const double a = advance(c);
            // An empty line takes its first character whatever its width, so a max_width smaller
            // than one character still makes progress.
            if (!line.empty() && width + a > max_width) {
                // run becomes the start of the word that ends the line. When "e" overflows "ab
                // cd", run is 3: "ab " is pushed and "cd" opens the next line. A word that fills
                // the whole line gives 0 and is split where it overflows.
                std::size_t run = line.size();
                if (is_ascii_alnum(c))
                    while (run > 0 && is_ascii_alnum(line[run - 1])) --run;
                if (is_ascii_alnum(c) && run > 0 && run < line.size()) {
                    // Keep the word together: it moves down with the
                    // character that overflowed.
                    lines.push_back(text::encode_utf8(std::u32string_view(line).substr(0, run)));
                    line.erase(0, run);
                    width = 0;
                    for (char32_t k : line) width += advance(k);
                } else {
                    lines.push_back(text::encode_utf8(line));
                    line.clear();
                    width = 0;
                }
            }
            line.push_back(c);
            width += a;
        }
        lines.push_back(text::encode_utf8(line));
        if (end >= normal.size()) break;
        start = end + 1;
    }
    return lines;
}

float advance_width(std::string_view line, float size) {
    float w = 0;
    for (char32_t c : text::decode_utf8(line)) w += text::is_half_width(c) ? 0.5f * size : size;
    return w;
}

std::string utf16_hex(std::string_view input) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::u16string units = text::encode_utf16(text::decode_utf8(input));
    std::string out;
    out.reserve(units.size() * 4);
    // The highest four bits come first, so U+3042 becomes "3042". A character above U+FFFF takes
    // two units and thus eight digits.
    for (char16_t u : units)
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(u >> shift) & 0xF]);
    return out;
}

std::string decode_text_string(std::string_view bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF')
        return text::encode_utf8(text::decode_utf16be(bytes.substr(2)));
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        return text::encode_utf8(text::decode_utf8(bytes.substr(3)));
    std::string out;
    out.reserve(bytes.size());
    // char may be signed; without the cast, bytes from 0x80 up could be negative and miss the
    // table ranges.
    for (char b : bytes) text::append_utf8(out, pdf_doc_char(static_cast<unsigned char>(b)));
    return out;
}

}  // namespace pdf::freetext_ap
