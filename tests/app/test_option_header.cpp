/*
 * Checks how JSON options are read from a percent-encoded request header. A value goes through
 * read_value and read into json_header, which finds the header, decodes it, parses the JSON and
 * passes it to read_two. The failure helper turns the result into JSON, which is compared with
 * what missing, invalid, general or keyed builds. That separates three outcomes: no usable header,
 * a decoding error passed on as it is, and a parsing or shape error wrapped with the header's
 * name.
 */
#include <gtest/gtest.h>

#include "app/option_header.h"

using app::Header;
using app::percent_decode;
namespace json = base::json;

namespace {

struct TwoMembers {
    std::string path;
    bool force = false;
};

// Stops at the first problem, so one reason is reported. The object check comes first because the
// member lookups need an object. Members it does not ask for are ignored, and an absent `force`
// becomes false.
Result<TwoMembers> read_two(const json::Json& value) {
    if (auto r = json::expect_object(value); !r) return std::move(r).error();
    auto path = json::text(value, "path");
    if (!path) return std::move(path).error();
    auto force = json::optional_flag(value, "force");
    if (!force) return std::move(force).error();
    return TwoMembers{*path, force->value_or(false)};
}

Result<TwoMembers> read(std::vector<Header> headers) {
    return app::json_header(headers, "x-save-options", read_two);
}

Result<TwoMembers> read_value(std::string value) {
    return read({{"x-save-options", std::move(value)}});
}

// Success becomes the text <ok>, so one table column can hold either outcome, and an unexpected
// success shows up as a plain mismatch.
nlohmann::ordered_json failure(const Result<TwoMembers>& r) {
    return r ? nlohmann::ordered_json("<ok>") : r.error().serialize();
}

// An ordered_json keeps the order of insertion and compares by it, so the members must be added in
// the order that serialize() writes them.
nlohmann::ordered_json keyed(const std::string& message, const char* key, nlohmann::ordered_json params) {
    nlohmann::ordered_json out;
    out["code"] = "general";
    out["message"] = message;
    out["messageKey"] = key;
    out["messageParams"] = std::move(params);
    return out;
}

nlohmann::ordered_json missing() {
    return keyed("x-save-options がありません", "native.command.headerMissing", {{"name", "x-save-options"}});
}

// The reason is part of the message alone; the parameters carry just the header's name.
nlohmann::ordered_json invalid(const std::string& why) {
    return keyed("x-save-options が不正です: " + why, "native.command.headerInvalid",
                 {{"name", "x-save-options"}});
}

nlohmann::ordered_json general(const std::string& text) {
    return keyed(text, "native.error.general", nlohmann::ordered_json::object());
}

const std::string kObject = "%7B%22path%22%3A%22%2Fa.pdf%22%7D";  // {"path":"/a.pdf"}

}  // namespace

TEST(PercentDecode, Table) {
    struct Case {
        std::string in;
        std::optional<std::string> out;  // nullopt: fails with `error`
        std::string error;
    };
    const std::string url = "invalidUrlEncoding";
    const std::string digit = "invalid digit found in string";
    // Length is checked before digits: %G is too short and gives the URL error, while %G1 has two
    // characters and gives the digit error. Signs are no digits, though many number parsers take
    // them. Decoding runs once, so %2541 ends as %41, and a plus stays a plus. UTF-8 is checked on
    // the decoded bytes: in %E3%81A the letter breaks the character after two bytes, while
    // ab%E3%81 just ends too early, at index 2.
    const Case cases[] = {
        {"", "", ""},
        {"%4a", "J", ""},
        {"%4A", "J", ""},
        {"%e3%81%82", "あ", ""},
        {"%E3%81%82x", "あx", ""},
        {"%41", "A", ""},
        {"%2541", "%41", ""},
        {"+", "+", ""},
        {"a+b%20c", "a+b c", ""},
        {"%00", std::string("\0", 1), ""},
        {"%", std::nullopt, url},
        {"%4", std::nullopt, url},
        {"ab%", std::nullopt, url},
        {"%G", std::nullopt, url},
        {"%G1", std::nullopt, digit},
        {"%-1", std::nullopt, digit},
        {"%+F", std::nullopt, digit},
        {"%4G", std::nullopt, digit},
        {"%FF", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"%C0", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"%ED%A0%80", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"%E3%81A", std::nullopt, "invalid utf-8 sequence of 2 bytes from index 0"},
        {"ab%E3%81", std::nullopt, "incomplete utf-8 byte sequence from index 2"},
        {"%F4%90%80%80", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
        {"%F0%9F%98", std::nullopt, "incomplete utf-8 byte sequence from index 0"},
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = percent_decode(c.in);
        if (c.out) {
            ASSERT_TRUE(r.ok()) << r.error().to_string();
            EXPECT_EQ(*r, *c.out);
        } else if (c.error == url) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().serialize(),
                      keyed("URLエンコードが不正です", "native.command.invalidUrlEncoding",
                            nlohmann::ordered_json::object()));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().serialize(), general(c.error));
        }
    }
}

