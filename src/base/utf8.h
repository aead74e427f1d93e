// UTF-8 checks shared by the option-header reader and the error serialiser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Where a text stops being UTF-8. `error_len` is the length of the maximal
// subpart of the bad sequence (at least 1); absent when a valid prefix of a
// sequence is cut off by the end of the text.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;

    // "invalid utf-8 sequence of 1 bytes from index 0",
    // "incomplete utf-8 byte sequence from index 3".
    std::string to_string() const;
};

std::optional<Utf8Error> check_utf8(std::string_view bytes);

// Every maximal subpart of a bad sequence becomes one U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace base
