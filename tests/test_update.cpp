/*
 * Pins down when updating is on for an installed package, how that answer is written as JSON, and
 * how text is cut down for the log. The decision is a pure function of package type, an
 * environment value and the plugin configuration, so a table of rows covers it without touching
 * the real environment. The log cases build their input in memory and compare whole strings.
 */
#include <gtest/gtest.h>

#include "update.h"

using update::PackageType;
using update::UpdateSupport;

TEST(Update, SupportTable) {
    const nlohmann::json with_endpoint = {{"updater", {{"endpoints", {"x"}}}}};
    const nlohmann::json no_endpoints = {{"updater", {{"endpoints", nlohmann::json::array()}}}};
    // A bare string in place of the list must count as no endpoint at all.
    const nlohmann::json text_endpoint = {{"updater", {{"endpoints", "x"}}}};
    const nlohmann::json no_updater = nlohmann::json::object();
    struct Case {
        PackageType type;
        const char* env;
        // A reference, so the JSON objects above have to outlive the table.
        const nlohmann::json& plugins;
        UpdateSupport want;
    };
    const UpdateSupport on{true, std::nullopt};
    // The rows fix the order of the checks: package type, then environment, then endpoints. Msi
    // with "1" answers "managed" rather than "policy", and "falsey" without endpoints answers
    // "policy" rather than "unconfigured". White space around the value, including the three-byte
    // U+3000, and letter case are ignored.
    const Case cases[] = {
        {PackageType::Nsis, nullptr, with_endpoint, on},
        {PackageType::Nsis, " FALSE ", with_endpoint, on},
        {PackageType::Nsis, "0", with_endpoint, on},
        {PackageType::Nsis, "", with_endpoint, on},
        {PackageType::Nsis, "\t\xE3\x80\x80", with_endpoint, on},
        {PackageType::Nsis, "\xFF", with_endpoint, on},  // not valid text: as if unset
        {PackageType::Nsis, "no", with_endpoint, {false, "policy"}},
        {PackageType::Nsis, "1", with_endpoint, {false, "policy"}},
        {PackageType::Nsis, "falsey", no_endpoints, {false, "policy"}},
        {PackageType::Nsis, nullptr, no_endpoints, {false, "unconfigured"}},
        {PackageType::Nsis, nullptr, text_endpoint, {false, "unconfigured"}},
        {PackageType::Nsis, nullptr, no_updater, {false, "unconfigured"}},
        {PackageType::Msi, nullptr, with_endpoint, {false, "managed"}},
        {PackageType::Msi, "1", with_endpoint, {false, "managed"}},
        {PackageType::Deb, "1", with_endpoint, {false, "dev"}},
        {PackageType::AppImage, nullptr, with_endpoint, {false, "dev"}},
        {PackageType::None, nullptr, with_endpoint, {false, "dev"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " " +
                     testing::PrintToString(c.env ? c.env : "(unset)") + " " + c.plugins.dump());
        EXPECT_EQ(update::update_support(c.type, c.env, c.plugins), c.want);
    }
}

TEST(Update, SupportJson) {
    // The reason key stays in the output when there is none, as null.
    EXPECT_EQ(update::to_json({false, "dev"}).dump(), R"({"enabled":false,"reason":"dev"})");
    EXPECT_EQ(update::to_json({true, std::nullopt}).dump(), R"({"enabled":true,"reason":null})");
}

TEST(Update, LogTextDropsControlsAndKeeps500Characters) {
    // The literal is split because a hex escape takes in every hex digit after it: "\x85d" would
    // be read as one escape. U+0085 and U+009F go, while U+00A0, just past that control range,
    // stays.
    EXPECT_EQ(update::log_text("a\tb\nc\r\xC2\x85"
                               "d\x7F\xC2\x9F"
                               "e\xC2\xA0"
                               "f"),
              "abcde\xC2\xA0"
              "f");
    EXPECT_EQ(update::log_text(std::string(600, 'x')), std::string(500, 'x'));
    std::string kana;
    for (int i = 0; i < 600; ++i) kana += "あ";
    // Each kana takes three bytes, so 500 characters are 1500 bytes; the limit does not count
    // bytes.
    EXPECT_EQ(update::log_text(kana), kana.substr(0, 1500));
    // Controls do not count towards the 500.
    std::string mixed;
    // This makes 1200 characters. Cutting at 500 before dropping the newlines would leave 250
    // letters.
    for (int i = 0; i < 600; ++i) mixed += "\nx";
    EXPECT_EQ(update::log_text(mixed), std::string(500, 'x'));
}
