/*
 * Checks that messages logged through GLib reach the program's own sink with level, target and
 * text kept apart. One test installs the process-wide writer, records each sink call as a
 * "level|target|message" string and compares the whole list at the end, so a missing, extra or
 * reordered message fails. The other checks the mapping from GLib flags to log levels without
 * needing the writer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "platform/linux/glib_log.h"

TEST(GlibLog, DomainIsTheTargetAndLinesStayWhole) {
    // GLib takes one writer per process and aborts on a second: once, however
    // often the test is repeated.
    static const bool installed = (platform::install_glib_log_writer(), true);
    (void)installed;
    std::vector<std::string> seen;
    logging::ScopedSink sink([&](logging::Level level, std::string_view target, std::string_view message) {
        seen.push_back(std::to_string(static_cast<int>(level)) + "|" + std::string(target) + "|" +
                       std::string(message));
    });
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a\nforged line");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "no domain");
    g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "dropped");
    g_log_structured("WebKit", G_LOG_LEVEL_CRITICAL, "MESSAGE", "structured %d", 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"3|Gtk|a\nforged line", "2|glib|no domain",
                                              "4|WebKit|structured 7"}));
    // The sink sees the raw text; the file gets it escaped.
    auto line = logging::format_line(logging::Level::Warn, "Gtk", "a\nforged line", {});
    // The first newline found is the last character, so the one inside the message was escaped and
    // the record stays one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(GlibLog, Levels) {
    EXPECT_EQ(platform::level_of(G_LOG_LEVEL_ERROR), logging::Level::Error);
    EXPECT_EQ(platform::level_of(G_LOG_LEVEL_CRITICAL), logging::Level::Error);
    EXPECT_EQ(platform::level_of(G_LOG_LEVEL_WARNING), logging::Level::Warn);
    EXPECT_EQ(platform::level_of(G_LOG_LEVEL_INFO), logging::Level::Info);
    EXPECT_EQ(platform::level_of(G_LOG_LEVEL_DEBUG), logging::Level::Debug);
}
