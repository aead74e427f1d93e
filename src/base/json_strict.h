// The back end's one JSON reader for what the page sends (command arguments
// and option headers), and the getters that turn members into values.
//
// The reader is stricter than plain JSON parsing: a member repeated in one
// object, at any depth, is refused (which copy would count is a guess), and so
// is nesting deeper than 128 levels. Getters accept JSON integers only for
// unsigned fields: -1, 1.5, 1.0, 1e2, "3" and values out of range fail rather
// than wrap or round.
//
// Every failure is a General error whose text describes the fault
// ("member `force`: expected a boolean", "duplicate member `a`"); callers put
// that text into their own message.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace base::json {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxDepth = 128;

// One JSON value; space, tab, line feed and carriage return may surround it.
Result<Json> parse_strict(std::string_view text);

// "expected an object" unless `value` is one.
Result<void> expect_object(const Json& value);

// The member, or nullptr when it is absent or null. Members the caller does
// not ask for are ignored.
const Json* find_member(const Json& object, std::string_view name);

// General error "member `name`: <what>".
AppError member_error(std::string_view name, std::string_view what);

// Required members fail when absent or null; optional forms answer nullopt.
Result<std::string> text(const Json& object, std::string_view name);
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view name);
Result<std::vector<std::string>> text_list(const Json& object, std::string_view name);
Result<std::optional<std::vector<std::string>>> optional_text_list(const Json& object, std::string_view name);
Result<bool> flag(const Json& object, std::string_view name);
Result<std::optional<bool>> optional_flag(const Json& object, std::string_view name);
Result<std::uint32_t> u32(const Json& object, std::string_view name);
Result<std::optional<std::uint32_t>> optional_u32(const Json& object, std::string_view name);
Result<std::uint64_t> u64(const Json& object, std::string_view name);
Result<std::optional<std::uint64_t>> optional_u64(const Json& object, std::string_view name);
Result<std::optional<std::int32_t>> optional_i32(const Json& object, std::string_view name);
Result<float> f32(const Json& object, std::string_view name);

// The same checks on a value already found (list elements, nested records);
// `name` is used in the failure text only.
Result<std::string> as_text(const Json& value, std::string_view name);
Result<bool> as_flag(const Json& value, std::string_view name);
Result<std::uint32_t> as_u32(const Json& value, std::string_view name);
Result<std::uint64_t> as_u64(const Json& value, std::string_view name);
// A JSON integer within the signed 32-bit range (1.0 and 1e2 fail).
Result<std::int32_t> as_i32(const Json& value, std::string_view name);
// Any JSON number as a 32-bit float. Beyond the float range the value
// saturates to an infinity, so callers' range checks see it as too large
// (a plain conversion would be undefined).
Result<float> as_f32(const Json& value, std::string_view name);

}  // namespace base::json
