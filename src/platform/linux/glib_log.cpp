/*
 * Turns GLib's structured log records into lines of the app's own log. Once
 * install_glib_log_writer has run, GLib calls glib_log_writer for its records; that picks message
 * and domain out of the fields, maps the flags with level_of and writes the line.
 */
#include "platform/linux/glib_log.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace platform {
namespace {

std::string_view field_text(const GLogField& f) {
    // A negative length marks NUL-terminated text. Otherwise the length decides, as the value need
    // not end in a NUL.
    if (!f.value) return {};
    const char* text = static_cast<const char*>(f.value);
    return f.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(f.length));
}

}  // namespace

logging::Level level_of(GLogLevelFlags flags) {
    // Tested from the most severe down, so other bits set alongside do not lower the level.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logging::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return logging::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logging::Level::Info;
    return logging::Level::Debug;
}

GLogWriterOutput glib_log_writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view message;
    std::string_view domain;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = field_text(fields[i]);
    }
    std::string_view target = domain.empty() ? std::string_view("glib") : domain;
    auto level = level_of(flags);
    logging::write(level, target, message);
    // Warnings still reach a terminal, as GLib's own writer would show them.
    if (level >= logging::Level::Warn) {
        // The "!" and the cast quiet the unused-result warning: a failed write to the terminal is
        // ignored.
        auto line = logging::format_line(level, target, message, std::chrono::system_clock::now());
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    return G_LOG_WRITER_HANDLED;
}

void install_glib_log_writer() {
    g_log_set_writer_func(glib_log_writer, nullptr, nullptr);
}

}  // namespace platform