TEST(JsonHeader, ReadsTheOptionType) {
    // Decodes to {"path":"/a.pdf","force":true,"other":1}; the unknown member must not cause a
    // failure.
    auto r = read_value("%7B%22path%22%3A%22%2Fa.pdf%22%2C%22force%22%3Atrue%2C%22other%22%3A1%7D");
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->path, "/a.pdf");
    EXPECT_TRUE(r->force);
}

// Here the type is given as a template argument; the other tests let it be deduced from the
// reader.
TEST(JsonHeader, OptionTypeNamedExplicitly) {
    std::vector<Header> headers{{"x-save-options", kObject}};
    auto r = app::json_header<TwoMembers>(headers, "x-save-options", read_two);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->path, "/a.pdf");
}

TEST(JsonHeader, PresenceAndBytes) {
    struct Case {
        const char* label;
        std::vector<Header> headers;
        nlohmann::ordered_json want;  // "<ok>" or the rejection
    };
    // A raw byte that is not allowed in a header value makes the header count as missing, not as
    // invalid. A tab is allowed, and an encoded line feed passes because it decodes to JSON white
    // space. The first header of that name decides, even when it is unusable and a good copy
    // follows.
    const Case cases[] = {
        {"absent", {}, missing()},
        {"other header only", {{"x-page-ops", kObject}}, missing()},
        {"byte 0x80", {{"x-save-options", kObject + "\x80"}}, missing()},
        {"control 0x01", {{"x-save-options", "\x01" + kObject}}, missing()},
        {"DEL", {{"x-save-options", kObject + "\x7f"}}, missing()},
        {"tab around the object", {{"x-save-options", "\t" + kObject + "\t"}}, "<ok>"},
        {"spaces after", {{"x-save-options", kObject + "   "}}, "<ok>"},
        {"encoded line feed after", {{"x-save-options", kObject + "%0A"}}, "<ok>"},
        {"name in another case", {{"X-Save-Options", kObject}}, "<ok>"},
        {"first copy wins", {{"X-Save-Options", kObject}, {"x-save-options", "junk"}}, "<ok>"},
        {"first copy wins even when bad",
         {{"x-save-options", "\x01"}, {"x-save-options", kObject}},
         missing()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(failure(read(c.headers)), c.want);
    }
}

TEST(JsonHeader, ReaderFailuresAreHeaderInvalid) {
    // Builds n nested arrays in encoded form: depth(2) gives %5B%5B%5D%5D, which is [[]].
    auto depth = [](std::size_t n) {
        std::string open, close;
        for (std::size_t i = 0; i < n; ++i) open += "%5B", close += "%5D";
        return open + close;
    };
    // A header that is present but empty is invalid, not missing: it reaches the JSON reader,
    // which finds no input.
    auto r_empty = read_value("");
    ASSERT_FALSE(r_empty.ok());
    EXPECT_EQ(r_empty.error().message_key(), "native.command.headerInvalid");
    EXPECT_NE(r_empty.error().to_string().find("unexpected end of input"), std::string::npos);

    EXPECT_EQ(failure(read_value(kObject + "x")).at("messageKey"), "native.command.headerInvalid");
    EXPECT_EQ(failure(read_value("%7B%22path%22%3A%22a%22%2C%22path%22%3A%22b%22%7D")),
              invalid("duplicate member `path`"));
    EXPECT_EQ(failure(read_value("%7B%22path%22%3A1%7D")), invalid("member `path`: expected a string"));
    EXPECT_EQ(failure(read_value("%7B%22path%22%3A%22a%22%2C%22force%22%3A%22yes%22%7D")),
              invalid("member `force`: expected a boolean"));
    EXPECT_EQ(failure(read_value("%7B%7D")), invalid("missing member `path`"));
    // The JSON reader's depth limit, then the type's own shape check.
    EXPECT_EQ(failure(read_value(depth(129))), invalid("nesting deeper than 128 levels"));
    // At exactly 128 levels the JSON reader accepts the value, and read_two then refuses it for
    // being an array.
    EXPECT_EQ(failure(read_value(depth(128))), invalid("expected an object"));
    // A NUL byte decoded from %00 cannot sneak junk past the JSON reader.
    EXPECT_EQ(failure(read_value(kObject + "%00x")).at("messageKey"), "native.command.headerInvalid");
}

TEST(JsonHeader, DecoderFailuresPassThroughUnwrapped) {
    EXPECT_EQ(failure(read_value("%")), keyed("URLエンコードが不正です", "native.command.invalidUrlEncoding",
                                              nlohmann::ordered_json::object()));
    // The text before the broken escape is a complete object, yet the decoder's error wins,
    // because the whole value is decoded before any JSON is read.
    EXPECT_EQ(failure(read_value(kObject + "%4")).at("messageKey"), "native.command.invalidUrlEncoding");
    EXPECT_EQ(failure(read_value("%ZZ")), general("invalid digit found in string"));
    EXPECT_EQ(failure(read_value("%FF")), general("invalid utf-8 sequence of 1 bytes from index 0"));
}
