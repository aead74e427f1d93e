/*
 * Walks text one UTF-8 sequence at a time. step_at classifies the sequence at an index, and both
 * public functions advance by the length it gives. check_utf8 stops at the first bad one, while
 * to_valid_utf8 replaces it and goes on. That length is at least 1, so both loops end.
 */
#include "base/utf8.h"

namespace base {

namespace {

// The sequence starting at `i`: its length when valid, else the length of its
// maximal subpart and whether the text ended inside it.
struct Step {
    std::size_t length;
    bool valid;
    bool truncated;
};

Step step_at(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return {1, true, false};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 fall to the last branch: they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // E0 9F BF would encode U+07FF, which fits two bytes, so the second byte must start at A0.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false, false};
    }
    for (std::size_t k = 1; k < need; ++k) {
        // E3 81 at the end of the text gives length 2 and truncated. E3 41 gives length 1, so the
        // 41 is read again as its own character.
        if (i + k >= s.size()) return {k, false, true};
        unsigned char b = byte(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return {k, false, false};
    }
    return {need, true, false};
}

}  // namespace

std::string Utf8Error::to_string() const {
    if (error_len)
        return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
               std::to_string(valid_up_to);
    return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        Step st = step_at(bytes, i);
        if (!st.valid) {
            if (st.truncated) return Utf8Error{i, std::nullopt};
            return Utf8Error{i, st.length};
        }
        i += st.length;
    }
    return std::nullopt;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Step st = step_at(bytes, i);
        if (st.valid)
            out.append(bytes.substr(i, st.length));
        else
            out.append("\xEF\xBF\xBD");
        i += st.length;
    }
    return out;
}

}  // namespace base
