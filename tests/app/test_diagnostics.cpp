/*
 * Checks the text gathered for diagnostics: a version string, a user name, the end of the log and
 * the masking of personal folders. The table tests feed one function at a time. The read_log_tail
 * tests put a real file at the path from log_file() and read it back, so windowing, line picking
 * and masking run together. They share that one path, so each sets up what it needs there before
 * reading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/diagnostics.h"
#include "log/log.h"
#include "support/temp_dir.h"

namespace diag = app::diagnostics;
using testing_support::ScopedEnv;

// The fourth member is joined with a hyphen and the fifth with a dot, not with the plus sign of
// semantic versioning. An empty member adds no separator.
TEST(Diagnostics, ReportedVersion) {
    const std::pair<config::SemVer, const char*> cases[] = {
        {{0, 3, 9, "", ""}, "0.3.9"},
        {{1, 2, 3, "", "rc.5"}, "1.2.3.rc.5"},
        {{1, 2, 3, "", "7"}, "1.2.3.7"},
        {{1, 2, 3, "beta.1", "sha.9"}, "1.2.3-beta.1.sha.9"},
    };
    for (const auto& [version, want] : cases) EXPECT_EQ(diag::reported_version(version), want);
}

TEST(Diagnostics, UserNameIsStrictUtf8) {
    EXPECT_EQ(diag::user_name(nullptr), "");
    EXPECT_EQ(diag::user_name("taro"), "taro");
    EXPECT_EQ(diag::user_name("太郎"), "太郎");
    // In order: an overlong slash, a surrogate, a code point above U+10FFFF, a stray byte, and a
    // character cut after two of three bytes. One bad sequence empties the whole name; nothing is
    // repaired.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ta\xFFro", "\xE3\x81"})
        EXPECT_EQ(diag::user_name(bad), "") << testing::PrintToString(bad);
}

TEST(Diagnostics, TailLinesTable) {
    std::string many;
    for (int i = 1; i <= 300; ++i) many += "line " + std::to_string(i) + "\n";
    // The last 200 of the 300 lines, joined without a final line feed. The table asks for 500, so
    // the cap has to win over the request.
    std::string last200;
    for (int i = 101; i <= 300; ++i)
        last200 += (i > 101 ? "\n" : "") + std::string("line ") + std::to_string(i);

    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t lines;
        std::string want;
    };
    // Lines of white space vanish, Unicode white space included: E3 80 80 is U+3000 and C2 85 is
    // U+0085. In the cut character, two stray continuation bytes each become U+FFFD, so two bytes
    // turn into six.
    const Case cases[] = {
        {"zero lines", "a\nb\n", 0, ""},
        {"at most 200", many, 500, last200},
        {"blank and white-space lines", "a\n\n  \n\t\nb\n\xE3\x80\x80\n\xC2\x85\nc", 80, "a\nb\nc"},
        {"CRLF", "a\r\nb\r\n\r\nc\r", 80, "a\nb\nc"},
        {"a final line feed starts no line", "a\nb\n", 1, "b"},
        {"a cut character", std::string("\xBF\xBD rest\nnext\n"), 80, "\xEF\xBF\xBD\xEF\xBF\xBD rest\nnext"},
        {"empty", "", 80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diag::tail_lines(c.bytes, c.lines), c.want);
    }
}

TEST(Diagnostics, MaskUserProfileTable) {
    struct Case {
        const char* profile;
        std::string text;
        std::string want;
    };
    // In the row of seven letters the first four are replaced and the three left are too short to
    // match. U+0130 grows from two bytes to three in lower case, so offsets found in lowered text
    // would not fit the original.
    const Case cases[] = {
        {"C:\\Users\\Taro", "open c:\\users\\taro\\a.pdf", "open %USERPROFILE%\\a.pdf"},
        {"C:\\Users\\Taro", "C:\\USERS\\TARO\\x C:\\Users\\Taro", "%USERPROFILE%\\x %USERPROFILE%"},
        {"aaaa", "aaaaaaa", "%USERPROFILE%aaa"},  // left to right, no overlaps
        {"C:\\", "C:\\a.pdf", "C:\\a.pdf"},
        {nullptr, "C:\\Users\\Taro", "C:\\Users\\Taro"},
        // Lower-casing U+0130 changes the text's length: exact matches only.
        {"C:\\Users\\Taro", "\xC4\xB0 c:\\users\\taro C:\\Users\\Taro",
         "\xC4\xB0 c:\\users\\taro %USERPROFILE%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(diag::mask_user_profile(c.text, c.profile), c.want);
    }
}

TEST(Diagnostics, MaskHomeTable) {
    struct Case {
        const char* home;
        std::string text;
        std::string want;
    };
    // Unlike the profile mask, this one respects case. The very short, relative, empty and null
    // folders leave the text as it was.
    const Case cases[] = {
        {"/home/taro", "open /home/taro/a.pdf and /home/taro/b.pdf", "open ~/a.pdf and ~/b.pdf"},
        {"/home/taro", "/HOME/TARO/a.pdf", "/HOME/TARO/a.pdf"},
        {"/root", "/root/a.pdf", "~/a.pdf"},
        {"/a", "/a/b.pdf", "/a/b.pdf"},
        {"/", "/a.pdf", "/a.pdf"},
        {"home/taro", "home/taro/a.pdf", "home/taro/a.pdf"},
        {"", "/a.pdf", "/a.pdf"},
        {nullptr, "/home/taro/a.pdf", "/home/taro/a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(diag::mask_home(c.text, c.home), c.want);
    }
}

namespace {

std::filesystem::path log_file() {
    auto dir = logging::log_dir();
    std::filesystem::create_directories(*dir);
    return *dir / "sorrelwick.log";
}

}  // namespace

TEST(Diagnostics, ReadLogTailReadsOnlyTheLastWindowAndMasks) {
    ScopedEnv profile("USERPROFILE", std::nullopt);
    const std::string home = std::getenv("HOME");
    // The window of the last 65,536 bytes starts inside the filler line.
    const std::string bytes =
        "first line\n" + std::string(diag::kTailBytes - 5, 'y') + "\n\r\n" + home + "/a.pdf\n";
    testing_support::write_file(log_file(), bytes);

    std::string got = diag::read_log_tail(200);
    EXPECT_EQ(got.find("first line"), std::string::npos);
    EXPECT_NE(got.find("~/a.pdf"), std::string::npos);
    EXPECT_EQ(got.find(home), std::string::npos);
    // After the first line come 65,536 + 5 + home bytes, so the window loses home + 5 of the
    // 65,531 filler letters. With a home of 10 bytes, 65,516 letters stay. The line holding just a
    // carriage return is dropped.
    EXPECT_EQ(got, std::string(diag::kTailBytes - home.size() - 10, 'y') + "\n~/a.pdf");
    EXPECT_EQ(diag::read_log_tail(1), "~/a.pdf");
    EXPECT_EQ(diag::read_log_tail(0), "");
}

TEST(Diagnostics, ReadLogTailStartsInsideACharacter) {
    // Exactly one byte of a three-byte character lies before the window.
    std::string line = "\xE3\x81\x82" + std::string(diag::kTailBytes - 2, 'b');
    testing_support::write_file(log_file(), "head\n" + line);
    std::string got = diag::read_log_tail(5);
    EXPECT_EQ(got.substr(0, 6), "\xEF\xBF\xBD\xEF\xBF\xBD");  // the two cut bytes
    // The line has 65,537 bytes and the window loses the first. The two cut bytes grow to six, so
    // 65,536 bytes read give 65,540 returned.
    EXPECT_EQ(got.size(), 6 + diag::kTailBytes - 2);
}

TEST(Diagnostics, ReadLogTailWithoutALog) {
    std::filesystem::remove(log_file());
    EXPECT_EQ(diag::read_log_tail(80), "");
    {
        ScopedEnv home("HOME", std::nullopt);
        ScopedEnv state("XDG_STATE_HOME", std::nullopt);
        EXPECT_EQ(diag::read_log_tail(80), "");
    }
    // A folder where the log should be: open works, the read fails.
    std::filesystem::create_directories(log_file());
    EXPECT_EQ(diag::read_log_tail(80), "");
    // Frees the path again, so that a later test can write a regular file there.
    std::filesystem::remove(log_file());
}
