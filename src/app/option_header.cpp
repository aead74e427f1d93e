/*
 * Turns one request header into JSON in a fixed order: find it, check its bytes, undo the
 * percent-encoding, parse strictly. The first failing step ends the work with its own error, and
 * the templates in the header file run the option type's reader only on a parsed value.
 */
#include "app/option_header.h"

#include "base/utf8.h"
#include "text/ascii.h"

namespace app {

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Visible ASCII and tab only: anything else is treated as no header at all.
bool readable_header_value(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

AppError header_missing(std::string_view name) {
    std::string text = std::string(name) + " がありません";
    return AppError::general(std::move(text))
        .with_message("native.command.headerMissing")
        .with_param("name", name);
}

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Counts the "%" itself, so "%4" (2 left) fails and "%41" (3 left) decodes to "A". The
        // check must precede the two reads below.
        if (text.size() - i < 3)
            return AppError::general("URLエンコードが不正です")
                .with_message("native.command.invalidUrlEncoding");
        int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
        int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
        if (hi < 0 || lo < 0) return AppError::general("invalid digit found in string");
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole output, because one character may span several escapes: "%E3%81%82" is
    // valid only as three bytes together.
    if (auto bad = base::check_utf8(out)) return AppError::general(bad->to_string());
    return out;
}

// The pointer refers into `headers` and is good only as long as they are.
const std::string* find_header(std::span<const Header> headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (text::equals_ignore_ascii_case(key, name)) return &value;
    return nullptr;
}

namespace detail {

Result<base::json::Json> header_json(std::span<const Header> headers, std::string_view name) {
    const std::string* raw = find_header(headers, name);
    // Only the first match counts: if its value is unreadable, a later repeat is not tried.
    if (!raw || !readable_header_value(*raw)) return header_missing(name);
    auto decoded = percent_decode(*raw);
    // Decoding errors pass through unwrapped; only parser and reader failures are wrapped with the
    // header's name.
    if (!decoded) return std::move(decoded).error();
    auto value = base::json::parse_strict(*decoded);
    if (!value) return header_invalid(name, value.error());
    return value;
}

AppError header_invalid(std::string_view name, const AppError& reader_failure) {
    std::string text = std::string(name) + " が不正です: " + reader_failure.to_string();
    return AppError::general(std::move(text))
        .with_message("native.command.headerInvalid")
        .with_param("name", name);
}

}  // namespace detail

}  // namespace app
