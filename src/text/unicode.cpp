/*
 * Converts text between UTF-8, UTF-16 and code points, and answers a few questions about
 * characters. UTF-8 decoding has two stages: base::to_valid_utf8 repairs the input, then a plain
 * bit decoder runs without checks of its own. The encoders replace surrogates and out-of-range
 * values before writing, so their output is well formed. Both UTF-16 decoders share one loop that
 * differs only in byte order. No state is kept between calls.
 */
#include "text/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace text {

namespace {

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

}  // namespace

std::u32string decode_utf8(std::string_view utf8) {
    // Replacing first leaves only well-formed sequences to decode.
    const std::string valid = base::to_valid_utf8(utf8);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b0 = static_cast<unsigned char>(valid[i]);
        // The lead byte gives the length and the first bits, and each following byte adds six: E3
        // 81 82 starts as 3, becomes 0xC1, then U+3042. Reading valid[i + k] without a bounds
        // check relies on the repair above.
        std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(c);
        i += len;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // Replacing before the length is chosen makes a bad value take the three-byte branch, as EF BF
    // BD.
    if (is_surrogate(c) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

std::u16string encode_utf16(std::u32string_view chars) {
    std::u16string out;
    out.reserve(chars.size());
    for (char32_t c : chars) {
        if (is_surrogate(c) || c > 0x10FFFF) c = kReplacement;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves
            // 0xF600, so 0x3D and 0x200 give D83D DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

namespace {

std::u32string decode_utf16(std::string_view bytes, bool big_endian) {
    std::u32string out;
    out.reserve(bytes.size() / 2);
    const std::size_t units = bytes.size() / 2;
    // Offset of the high byte within a unit; the low byte is at 1 - high. Bytes 30 42 read as
    // 0x3042 big-endian and 0x4230 little-endian.
    const int high = big_endian ? 0 : 1;
    auto unit = [&](std::size_t k) {
        return static_cast<char32_t>((static_cast<unsigned char>(bytes[2 * k + high]) << 8) |
                                     static_cast<unsigned char>(bytes[2 * k + 1 - high]));
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit(k);
        // The k + 1 test keeps a high surrogate in the last unit from reading past the end; it is
        // then replaced below.
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const char32_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        // Only the unpaired unit is replaced, and the next one is examined afresh: D800 0041 gives
        // U+FFFD and then "A".
        out.push_back(is_surrogate(u) ? kReplacement : u);
    }
    return out;
}

}  // namespace

std::u32string decode_utf16be(std::string_view bytes) {
    return decode_utf16(bytes, true);
}

std::u32string decode_utf16le(std::string_view bytes) {
    return decode_utf16(bytes, false);
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_half_width(char32_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xFF61 && c <= 0xFF9F);
}

// The byte length can change, so offsets into the input do not fit the result: "İ" (two bytes)
// becomes "i" plus U+0307 (three bytes).
std::string lower(std::string_view utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The result is a view into the argument's bytes, so it must not outlive them.
std::string_view trim(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    auto length = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // ICU sets c negative for a malformed sequence, which ends the trimming, so bad bytes are
        // kept. `begin` moves only once the character is known to be white space.
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // Passing `begin` as the lower limit keeps the backward step out of what the first loop
        // removed. If the text was all white space, begin equals length, this loop does not run
        // and the result is empty.
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace text
