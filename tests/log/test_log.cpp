/*
 * Log lines are checked at three places: as formatted text, in the file on disk and in a sink that
 * receives messages directly. The file tests steer the log's folder through environment variables,
 * which must be set before the log is opened. The open log is shared by the whole process, so they
 * close it before reading the file and again after each test.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/temp_dir.h"

using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A newline at the end adds no empty last line, so the count equals the number of records written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Levels are padded on the left to five characters, which is why INFO and WARN carry a space
// inside the group.
const std::regex kLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) \S+: .*$)");

}  // namespace

// Control characters are written as visible escapes, so a message with a line break still takes
// one line. An empty message keeps the space after the colon.
TEST(LogFormat, LineShapeAndEscapes) {
    using namespace std::chrono;
    auto when = sys_days{year{2026} / 12 / 19} + hours{4} + minutes{5} + seconds{6} + microseconds{7};
    EXPECT_EQ(logging::format_line(logging::Level::Info, "sorrelwick", "hello", when),
              "2026-12-19T04:05:06.000007Z  INFO sorrelwick: hello\n");
    EXPECT_EQ(logging::format_line(logging::Level::Error, "t", "a\nb\rc\td\x01\x7f", when),
              "2026-12-19T04:05:06.000007Z ERROR t: a\\nb\\rc\\td\\x01\\x7f\n");
    EXPECT_EQ(logging::format_line(logging::Level::Warn, "t", "", when),
              "2026-12-19T04:05:06.000007Z  WARN t: \n");
}

class LogFile : public ::testing::Test {
  protected:
    // Runs even when an assertion ended the test early, so no log stays open on a folder about to
    // be deleted.
    void TearDown() override { logging::close_log(); }
    TempDir dir;
};

// The limit is 5 × 1,048,576 = 5,242,880 bytes: a file of exactly that size is kept and appended
// to, and one byte more moves it aside, replacing the older copy.
TEST_F(LogFile, RotatesOnlyAboveFiveMiB) {
    struct Case {
        std::uint64_t size;
        bool rotated;
    };
    for (Case c : {Case{5'242'880, false}, Case{5'242'881, true}}) {
        TempDir state;
        ScopedEnv env("XDG_STATE_HOME", state.path().string());
        auto folder = state.path() / "com.sorrelwick.desktop";
        std::filesystem::create_directories(folder);
        write_file(folder / "sorrelwick.log", std::string(c.size, 'x'));
        write_file(folder / "sorrelwick.log.old", "older");
        logging::open_log();
        logging::info("sorrelwick", "after");
        logging::close_log();
        auto current = read_file(folder / "sorrelwick.log");
        if (c.rotated) {
            EXPECT_EQ(std::filesystem::file_size(folder / "sorrelwick.log.old"), c.size);
            // One line in the new file means that opening the log writes nothing of its own.
            ASSERT_EQ(lines_of(current).size(), 1u);
        } else {
            EXPECT_EQ(read_file(folder / "sorrelwick.log.old"), "older");
            EXPECT_EQ(current.size() > c.size, true);
        }
    }
}

// Having no place to log is not an error: opening leaves the log absent, and later messages are
// simply dropped.
TEST_F(LogFile, NoLogWithoutAFolder) {
    {
        ScopedEnv state("XDG_STATE_HOME", std::nullopt);
        ScopedEnv home("HOME", std::nullopt);
        EXPECT_FALSE(logging::log_dir().has_value());
        logging::open_log();
        EXPECT_FALSE(logging::has_log());
    }
    {
        // A relative XDG_STATE_HOME is ignored in favour of HOME.
        ScopedEnv state("XDG_STATE_HOME", "relative");
        ScopedEnv home("HOME", dir.path().string());
        EXPECT_EQ(*logging::log_dir(), dir.path() / ".local/state/com.sorrelwick.desktop");
    }
    {
        // A regular file stands where the state folder should be, so the log's folder cannot be
        // created below it.
        write_file(dir / "file", "x");
        ScopedEnv state("XDG_STATE_HOME", (dir / "file").string());
        logging::open_log();
        EXPECT_FALSE(logging::has_log());
        logging::info("sorrelwick", "nowhere");
    }
}

TEST_F(LogFile, LevelsColourAndConcurrentWholeLines) {
    ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    // Names a terminal that supports colour, so the search for escape characters below shows that
    // the file stays plain even then.
    ScopedEnv term("TERM", "xterm-256color");
    logging::open_log();
    logging::debug("sorrelwick", "dropped");
    logging::info("sorrelwick", "line\nwith break");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i)
                logging::warn("sorrelwick::test",
                              "thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    // All writers must finish before the log is closed, or their last lines would be missing from
    // the count.
    for (auto& t : threads) t.join();
    logging::close_log();
    auto lines = lines_of(read_file(dir / "com.sorrelwick.desktop/sorrelwick.log"));
    // 8 threads × 1,000 lines plus the one info line; the debug line is not written.
    ASSERT_EQ(lines.size(), 8001u);
    EXPECT_NE(lines[0].find("INFO sorrelwick: line\\nwith break"), std::string::npos);
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLine)) << line;
        ASSERT_EQ(line.find('\x1b'), std::string::npos);
    }
}

// The sink gets target and message as separate, unformatted values, and debug messages do not
// reach it.
TEST(LogSink, SeesInfoAndAbove) {
    std::vector<std::string> seen;
    logging::ScopedSink sink([&](logging::Level, std::string_view target, std::string_view message) {
        seen.push_back(std::string(target) + "|" + std::string(message));
    });
    logging::debug("a", "no");
    logging::info("a", "yes");
    logging::error("b", "also");
    EXPECT_EQ(seen, (std::vector<std::string>{"a|yes", "b|also"}));
}
