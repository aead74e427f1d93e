// Options of raw-body commands travel as percent-encoded JSON in one `x-…`
// request header. `json_header` finds that header, decodes it and hands the
// JSON to the option type's own reader.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json_strict.h"
#include "error.h"

namespace app {

// A request's headers as they arrived: order kept, repeats kept.
using Header = std::pair<std::string, std::string>;

// "%XX" to the byte; "+" stays "+". A "%" with fewer than two bytes after it
// is invalidUrlEncoding; two bytes that are not hex digits, or a result that
// is not UTF-8, are plain General errors.
Result<std::string> percent_decode(std::string_view text);

// The first header of that name (ASCII case ignored), or nullptr.
const std::string* find_header(std::span<const Header> headers, std::string_view name);

namespace detail {
// Steps shared by every option type: the header's presence and bytes, the
// decoding and the strict JSON read.
Result<base::json::Json> header_json(std::span<const Header> headers, std::string_view name);
AppError header_invalid(std::string_view name, const AppError& reader_failure);
}  // namespace detail

// `reader` turns the JSON value into the option type: Result<T>(const Json&).
template <class T, class Reader>
Result<T> json_header(std::span<const Header> headers, std::string_view name, Reader&& reader) {
    auto value = detail::header_json(headers, name);
    if (!value) return std::move(value).error();
    Result<T> options = reader(*value);
    if (!options) return detail::header_invalid(name, options.error());
    return options;
}

// The same with the option type taken from the reader's result.
template <class Reader, class R = std::invoke_result_t<Reader&, const base::json::Json&>>
R json_header(std::span<const Header> headers, std::string_view name, Reader&& reader) {
    return json_header<std::decay_t<decltype(std::declval<R&>().value())>>(headers, name, reader);
}

}  // namespace app
