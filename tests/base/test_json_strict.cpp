/*
 * Exercises strict JSON parsing and the typed getters that read fields out of a parsed document.
 * Each test feeds literal text to `parse_strict`, then checks either the value or the exact
 * wording of the error. Two small helpers flatten a result into one string, with `<ok>` standing
 * for success, so tables of cases can compare text alone. The getter tests parse first and pass
 * the resulting document on, so they rely on the parser accepting every document they use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/json_strict.h"

namespace json = base::json;

namespace {

// Builds `depth` opening brackets followed by as many closing ones: 3 gives `[[[]]]`. Depths 128
// and 129 sit on either side of the parser's limit.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Parses the text and returns the error's wording, or `<ok>` when it was accepted. The marker
// cannot be confused with the messages expected below, so a wrongly accepted text shows up as a
// plain string mismatch.
std::string failure_of(std::string_view text) {
    auto r = json::parse_strict(text);
    return r ? std::string("<ok>") : r.error().to_string();
}

// The same flattening for a result that already exists, whatever its value type, so string,
// boolean and list getters can share one table.
template <class T>
std::string failure(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error().to_string();
}

}  // namespace

TEST(JsonStrict, AcceptsOneValueWithSurroundingWhitespace) {
    for (const std::string& text : std::vector<std::string>{"{}", " \t\r\n{\"a\":1} \n", "[1,2]", "\"s\"",
                                                            "true", "null", "0", nested(128)}) {
        // Only the first 20 characters go into the trace, because the nested case is 256
        // characters long.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_TRUE(json::parse_strict(text).ok());
    }
}

TEST(JsonStrict, KeepsMemberOrderAndValues) {
    auto r = json::parse_strict(R"({"z":1,"a":{"y":[true,null,"x"],"b":-2},"m":1.5})");
    ASSERT_TRUE(r.ok());
    // Comparing the dump with the input text checks order as well as values: a parser that sorted
    // names would print `a` before `z`.
    EXPECT_EQ(r->dump(), R"({"z":1,"a":{"y":[true,null,"x"],"b":-2},"m":1.5})");
}

TEST(JsonStrict, RefusesRepeatsDepthJunkAndEmptyText) {
    struct Case {
        std::string text;
        std::string failure;  // the whole text, or a part of it when the library words it
        bool exact;
    };
    // The rows with a NUL pass an explicit length, since a string built from a bare literal would
    // end at that byte. In `{"a":1}` followed by NUL the seven visible characters take offsets 0
    // to 6, so the NUL is reported at 7; inside `"a` it is at 2. Depth 129 is the first one
    // refused, one past the accepted 128.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate member `a`", true},
        {R"({"o":{"x":[{"k":1,"k":1}]}})", "duplicate member `k`", true},
        {nested(129), "nesting deeper than 128 levels", true},
        {std::string(129, '{'), "", false},
        {R"({} x)", "expected end of input", false},
        {R"({}{})", "expected end of input", false},
        {"", "unexpected end of input", false},
        {"   ", "unexpected end of input", false},
        {"{\"a\":\"\x01\"}", "control character", false},
        {std::string("{\"a\":1}\0", 8), "unexpected NUL byte at offset 7", true},
        {std::string("{\"a\":1}\0x", 9), "unexpected NUL byte at offset 7", true},
        {std::string("\"a\0\"", 4), "unexpected NUL byte at offset 2", true},
        {R"("\ud800")", "surrogate", false},
        {"{\"password\":\"hunter\x01\"}", "control character", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        std::string got = failure_of(c.text);
        // Stops the whole test at the first text that is accepted, as there is no message left to
        // examine.
        ASSERT_NE(got, "<ok>");
        if (c.exact)
            EXPECT_EQ(got, c.failure);
        else
            EXPECT_NE(got.find(c.failure), std::string::npos) << got;
        // nlohmann::json starts its exception texts with this tag and quotes the input it had
        // reached after `last read`. Both must be gone from the message, so that a value such as
        // the one in the `password` row is not repeated in an error.
        EXPECT_EQ(got.find("[json.exception"), std::string::npos) << got;
        EXPECT_EQ(got.find("last read"), std::string::npos) << got;
    }
}

// Names are compared within one object only. Here `k` occurs in two siblings, in their parent and
// in two array elements, yet no single object holds it twice.
TEST(JsonStrict, SameNameInSiblingObjectsIsNoRepeat) {
    EXPECT_TRUE(json::parse_strict(R"({"a":{"k":1},"b":{"k":2},"k":[{"k":1},{"k":2}]})").ok());
}

// A large object is read in one pass: every member kept in order, found by
// name, and a repeat noticed wherever it stands.
TEST(JsonStrict, LargeObjectsKeepOrderAndRepeatsAreStillFound) {
    constexpr std::size_t kMembers = 100'000;
    std::string text = "{";
    // Names count down while values count up: the first member is `"m100000":0` and the last
    // `"m1":99999`, so member `m<k>` holds 100000 - k. A sorted container would put `m1` first,
    // which makes the order checks below meaningful. The comma goes before each member but the
    // first.
    for (std::size_t i = 0; i < kMembers; ++i)
        text += (i ? ",\"m" : "\"m") + std::to_string(kMembers - i) + "\":" + std::to_string(i);
    text += "}";
    auto r = json::parse_strict(text);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_EQ(r->size(), kMembers);
    EXPECT_EQ(r->begin().key(), "m100000");
    EXPECT_EQ((--r->end()).key(), "m1");
    EXPECT_EQ((*r)["m1"], kMembers - 1);
    EXPECT_EQ(r->dump(), text);

    // 1 repeats the last member, 50000 one in the middle and 100000 the very first, so the search
    // for repeats has to cover the whole object.
    for (std::size_t repeated : {std::size_t{1}, kMembers / 2, kMembers}) {
        SCOPED_TRACE(repeated);
        std::string twice = text;
        // Inserts just before the closing brace, which keeps the text well formed apart from the
        // repeated name.
        twice.insert(twice.size() - 1, ",\"m" + std::to_string(repeated) + "\":0");
        EXPECT_EQ(failure_of(twice), "duplicate member `m" + std::to_string(repeated) + "`");
    }
}

TEST(JsonGetters, UnsignedFieldsTakeJsonIntegersOnly) {
    struct Case {
        const char* value;
        bool u32_ok;
        bool u64_ok;
    };
    // 4294967295 is the largest 32-bit value and 18446744073709551615 the largest 64-bit one; the
    // number after each is the first refused by that getter. The written form matters too: `1.0`
    // and `1e2` are whole numbers but not JSON integers, and `-0` is refused for its sign.
    const Case cases[] = {
        {"0", true, true},
        {"4294967295", true, true},
        {"4294967296", false, true},
        {"18446744073709551615", false, true},
        {"18446744073709551616", false, false},
        {"-1", false, false},
        {"-0", false, false},
        {"1.5", false, false},
        {"1.0", false, false},
        {"1e2", false, false},
        {"\"3\"", false, false},
        {"true", false, false},
        {"[1]", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Wraps the bare value as `{"n":<value>}`. Parsing must succeed for every row, so a
        // refusal can only come from the getter.
        auto doc = json::parse_strict(std::string(R"({"n":)") + c.value + "}");
        ASSERT_TRUE(doc.ok());
        auto a = json::u32(*doc, "n");
        auto b = json::u64(*doc, "n");
        EXPECT_EQ(a.ok(), c.u32_ok);
        EXPECT_EQ(b.ok(), c.u64_ok);
        if (!a) {
            EXPECT_EQ(a.error().to_string(), "member `n`: expected an unsigned 32-bit integer");
        }
        if (!b) {
            EXPECT_EQ(b.error().to_string(), "member `n`: expected an unsigned 64-bit integer");
        }
    }
    // The table checks acceptance only; these two read the largest values back to show that
    // nothing is cut off.
    auto doc = json::parse_strict(R"({"big":18446744073709551615,"max":4294967295})");
    EXPECT_EQ(*json::u64(*doc, "big"), 18446744073709551615ull);
    EXPECT_EQ(*json::u32(*doc, "max"), 4294967295u);
}

TEST(JsonGetters, RequiredOptionalAndWrongTypes) {
    // The result is dereferenced without a check, so this text has to stay valid for the test to
    // run at all.
    auto doc = *json::parse_strict(
        R"({"path":"/a.pdf","force":true,"paths":["/a","/b"],"nil":null,"num":3,"mixed":["a",1],"extra":{}})");
    EXPECT_EQ(*json::text(doc, "path"), "/a.pdf");
    EXPECT_EQ(*json::flag(doc, "force"), true);
    EXPECT_EQ(*json::text_list(doc, "paths"), (std::vector<std::string>{"/a", "/b"}));

    // Absent and null are both "not given" for the optional forms.
    EXPECT_EQ(*json::optional_text(doc, "gone"), std::nullopt);
    EXPECT_EQ(*json::optional_text(doc, "nil"), std::nullopt);
    EXPECT_EQ(*json::optional_flag(doc, "nil"), std::nullopt);
    EXPECT_EQ(*json::optional_u32(doc, "gone"), std::nullopt);
    EXPECT_EQ(*json::optional_u64(doc, "num"), 3u);
    EXPECT_EQ(*json::optional_text_list(doc, "nil"), std::nullopt);

    // Null excuses only the optional forms: the required `text` reports `nil` as a wrong type, not
    // as missing. A present value of the wrong type fails the optional forms too. One number among
    // the strings refuses the whole list, and looking a name up in an array counts as a missing
    // member.
    const std::pair<std::string, std::string> failures[] = {
        {failure(json::text(doc, "gone")), "missing member `gone`"},
        {failure(json::text(doc, "nil")), "member `nil`: expected a string"},
        {failure(json::flag(doc, "num")), "member `num`: expected a boolean"},
        {failure(json::optional_flag(doc, "path")), "member `path`: expected a boolean"},
        {failure(json::text_list(doc, "mixed")), "member `mixed`: expected a list of strings"},
        {failure(json::text_list(doc, "path")), "member `path`: expected a list of strings"},
        {failure(json::u32(json::Json::array(), "n")), "missing member `n`"},
    };
    for (const auto& [got, want] : failures) EXPECT_EQ(got, want);
    EXPECT_EQ(json::expect_object(*json::parse_strict("[]")).error().to_string(), "expected an object");
    EXPECT_TRUE(json::expect_object(doc).ok());
}

TEST(JsonGetters, SignedAndFloatFields) {
    struct Case {
        const char* value;
        bool i32_ok;
        bool f32_ok;
    };
    // `as_f32` takes every JSON number, while `as_i32` wants an integer in -2147483648 to
    // 2147483647, so `1.0` passes only the first. Unlike in the unsigned table, `-0` is accepted
    // here.
    const Case cases[] = {
        {"0", true, true},
        {"-0", true, true},
        {"2147483647", true, true},
        {"2147483648", false, true},
        {"-2147483648", true, true},
        {"-2147483649", false, true},
        {"18446744073709551616", false, true},
        {"1.5", false, true},
        {"1.0", false, true},
        {"1e2", false, true},
        {"\"3\"", false, false},
        {"true", false, false},
        {"null", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto doc = json::parse_strict(std::string(R"({"n":)") + c.value + "}");
        ASSERT_TRUE(doc.ok());
        // These getters receive the value itself; the name is passed along for the error text.
        auto a = json::as_i32((*doc)["n"], "n");
        auto b = json::as_f32((*doc)["n"], "n");
        EXPECT_EQ(a.ok(), c.i32_ok);
        EXPECT_EQ(b.ok(), c.f32_ok);
        if (!a) {
            EXPECT_EQ(a.error().to_string(), "member `n`: expected a signed 32-bit integer");
        }
        if (!b) {
            EXPECT_EQ(b.error().to_string(), "member `n`: expected a number");
        }
    }
    // The largest float is about 3.4028e38, so 1e39 lies beyond it and 3.4e38 just inside. The
    // `edge` member shows that saturation does not begin too early.
    auto doc = *json::parse_strict(R"({"min":-2147483648,"w":595.28,"big":1e39,"low":-1e39,"edge":3.4e38})");
    EXPECT_EQ(*json::as_i32(doc["min"], "min"), INT32_MIN);
    EXPECT_EQ(*json::as_f32(doc["w"], "w"), 595.28f);
    // Out of the float range saturates instead of being undefined.
    EXPECT_EQ(*json::as_f32(doc["big"], "big"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(*json::as_f32(doc["low"], "low"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(*json::as_f32(doc["edge"], "edge"), 3.4e38f);
}
