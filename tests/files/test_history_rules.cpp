// The history's pure rules: the kept-number setting, version file names, the
// folder a version's file must lie in and the JSON form of a version.
#include <gtest/gtest.h>

#include <tuple>

#include "files/history.h"
#include "support/temp_dir.h"

using files::history::parse_keep;

// Feeds fixed inputs to the history's rule functions and compares the results with expected
// values, mostly from tables. The paths are plain text and need not exist on disk; the one outside
// input is an environment variable, set by the case that reads it. The cases share no state, so
// they can run in any order.
TEST(HistoryKeep, ReadsTheSettingLikeAPerson) {
    struct Case {
        std::optional<std::string> raw;
        std::uint32_t kept;
    };
    // White space round the number and one plus sign are accepted. Text that is no usable number
    // gives the default 10, and a number above 100 is cut to 100. So 2^64-1 still parses and gives
    // 100, while the longer run of nines overflows and gives 10.
    const Case cases[] = {
        {std::nullopt, 10},
        {" 5 ", 5},
        {"+5", 5},
        {"-1", 10},
        {"x", 10},
        {"", 10},
        {"1000", 100},
        {"0", 0},
        {"100", 100},
        {"101", 100},
        {"+", 10},
        {"++5", 10},
        {"5x", 10},
        {"5 5", 10},
        {"\t7\n", 7},
        {"\xe3\x80\x80"
         "3",
         3},  // ideographic space is white space too
        {"\xff"
         "5",
         10},                             // not UTF-8
        {"99999999999999999999999", 10},  // overflow
        {"18446744073709551615", 100},
    };
    for (const auto& c : cases) {
        auto raw = c.raw ? std::optional<std::string_view>(*c.raw) : std::nullopt;
        EXPECT_EQ(parse_keep(raw), c.kept) << (c.raw ? "'" + *c.raw + "'" : "unset");
    }
}

TEST(HistoryKeep, ReadAfreshFromTheEnvironment) {
    {
        testing_support::ScopedEnv env("SORRELWICK_HISTORY_KEEP", "3");
        EXPECT_EQ(files::history::keep_per_file(), 3u);
    }
    // No value stands for an unset variable. The 3 read just before must not linger, so the answer
    // is 10 again.
    testing_support::ScopedEnv env("SORRELWICK_HISTORY_KEEP", std::nullopt);
    EXPECT_EQ(files::history::keep_per_file(), 10u);
}

TEST(HistoryNames, TimeToTheMillisecondAndDigestPrefix) {
    using namespace std::chrono;
    // The time is 42.999 ms past the second. The name must say 042, so the fraction is cut off and
    // not rounded up to 043.
    auto when = sys_days{year{2025} / 1 / 31} + hours{23} + minutes{59} + seconds{59} + milliseconds{42} +
                microseconds{999};
    EXPECT_EQ(files::history::version_file_name(when, "1a2b3c4d5e6f"), "20250131T235959042Z_1a2b3c4d.pdf");
    EXPECT_EQ(files::history::version_file_name(sys_days{year{1970} / 1 / 1}, "00000000ff"),
              "19700101T000000000Z_00000000.pdf");
}

TEST(HistoryJson, MembersInOrderWithoutTheKey) {
    // The last field is left empty and has no member in the expected text. Comparing the dumped
    // text also fixes the member order.
    files::history::FileVersion v{
        "id-1", "/d/a.pdf", "/h/k/x.pdf", "ab", 12, "before_save", "2025-01-01T00:00:00.000Z", ""};
    EXPECT_EQ(files::history::to_json(v).dump(),
              R"({"id":"id-1","filePath":"/d/a.pdf","versionPath":"/h/k/x.pdf","sha256":"ab","size":12,)"
              R"("reason":"before_save","createdAt":"2025-01-01T00:00:00.000Z"})");
    EXPECT_EQ(files::history::to_json(std::vector<files::history::FileVersion>{}).dump(), "[]");
}

TEST(HistoryOwnPath, OwnVersionPathsLieDirectlyInTheirKeysFolder) {
    const std::filesystem::path history_dir = "/data/history";
    // Dot components are refused even where they would resolve to the right folder, as in
    // k1/../k1. The key must be one plain folder name: "..", "a/b" and "" fail although joining
    // them to the history folder would lead to the given file.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/data/history/k1/20250101T000000000Z_ab.pdf", "k1", true},
        {"/data/history/k1/../k1/x.pdf", "k1", false},
        {"/data/history/k1/./x.pdf", "k1", false},
        {"/data/history/k1/sub/x.pdf", "k1", false},
        {"/data/history/k2/x.pdf", "k1", false},
        {"/data/history/k1/..", "k1", false},
        {"/data/history/k1/", "k1", false},
        {"/elsewhere/x.pdf", "k1", false},
        {"history/k1/x.pdf", "k1", false},
        {"/data/x.pdf", "..", false},
        {"/data/history/a/b/x.pdf", "a/b", false},
        {"/data/history/x.pdf", "", false},
    };
    for (const auto& [path, key, own] : cases)
        EXPECT_EQ(files::history::is_own_version_path(path, history_dir, key), own) << path << " / " << key;
}
