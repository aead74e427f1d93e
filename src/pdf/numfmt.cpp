/*
 * Formats floating-point numbers as plain decimal text with std::to_chars, giving "0" when the
 * conversion fails.
 */
#include "pdf/numfmt.h"

#include <array>
#include <charconv>
#include <system_error>

namespace pdf::numfmt {

std::string fixed(double value, int digits) {
    // The largest double has 309 integer digits; decimals come on top.
    std::string out(320 + static_cast<std::size_t>(digits < 0 ? 0 : digits), '\0');
    auto [end, ec] =
        std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, digits);
    if (ec != std::errc()) return "0";
    // to_chars adds no terminator, so the string is cut to what was written.
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

std::string shortest(float value) {
    // Enough for the smallest floats, too: 1e-45f takes 47 characters.
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf.data(), end);
}

}  // namespace pdf::numfmt
